#include "story/format/story_document.h"

#include <simdjson.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace oru {

namespace {

namespace od = simdjson::ondemand;

// Deeper than any story file goes; bounds the recursion of CheckValue. The
// root array is depth 1, and simdjson's parser handles depths below its
// max_depth only: debug builds of it stop the process on a container at that
// depth. So a value at kMaxDepth is already refused.
constexpr int kMaxDepth = static_cast<int>(simdjson::DEFAULT_MAX_DEPTH);
// Nesting of the values inside a section or node object (root array 1,
// lists 2, objects 3).
constexpr int kMemberDepth = 4;

// The member names of sections and nodes.
enum class Key {
    Other,
    Action,
    BotMotion,
    Category,
    Children,
    EventState,
    Id,
    Motion,
    RootNodes,
    SceneType,
    Score,
    SectionId,
    SelectMode,
    Sound,
    Type,
    Word,
};

// True when the raw (still escaped) key at `raw` is exactly `name`. A raw key
// ends at its closing quote and the text is padded, so reading the name's
// length and one byte more stays inside the buffer. The length is a constant,
// which lets the compiler compare in a few wide loads.
template <size_t N>
bool RawKeyIs(const char* raw, const char (&name)[N]) {
    return std::memcmp(raw, name, N - 1) == 0 && raw[N - 1] == '"';
}

Key KeyOfRaw(const char* raw) {
    switch (raw[0]) {
        case 'a':
            return RawKeyIs(raw, "action") ? Key::Action : Key::Other;
        case 'b':
            return RawKeyIs(raw, "botMotion") ? Key::BotMotion : Key::Other;
        case 'c':
            return RawKeyIs(raw, "children")   ? Key::Children
                   : RawKeyIs(raw, "category") ? Key::Category
                                               : Key::Other;
        case 'e':
            return RawKeyIs(raw, "eventState") ? Key::EventState : Key::Other;
        case 'i':
            return RawKeyIs(raw, "id") ? Key::Id : Key::Other;
        case 'm':
            return RawKeyIs(raw, "motion") ? Key::Motion : Key::Other;
        case 'r':
            return RawKeyIs(raw, "rootNodes") ? Key::RootNodes : Key::Other;
        case 's':
            return RawKeyIs(raw, "sectionId")    ? Key::SectionId
                   : RawKeyIs(raw, "selectMode") ? Key::SelectMode
                   : RawKeyIs(raw, "score")      ? Key::Score
                   : RawKeyIs(raw, "sound")      ? Key::Sound
                   : RawKeyIs(raw, "sceneType")  ? Key::SceneType
                                                 : Key::Other;
        case 't':
            return RawKeyIs(raw, "type") ? Key::Type : Key::Other;
        case 'w':
            return RawKeyIs(raw, "word") ? Key::Word : Key::Other;
        default:
            return Key::Other;
    }
}

// The same for an unescaped key; only keys written with escapes get here.
Key KeyOfText(std::string_view key) {
    static constexpr std::pair<std::string_view, Key> kKeys[] = {
        {"action", Key::Action},
        {"botMotion", Key::BotMotion},
        {"category", Key::Category},
        {"children", Key::Children},
        {"eventState", Key::EventState},
        {"id", Key::Id},
        {"motion", Key::Motion},
        {"rootNodes", Key::RootNodes},
        {"sceneType", Key::SceneType},
        {"score", Key::Score},
        {"sectionId", Key::SectionId},
        {"selectMode", Key::SelectMode},
        {"sound", Key::Sound},
        {"type", Key::Type},
        {"word", Key::Word},
    };
    for (const auto& [name, known] : kKeys) {
        if (name == key) {
            return known;
        }
    }
    return Key::Other;
}

// One member as last read. Its problem is kept rather than reported at once
// because a later member of the same name replaces an earlier one, and only
// the one that counts may refuse the document.
template <typename T>
struct Member {
    T value{};
    const char* problem = nullptr;
    bool present = false;
};

// A number typed the way the story files have always been read: integer
// syntax that fits 64 bits is an integer, everything else a double.
struct Number {
    enum class Kind { Signed, Unsigned, Float } kind = Kind::Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
};

// Walks a story document with simdjson's On-Demand API. On-Demand checks
// only what it is asked for, so every value the story does not use is walked
// as well: a document is refused for the same faults wherever they sit. Each
// step returns false, with `why` set, once the document is refused.
//
// Given a lenient result, faults of members and records are noted there
// instead and the walk goes on; only faults of the text and of the root's
// shape still end it.
class DocumentReader {
  public:
    explicit DocumentReader(LenientStoryRead* lenient = nullptr) : _lenient(lenient) {}

