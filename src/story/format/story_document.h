#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "story/format/story_data.h"

namespace oru {

// A node object of the document as read, before it becomes part of a story.
// The type is kept as written, so unknown types are still seen here.
struct StoryNodeRecord {
    int type = 0;
    std::string sectionId;
    std::string id;
    std::string word;
    std::vector<std::string> children;
    int selectMode = 0;
    int eventState = 0;
    std::string action;
    int motion = 0;
    int botMotion = 0;
    int score = 0;
    std::string sound;
};

// The records of one "story.json".
struct StoryDocument {
    using Node = StoryNodeRecord;
    std::vector<StorySectionInfo> sections;
    std::vector<StoryNodeRecord> nodes;
};

// The one reader of "story.json", for the player and the story tool alike.
// The root is an array: sections from its first list, nodes from its last.
// A missing or null member reads as 0 or empty text, a number in a text
// member as its decimal text. Refused, with the reason: a text that is not
// JSON or nests too deeply, a member of the wrong type, a number outside
// its field, a record that is not an object, a section without "rootNodes".
engine::ErrorOr<StoryDocument> ReadStoryDocument(const std::string& text);

// Something the strict reading would refuse the document for. Section and
// node label the record: its id, "(no id)" without one; a node's section is
// its "sectionId".
struct StoryReadFault {
    std::string section;
    std::string node;
    std::string message;
};

// The same reading for authors: instead of stopping at the first fault it
// notes every member and record fault and goes on, reading a faulty member
// as its default and leaving out records that are not objects. Faults of
// the text itself (not JSON, nested too deeply, the root's shape) still end
// it, with no document. The strict reading accepts a text exactly when this
// one has no faults and every section has "rootNodes".
struct LenientStoryRead {
    std::optional<StoryDocument> document;
    // Per section of the document: whether it had "rootNodes" at all.
    std::vector<bool> hasRootNodes;
    std::vector<StoryReadFault> faults;
};
LenientStoryRead ReadStoryDocumentLeniently(const std::string& text);

}  // namespace oru