    // The reason the document was refused; `shortWhy` leaves out the JSON
    // parser's own words.
    std::string why;
    std::string shortWhy;

    bool Read(const std::string& text, StoryDocument& document);

  private:
    // Faults of the text itself refuse the document wherever they are.
    bool NotJson(simdjson::error_code code) {
        why = std::string("not JSON (") + simdjson::error_message(code) + ")";
        shortWhy = "not JSON";
        _faultOfText = true;
        return false;
    }
    bool Refuse(std::string reason) {
        shortWhy = reason;
        why = std::move(reason);
        return false;
    }
    // A fault of one record: refuses the document, or, read leniently, is
    // noted and answers false so the walk goes on.
    bool RecordFault(const std::string& section, const std::string& node, std::string message) {
        if (!_lenient) {
            return !Refuse(std::move(message));
        }
        _lenient->faults.push_back({section, node, std::move(message)});
        return false;
    }
    template <typename T>
    bool HasProblem(const char* name, const Member<T>& member, const std::string& section = "",
                    const std::string& node = "") {
        if (!member.problem) {
            return false;
        }
        return RecordFault(section, node, std::string("\"") + name + "\" " + member.problem);
    }

    bool ReadNumber(od::value& value, Number& number);
    bool CheckValue(od::value value, int depth);
    bool ReadInt(od::value& value, Member<int>& member);
    bool ReadString(od::value& value, Member<std::string>& member);
    template <typename OnMember>
    bool ReadObject(od::value& value, const char* what, OnMember&& onMember);
    bool ReadSection(od::value& value, StorySectionInfo& info);
    bool ReadNode(od::value& value, StoryNodeRecord& node);
    template <typename Record>
    bool ReadList(od::value value, std::vector<Record>& records,
                  bool (DocumentReader::*readRecord)(od::value&, Record&));
    bool ReadRoot(od::document& doc, StoryDocument& document, size_t count);

    LenientStoryRead* _lenient;
    bool _faultOfText = false;
    // Set when a lenient reading leaves out the record just read.
    bool _skipRecord = false;
};

constexpr const char* kRootShape =
    "the root must be an array whose first and last elements are arrays";

std::string Label(const std::string& id) {
    return id.empty() ? "(no id)" : id;
}

bool DocumentReader::ReadNumber(od::value& value, Number& number) {
    // Nearly every number of a story is a small integer. A get that fails
    // leaves the value in place for the next kind to try.
    if (value.get_int64().get(number.i) == simdjson::SUCCESS) {
        number.kind = Number::Kind::Signed;
        return true;
    }
    std::string_view token = value.raw_json_token();
    if (token.find_first_of(".eE") == std::string_view::npos &&
        value.get_uint64().get(number.u) == simdjson::SUCCESS) {
        number.kind = Number::Kind::Unsigned;
        return true;
    }
    // Integers beyond 64 bits become doubles as well; a number beyond the
    // range of doubles is a fault of the text.
    if (auto error = value.get_double().get(number.d)) {
        return NotJson(error);
    }
    number.kind = Number::Kind::Float;
    return true;
}

bool DocumentReader::CheckValue(od::value value, int depth) {
    if (depth >= kMaxDepth) {
        _faultOfText = true;
        return Refuse("nested too deeply");
    }
    od::json_type type;
    if (auto error = value.type().get(type)) {
        return NotJson(error);
    }
    switch (type) {
        case od::json_type::array: {
            od::array array;
            if (auto error = value.get_array().get(array)) {
                return NotJson(error);
            }
            for (auto element : array) {
                od::value item;
                if (auto error = element.get(item)) {
                    return NotJson(error);
                }
                if (!CheckValue(item, depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case od::json_type::object: {
            od::object object;
            if (auto error = value.get_object().get(object)) {
                return NotJson(error);
            }
            for (auto result : object) {
                od::field field;
                std::string_view key;
                if (auto error = std::move(result).get(field)) {
                    return NotJson(error);
                }
                if (auto error = field.unescaped_key().get(key)) {
                    return NotJson(error);
                }
                if (!CheckValue(field.value(), depth + 1)) {
                    return false;
                }
            }
            return true;
        }
        case od::json_type::number: {
            Number number;
            return ReadNumber(value, number);
        }
        case od::json_type::string: {
            std::string_view text;
            if (auto error = value.get_string().get(text)) {
                return NotJson(error);
            }
            return true;
        }
        case od::json_type::boolean: {
            bool flag = false;
            if (auto error = value.get_bool().get(flag)) {
                return NotJson(error);
            }
            return true;
        }
        case od::json_type::null: {
            // Only the exact atom passes; simdjson already refuses most others.
            bool isNull = false;
            if (auto error = value.is_null().get(isNull)) {
                return NotJson(error);
            }
            return isNull || NotJson(simdjson::N_ATOM_ERROR);
        }
    }
    return NotJson(simdjson::TAPE_ERROR);
}

// Null, like a missing member, reads as 0. An integer must fit an int; a
// double counts when it is whole and within int.
bool DocumentReader::ReadInt(od::value& value, Member<int>& member) {
    member = Member<int>{};
    member.present = true;
    od::json_type type;
    if (auto error = value.type().get(type)) {
        return NotJson(error);
    }
    if (type != od::json_type::number) {
        if (type != od::json_type::null) {
            member.problem = "is not a number";
        }
        return CheckValue(value, kMemberDepth);
    }
    Number number;
    if (!ReadNumber(value, number)) {
        return false;
    }
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    switch (number.kind) {
        case Number::Kind::Signed:
            if (number.i >= kMin && number.i <= kMax) {
                member.value = static_cast<int>(number.i);
            } else {
                member.problem = "is not a whole number in range";
            }
            break;
        case Number::Kind::Unsigned:  // only above INT64_MAX
            member.problem = "is not a whole number in range";
            break;
        case Number::Kind::Float:
            // Range first: the cast of a double beyond int is undefined.
            if (number.d >= kMin && number.d <= kMax && number.d == std::trunc(number.d)) {
                member.value = static_cast<int>(number.d);
            } else {
                member.problem = "is not a whole number in range";
            }
            break;
    }
    return true;
}

// Null reads as empty text; a number as its decimal text, integers exactly
// and doubles the way the JSON library prints them.
bool DocumentReader::ReadString(od::value& value, Member<std::string>& member) {
    member = Member<std::string>{};
    member.present = true;
    od::json_type type;
    if (auto error = value.type().get(type)) {
        return NotJson(error);
    }
    if (type == od::json_type::string) {
        std::string_view text;
        if (auto error = value.get_string().get(text)) {
            return NotJson(error);
        }
        member.value.assign(text);
        return true;
    }
    if (type == od::json_type::number) {
        Number number;
        if (!ReadNumber(value, number)) {
            return false;
        }
        switch (number.kind) {
            case Number::Kind::Signed:
                member.value = std::to_string(number.i);
                break;
            case Number::Kind::Unsigned:
                member.value = std::to_string(number.u);
                break;
            case Number::Kind::Float:
                member.value = nlohmann::json(number.d).dump();
                break;
        }
        return true;
    }
    if (type != od::json_type::null) {
        member.problem = "is not a string";
    }
    return CheckValue(value, kMemberDepth);
}

// Calls onMember(key, value) for every member of an object; it reads the
// value, or checks it when the key is not one it knows.
template <typename OnMember>
bool DocumentReader::ReadObject(od::value& value, const char* what, OnMember&& onMember) {
    od::json_type type;
    if (auto error = value.type().get(type)) {
        return NotJson(error);
    }
    if (type != od::json_type::object) {
        if (RecordFault("", "", std::string("a ") + what + " is not an object")) {
            return false;
        }
        _skipRecord = true;
        return CheckValue(value, 3);
    }
    od::object object;
    if (auto error = value.get_object().get(object)) {
        return NotJson(error);
    }
    for (auto result : object) {
        od::field field;
        if (auto error = std::move(result).get(field)) {
            return NotJson(error);
        }
        // Keys are compared in place; only one that matches nothing is
        // looked at for escapes, and then unescaped and compared again.
        const char* raw = field.key().raw();
        Key key = KeyOfRaw(raw);
        if (key == Key::Other) {
            const char* end = raw;
            while (*end != '"' && *end != '\\') {
                ++end;
            }
            if (*end == '\\') {
                std::string_view text;
                if (auto error = field.unescaped_key().get(text)) {
                    return NotJson(error);
                }
                key = KeyOfText(text);
            }
        }
        if (!onMember(key, field.value())) {
            return false;
        }
    }
    return true;
}

bool DocumentReader::ReadSection(od::value& value, StorySectionInfo& info) {
    Member<std::string> id, rootNodes;
    Member<int> sceneType, category, selectMode;
    bool ok = ReadObject(value, "section", [&](Key key, od::value& member) {
        switch (key) {
            case Key::Id:
                return ReadString(member, id);
            case Key::SceneType:
                return ReadInt(member, sceneType);
            case Key::Category:
                return ReadInt(member, category);
            case Key::RootNodes:
                return ReadString(member, rootNodes);
            case Key::SelectMode:
                return ReadInt(member, selectMode);
            default:
                return CheckValue(member, kMemberDepth);
        }
    });
    if (!ok) {
        return false;
    }
    if (_skipRecord) {
        return true;
    }
    const std::string label = Label(id.value);
    if (HasProblem("id", id) || HasProblem("sceneType", sceneType, label) ||
        HasProblem("category", category, label) || HasProblem("rootNodes", rootNodes, label) ||
        HasProblem("selectMode", selectMode, label)) {
        return false;
    }
    if (_lenient) {
        // The story tool tells authors about it in words of its own.
        _lenient->hasRootNodes.push_back(rootNodes.present);
    } else if (!rootNodes.present) {
        return Refuse("section " + id.value + " has no \"rootNodes\"");
    }
    info.Id = std::move(id.value);
    info.SceneType = sceneType.value;
    info.Category = category.value;
    info.RootNodeIds = SplitIds(rootNodes.value);
    info.SelectMode = selectMode.value;
    return true;
}

bool DocumentReader::ReadNode(od::value& value, StoryNodeRecord& node) {
    Member<std::string> sectionId, id, word, children, action, sound;
    Member<int> type, selectMode, eventState, motion, botMotion, score;
    bool ok = ReadObject(value, "node", [&](Key key, od::value& member) {
        switch (key) {
            case Key::SectionId:
                return ReadString(member, sectionId);
            case Key::Type:
                return ReadInt(member, type);
            case Key::Id:
                return ReadString(member, id);
            case Key::Word:
                return ReadString(member, word);
            case Key::Children:
                return ReadString(member, children);
            case Key::SelectMode:
                return ReadInt(member, selectMode);
            case Key::EventState:
                return ReadInt(member, eventState);
            case Key::Action:
                return ReadString(member, action);
            case Key::Motion:
                return ReadInt(member, motion);
            case Key::BotMotion:
                return ReadInt(member, botMotion);
            case Key::Score:
                return ReadInt(member, score);
            case Key::Sound:
                return ReadString(member, sound);
            default:
                return CheckValue(member, kMemberDepth);
        }
    });
    if (!ok) {
        return false;
    }
    if (_skipRecord) {
        return true;
    }
    const std::string& s = sectionId.value;
    const std::string label = Label(id.value);
    if (HasProblem("sectionId", sectionId) || HasProblem("id", id, s) ||
        HasProblem("type", type, s, label) || HasProblem("word", word, s, label) ||
        HasProblem("children", children, s, label) ||
        HasProblem("selectMode", selectMode, s, label) ||
        HasProblem("eventState", eventState, s, label) || HasProblem("action", action, s, label) ||
        HasProblem("motion", motion, s, label) || HasProblem("botMotion", botMotion, s, label) ||
        HasProblem("score", score, s, label) || HasProblem("sound", sound, s, label)) {
        return false;
    }
    node.type = type.value;
    node.sectionId = std::move(sectionId.value);
    node.id = std::move(id.value);
    node.word = std::move(word.value);
    node.children = SplitIds(children.value);
    node.selectMode = selectMode.value;
    node.eventState = eventState.value;
    node.action = std::move(action.value);
    node.motion = motion.value;
    node.botMotion = botMotion.value;
    node.score = score.value;
    node.sound = std::move(sound.value);
    return true;
}

template <typename Record>
bool DocumentReader::ReadList(od::value value, std::vector<Record>& records,
                              bool (DocumentReader::*readRecord)(od::value&, Record&)) {
    od::json_type type;
    if (auto error = value.type().get(type)) {
        return NotJson(error);
    }
    if (type != od::json_type::array) {
        return Refuse(kRootShape);
    }
    od::array array;
    if (auto error = value.get_array().get(array)) {
        return NotJson(error);
    }
    for (auto element : array) {
        od::value item;
        if (auto error = element.get(item)) {
            return NotJson(error);
        }
        Record record;
        if (!(this->*readRecord)(item, record)) {
            return false;
        }
        if (_skipRecord) {
            _skipRecord = false;
            continue;
        }
        records.push_back(std::move(record));
    }
    return true;
}

// Sections come from the first list of the root, nodes from the last; lists
// in between are only checked. With `count` 0 the number of lists is not
// known yet: each list after the first is read as the nodes until another
// follows, which costs nothing extra for the usual root of two lists.
bool DocumentReader::ReadRoot(od::document& doc, StoryDocument& document, size_t count) {
    od::json_type type;
    if (auto error = doc.type().get(type)) {
        return NotJson(error);
    }
    if (type != od::json_type::array) {
        return Refuse(kRootShape);
    }
    od::array root;
    if (auto error = doc.get_array().get(root)) {
        return NotJson(error);  // an array with something after it
    }
    size_t index = 0;
    for (auto element : root) {
        od::value item;
        if (auto error = element.get(item)) {
            return NotJson(error);
        }
        bool ok = true;
        if (index == 0) {
            ok = ReadList(item, document.sections, &DocumentReader::ReadSection);
        } else if (count == 0 || index == count - 1) {
            document.nodes.clear();
            ok = ReadList(item, document.nodes, &DocumentReader::ReadNode);
        } else {
            ok = CheckValue(item, 2);
        }
        if (!ok) {
            return false;
        }
        ++index;
    }
    if (index == 0) {
        return Refuse(kRootShape);
    }
    const char* location = nullptr;
    if (doc.current_location().get(location) != simdjson::OUT_OF_BOUNDS) {
        return NotJson(simdjson::TRAILING_CONTENT);
    }
    if (index == 1) {
        // The only list holds both the sections and the nodes: read it again.
        doc.rewind();
        od::value only;
        if (auto error = doc.get_array().get(root)) {
            return NotJson(error);
        }
        if (auto error = root.at(0).get(only)) {
            return NotJson(error);
        }
        return ReadList(only, document.nodes, &DocumentReader::ReadNode);
    }
    return true;
}

bool DocumentReader::Read(const std::string& text, StoryDocument& document) {
    // A UTF-8 byte order mark may stand in front of the document.
    std::string_view body(text);
    if (body.substr(0, 3) == "\xEF\xBB\xBF") {
        body.remove_prefix(3);
    }
    // A NUL byte has always ended the text (files padded with NULs load);
    // inside a string it leaves the string open, and the text is refused.
    body = body.substr(0, body.find('\0'));
    // simdjson reads past the end of its input in wide steps; the padded
    // copy makes that safe.
    simdjson::padded_string padded(body);
    if (padded.data() == nullptr) {
        return Refuse("out of memory");
    }
    // Kept between documents: making its buffers anew costs as much as a
    // good part of the parse.
    static thread_local od::parser parser;
    od::document doc;
    if (auto error = parser.iterate(padded).get(doc)) {
        return NotJson(error);
    }
    od::json_type rootType;
    if (auto error = doc.type().get(rootType)) {
        return NotJson(error);
    }
    if (rootType != od::json_type::array) {
        // On-Demand only looks at the first byte here; whether the text is
        // JSON at all decides which fault it is.
        simdjson::dom::parser whole;
        if (auto error = whole.parse(padded).error()) {
            return NotJson(error);
        }
        return Refuse(kRootShape);
    }
    doc.rewind();
    if (!_lenient) {
        if (ReadRoot(doc, document, 0)) {
            return true;
        }
        if (_faultOfText) {
            return false;
        }
        // A list was refused before it was known to be the last one; a list
        // in the middle may hold anything. Count the lists and read once
        // more.
        document = StoryDocument{};
        if (auto error = parser.iterate(padded).get(doc)) {
            return NotJson(error);
        }
    }
    // Read leniently, a middle list read as the nodes would leave faults
    // behind, so the lists are counted first.
    od::array root;
    size_t count = 0;
    od::json_type type;
    if (auto error = doc.type().get(type)) {
        return NotJson(error);
    }
    if (type != od::json_type::array) {
        return Refuse(kRootShape);
    }
    if (auto error = doc.get_array().get(root)) {
        return NotJson(error);
    }
    if (auto error = root.count_elements().get(count)) {
        return NotJson(error);
    }
    doc.rewind();
    return ReadRoot(doc, document, count);
}

}  // namespace

engine::ErrorOr<StoryDocument> ReadStoryDocument(const std::string& text) {
    DocumentReader reader;
    StoryDocument document;
    bool ok = false;
    try {
        ok = reader.Read(text, document);
    } catch (const std::exception& error) {
        // Only allocation can throw here: simdjson is used through its error
        // codes.
        reader.why = error.what();
    }
    if (!ok) {
        return engine::Error{reader.why};
    }
    return document;
}

LenientStoryRead ReadStoryDocumentLeniently(const std::string& text) {
    LenientStoryRead result;
    DocumentReader reader(&result);
    StoryDocument document;
    bool ok = false;
    try {
        ok = reader.Read(text, document);
    } catch (const std::exception& error) {
        reader.shortWhy = error.what();
    }
    if (!ok) {
        result.hasRootNodes.clear();
        result.faults = {{"", "", reader.shortWhy}};
        return result;
    }
    result.document = std::move(document);
    return result;
}

}  // namespace oru
