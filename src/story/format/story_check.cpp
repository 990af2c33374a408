/*
 * Checks story documents for faults and works out how fast a story can fill the gauge.
 * CheckStoryFile reads the text and passes it to CheckStoryDocument, which reads leniently,
 * indexes sections and nodes by id, and then checks each node, the roots, the cycles and the topic
 * draws, adding to one fault list through Reader. ComputeStoryStats uses the strict reader and
 * stops at the first cycle, because its search for the best path depends on the children forming
 * none. Both index nodes by pointers into vectors, so those vectors must not grow once indexed.
 */
#include "story/format/story_check.h"

#include <algorithm>
#include <limits>
#include <set>

#include "story/format/story_addresses.h"
#include "story/format/story_document.h"
#include "story/format/story_package.h"

namespace oru {

namespace {

// What the checks need of a section. hasRoots tells a missing "rootNodes" from an empty one, which
// are reported as different faults.
struct Section {
    std::string id;
    int sceneType = 0;
    int category = 0;
    bool hasRoots = false;
    std::vector<std::string> roots;
    int selectMode = 0;
};

// The checker reads nodes as the document gave them.
using Node = StoryNodeRecord;

// A line scores a few dozen points and a gauge fills at 600: a score beyond
// this is a slip of the author's that would throw the growth off for good.
constexpr int kMaxLineScore = 10000;

// Stamps the file name on each fault and appends it to the caller's list. It keeps a reference to
// that list, so the list must outlive it.
class Reader {
  public:
    Reader(const std::string& file, std::vector<StoryFault>& faults)
        : _file(file), _faults(faults) {}

    void Fault(const std::string& section, const std::string& node, const std::string& message) {
        _faults.push_back({_file, section, node, message});
    }

  private:
    std::string _file;
    std::vector<StoryFault>& _faults;
};

// Why `action` would not run; nullopt when it is a sound address.
std::optional<std::string> ActionFault(const std::string& action) {
    const StoryAddressBook& book = StoryAddressBook::App();
    size_t schemeEnd = action.find("://");
    if (schemeEnd == std::string::npos) {
        return "action \"" + action + "\" is not an address";
    }
    std::string scheme = action.substr(0, schemeEnd);
    bool isScene = scheme == book.sceneScheme;
    if (!isScene && scheme != book.pageScheme) {
        return "action \"" + action + "\": unknown scheme \"" + scheme + "\"";
    }
    std::string rest = action.substr(schemeEnd + 3);
    size_t hostEnd = rest.find('/');
    std::string host = rest.substr(0, hostEnd);
    if (host != book.host) {
        return "action \"" + action + "\": unknown host \"" + host + "\"";
    }
    if (hostEnd == std::string::npos) {
        return "action \"" + action + "\" names no " + (isScene ? "scene" : "page");
    }
    std::string path = rest.substr(hostEnd + 1);
    size_t queryStart = path.find('?');
    std::string name = path.substr(0, queryStart);
    if (name.empty()) {
        return "action \"" + action + "\" names no " + (isScene ? "scene" : "page");
    }
    if (isScene && !book.scenes.contains(name)) {
        return "action \"" + action + "\": unknown scene \"" + name + "\"";
    }
    if (!isScene && !book.pages.contains(name)) {
        return "action \"" + action + "\": unknown page \"" + name + "\"";
    }
    if (queryStart == std::string::npos) {
        return std::nullopt;
    }
    // The router stops reading at the first piece that is not key=value, so
    // every parameter after it would be lost silently. Only the writer's
    // trailing "&" may leave an empty last piece.
    std::string query = path.substr(queryStart + 1);
    size_t start = 0;
    // The bound includes the end of the query, so the empty piece behind a trailing "&" is still
    // visited and accepted as the last one. In "a=1&&b=2" the empty piece is in the middle and is
    // a fault.
    while (start <= query.size()) {
        size_t at = query.find('&', start);
        std::string piece = query.substr(start, at - start);
        bool last = at == std::string::npos;
        if (!(piece.empty() && last)) {
            size_t equals = piece.find('=');
            // Exactly one "=" with something before it: "k=" passes, while "=v", "k" and "k=a=b"
            // do not.
            if (equals == std::string::npos || equals == 0 ||
                piece.find('=', equals + 1) != std::string::npos) {
                return "action \"" + action + "\": parameter \"" + piece + "\" is not key=value";
            }
        }
        if (last) {
            break;
        }
        start = at + 1;
    }
    return std::nullopt;
}

// Walks the "${...}" pieces from left to right and resumes behind each closing brace, so one word
// can yield several faults. An opening without a closing brace ends the walk, since nothing after
// it can be closed either.
std::vector<std::string> PlaceholderFaults(const std::string& word) {
    std::vector<std::string> faults;
    const std::string userName = kUserNamePlaceholder;
    const std::string days = kTogetherDaysPlaceholder;
    std::set<std::string> seen;
    size_t at = 0;
    while ((at = word.find("${", at)) != std::string::npos) {
        size_t close = word.find('}', at + 2);
        if (close == std::string::npos) {
            faults.push_back("unclosed placeholder in \"" + word + "\"");
            break;
        }
        std::string name = word.substr(at + 2, close - at - 2);
        if (name != userName && name != days) {
            faults.push_back("unknown placeholder \"${" + name + "}\"");
        }
        seen.insert(name);
        at = close + 1;
    }
    if (seen.contains(userName) && seen.contains(days)) {
        // Replace fills in the user name only; the days would show raw.
        faults.push_back("\"${" + userName + "}\" and \"${" + days +
                         "}\" in one word: only the user name is filled in");
    }
    return faults;
}

// The words a section can open with under event state 0, as the topic draw
// sees them; empty when it cannot start under state 0.
std::vector<std::string> OpeningWords(const Section& section,
                                      const std::map<std::string, const Node*>& nodes) {
    std::vector<std::string> words;
    auto wordOf = [&](const std::string& id) -> std::optional<std::string> {
        auto it = nodes.find(id);
        if (it == nodes.end()) {
            return std::nullopt;
        }
        return it->second->word;
    };
    // A single root opens whatever its event state, and a random choice may land on any root, so
    // every root that exists adds its word.
    if (section.roots.size() == 1 || section.selectMode == SELECT_MODE_RANDOM) {
        for (const auto& id : section.roots) {
            if (auto word = wordOf(id)) {
                words.push_back(*word);
            }
        }
        return words;
    }
    // Otherwise the first root in file order with event state 0 opens the section, and later ones
    // add nothing.
    for (const auto& id : section.roots) {
        auto it = nodes.find(id);
        if (it != nodes.end() && it->second->eventState == 0) {
            words.push_back(it->second->word);
            break;
        }
    }
    return words;
}

// Looks for stories on which the player's random choice would loop forever or have nothing to
// choose from. Extra stories pass without a check.
void CheckDraws(Reader& reader, StoryKind kind, const std::vector<Section>& sections,
                const std::map<std::string, const Node*>& nodes) {
    if (kind == StoryKind::Main) {
        if (sections.empty()) {
            reader.Fault("", "", "a main story without sections: nothing to play");
            return;
        }
        bool anyHour = std::any_of(sections.begin(), sections.end(), [](const Section& s) {
            return s.category == StorySection::CATEGORY_NORMAL;
        });
        // A lone section is exempt; the fault needs at least two sections and none of category 0.
        if (sections.size() > 1 && !anyHour) {
            reader.Fault("", "",
                         "no section of category 0: choosing a main section at hours 0-5 and "
                         "16-18 never ends");
        }
        return;
    }
    if (kind != StoryKind::Trigger) {
        return;
    }
    std::vector<const Section*> normal;
    for (const auto& s : sections) {
        if (s.category == StorySection::CATEGORY_NORMAL) {
            normal.push_back(&s);
        }
    }
    if (normal.empty()) {
        reader.Fault("", "", "a trigger story without sections of category 0: no chat topics");
        return;
    }
    // Below four ordinary sections the first ones of the file are offered
    // without drawing.
    if (normal.size() < 4) {
        return;
    }
    // A random-root section counts only when all its openings differ from
    // the others', since the draw may land on any of them.
    std::set<std::string> distinct;
    // A section is passed over if one of its words is already in the set, and otherwise adds just
    // its first word. With openings {hi}, {hi, yo} and {yo}, the first adds hi, the second is
    // passed over and the third adds yo, which makes two topics and no fault.
    for (const Section* s : normal) {
        auto words = OpeningWords(*s, nodes);
        if (words.empty()) {
            continue;
        }
        if (std::none_of(words.begin(), words.end(),
                         [&](const std::string& w) { return distinct.contains(w); })) {
            distinct.insert(words.front());
        }
    }
    constexpr size_t kTopicsDrawn = 2;
    if (distinct.size() < kTopicsDrawn) {
        reader.Fault("", "",
                     "fewer than 2 sections of category 0 with different opening words: "
                     "drawing the chat topics never ends");
    }
}

// Reports every back edge of the children relation once, with the loop it
// closes. Depth first with a stack of its own: a chain of lines is as deep
// as it is long.
void CheckCycles(Reader& reader, const std::map<std::string, const Node*>& nodes) {
    // Open means the node is on the current path, Done that everything below it has been walked.
    // None must stay first: marks[] creates missing entries with the value zero and relies on that
    // meaning unvisited.
    enum class Mark { None, Open, Done };
    struct Frame {
        const Node* node;
        size_t next = 0;  // the child to look at next
    };
    std::map<std::string, Mark> marks;
    std::vector<Frame> path;
    auto enter = [&](const Node* node) {
        marks[node->id] = Mark::Open;
        path.push_back({node});
    };
    for (const auto& [id, start] : nodes) {
        if (marks[id] != Mark::None) {
            continue;
        }
        enter(start);
        while (!path.empty()) {
            Frame& frame = path.back();
            // The node pointer is copied out because enter may grow path and leave frame dangling.
            // childId below refers to the node's own list, which does not move.
            const Node* node = frame.node;
            if (frame.next == node->children.size()) {
                marks[node->id] = Mark::Done;
                path.pop_back();
                continue;
            }
            // The position advances before the child is entered, so the walk resumes with the next
            // child when it comes back to this frame.
            const std::string& childId = node->children[frame.next++];
            auto child = nodes.find(childId);
            // Children that do not exist cannot close a loop; CheckStoryDocument reports them
            // itself.
            if (child == nodes.end()) {
                continue;
            }
            Mark mark = marks[childId];
            // A child that is still open lies on the path, so the path from it to the current node
            // is the loop. For a, b, c with c leading back to a, the fault is put on c and reads
            // "a -> b -> c -> a". A child marked Done needs no second walk.
            if (mark == Mark::Open) {
                auto from = std::find_if(path.begin(), path.end(),
                                         [&](const Frame& f) { return f.node->id == childId; });
                std::string loop;
                for (auto it = from; it != path.end(); ++it) {
                    loop += it->node->id + " -> ";
                }
                loop += childId;
                reader.Fault(node->sectionId, node->id, "cycle in children: " + loop);
            } else if (mark == Mark::None) {
                enter(child->second);
            }
        }
    }
}

// The parameter is unsigned char because tolower is undefined for negative values, which bytes
// beyond ASCII can be in a plain char.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// Empty parts are left out, so a fault of the whole file reads "file: message" and one on a node
// reads "file: section 3: node 12: message".
std::string FormatStoryFault(const StoryFault& fault) {
    std::string line = fault.file + ": ";
    if (!fault.section.empty()) {
        line += "section " + fault.section + ": ";
    }
    if (!fault.node.empty()) {
        line += "node " + fault.node + ": ";
    }
    return line + fault.message;
}

StoryKind StoryKindOfPath(const std::string& path) {
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is the
    // name. Folder names do not count, and a name holding both words is a trigger story because
    // that test comes first.
    std::string name = Lower(path.substr(path.find_last_of('/') + 1));
    if (name.find("trigger") != std::string::npos) {
        return StoryKind::Trigger;
    }
    if (name.find("extra") != std::string::npos) {
        return StoryKind::Extra;
    }
    return StoryKind::Main;
}

// Takes the exact lower-case names alone; anything else gives nullopt and the caller decides what
// that means.
std::optional<StoryKind> StoryKindFromName(const std::string& name) {
    if (name == "main") {
        return StoryKind::Main;
    }
    if (name == "trigger") {
        return StoryKind::Trigger;
    }
    if (name == "extra") {
        return StoryKind::Extra;
    }
    return std::nullopt;
}

// Guide sections may lead into one another (several openings of one tour):
// their nodes are never reset, so one section's reset cannot clear the
// marks of another's walk. Other sections keep their walks to themselves.
bool BothGuides(const std::map<std::string, const Section*>& sections, const std::string& a,
                const std::string& b) {
    auto first = sections.find(a);
    auto second = sections.find(b);
    // An id without a section makes this false, so a link into an unknown section is still
    // reported.
    return first != sections.end() && second != sections.end() &&
           first->second->sceneType == StorySection::SCENE_TYPE_GUIDE &&
           second->second->sceneType == StorySection::SCENE_TYPE_GUIDE;
}

// Works in stages that build on each other: sections and their index, nodes and their index, the
// checks per node, the roots, and last the cycles and draws. Faults come out in that order, not
// sorted by place in the file. Without packageFiles the voice clips are not checked.
std::vector<StoryFault> CheckStoryDocument(
    const std::string& file, const std::string& text, StoryKind kind,
    const std::optional<std::vector<std::string>>& packageFiles) {
    std::vector<StoryFault> faults;
    Reader reader(file, faults);
    // The player's own reader, in the mode that notes every fault and goes
    // on; whatever it forgives the player takes as well.
    LenientStoryRead read = ReadStoryDocumentLeniently(text);
    for (const auto& fault : read.faults) {
        reader.Fault(fault.section, fault.node, fault.message);
    }
    if (!read.document) {
        return faults;
    }

    std::vector<Section> sections;
    std::map<std::string, const Section*> sectionById;
    // The index ties each section to its entry in hasRootNodes, so the two lists must run in
    // parallel.
    for (size_t i = 0; i < read.document->sections.size(); ++i) {
        StorySectionInfo& info = read.document->sections[i];
        Section section;
        section.id = std::move(info.Id);
        const std::string label = section.id.empty() ? "(no id)" : section.id;
        section.sceneType = info.SceneType;
        section.category = info.Category;
        section.selectMode = info.SelectMode;
        section.hasRoots = read.hasRootNodes[i];
        section.roots = std::move(info.RootNodeIds);
        if (section.id.empty()) {
            reader.Fault(label, "", "section without \"id\"");
        }
        if (!section.hasRoots) {
            reader.Fault(label, "", "no \"rootNodes\": the player stops loading here");
        } else if (section.roots.empty()) {
            reader.Fault(label, "", "\"rootNodes\" names no node");
        }
        if (section.sceneType < StorySection::SCENE_TYPE_GUIDE ||
            section.sceneType > StorySection::SCENE_TYPE_EXTRA) {
            reader.Fault(label, "", "unknown sceneType " + std::to_string(section.sceneType));
        }
        if (section.selectMode != SELECT_MODE_NORMAL && section.selectMode != SELECT_MODE_RANDOM) {
            reader.Fault(label, "", "unknown selectMode " + std::to_string(section.selectMode));
        }
        sections.push_back(std::move(section));
    }
    // A second pass, because the map keeps pointers into sections, which would dangle if the
    // vector were still growing. Empty ids are not called duplicates, as each was already reported
    // above.
    for (const auto& section : sections) {
        if (!sectionById.emplace(section.id, &section).second && !section.id.empty()) {
            reader.Fault(section.id, "", "duplicate section id: the later one replaces the first");
        }
    }

    std::vector<Node> list;
    for (auto& record : read.document->nodes) {
        Node node = std::move(record);
        const std::string label = node.id.empty() ? "(no id)" : node.id;
        if (node.id.empty()) {
            reader.Fault(node.sectionId, label, "node without \"id\"");
        }
        if (node.type < PlotNode::TYPE_PASSIVE_RESPONSE ||
            node.type > PlotNode::TYPE_AUTOMATIC_TRIGGER) {
            reader.Fault(node.sectionId, label,
                         "unknown type " + std::to_string(node.type) + ": the player skips it");
            // A skipped node enters neither list nor nodes, so a child or root that names it is
            // also reported as missing unless another node has that id.
            continue;
        }
        list.push_back(std::move(node));
    }
    // Filled only after list is complete, for the same reason as the section index: it holds
    // pointers into the vector.
    std::map<std::string, const Node*> nodes;
    for (const auto& node : list) {
        auto [it, added] = nodes.emplace(node.id, &node);
        if (!added) {
            reader.Fault(node.sectionId, node.id,
                         "duplicate node id: the later one replaces the first");
            // emplace leaves the earlier entry in place, so the pointer is switched by hand to let
            // the later node win. ComputeStoryStats gets the same result by plain assignment.
            it->second = &node;
        }
    }

    std::set<std::string> packaged;
    if (packageFiles) {
        packaged.insert(packageFiles->begin(), packageFiles->end());
    }
    for (const auto& node : list) {
        if (nodes.at(node.id) != &node) {
            continue;  // replaced, already reported
        }
        const std::string& s = node.sectionId;
        if (!sectionById.contains(s)) {
            reader.Fault(s, node.id, "belongs to no section of the file");
        }
        for (const auto& childId : node.children) {
            auto child = nodes.find(childId);
            if (child == nodes.end()) {
                // A missing child is reported once as missing; the section test needs the child's
                // record and so comes second.
                reader.Fault(s, node.id, "child \"" + childId + "\" does not exist");
            } else if (child->second->sectionId != s &&
                       !BothGuides(sectionById, s, child->second->sectionId)) {
                reader.Fault(s, node.id,
                             "child \"" + childId + "\" belongs to section \"" +
                                 child->second->sectionId + "\"");
            }
        }
        if (node.selectMode != SELECT_MODE_NORMAL && node.selectMode != SELECT_MODE_RANDOM) {
            reader.Fault(s, node.id, "unknown selectMode " + std::to_string(node.selectMode));
        }
        if (!node.action.empty()) {
            if (auto fault = ActionFault(node.action)) {
                reader.Fault(s, node.id, *fault);
            }
        }
        for (const auto& fault : PlaceholderFaults(node.word)) {
            reader.Fault(s, node.id, fault);
        }
        // Only this type is checked because only its score counts, as scoreOf in ComputeStoryStats
        // also has it. Both limits are allowed: 10000 passes and 10001 is a fault.
        if (node.type == PlotNode::TYPE_PASSIVE_RESPONSE &&
            (node.score > kMaxLineScore || node.score < -kMaxLineScore)) {
            reader.Fault(s, node.id,
                         "score " + std::to_string(node.score) + " is outside " +
                             std::to_string(-kMaxLineScore) + ".." + std::to_string(kMaxLineScore));
        }
        if (packageFiles && node.type == PlotNode::TYPE_PASSIVE_RESPONSE && !node.sound.empty() &&
            !packaged.contains(node.sound)) {
            reader.Fault(s, node.id, "voice clip \"" + node.sound + "\" is not in the package");
        }
    }

    for (const auto& section : sections) {
        for (const auto& rootId : section.roots) {
            auto root = nodes.find(rootId);
            if (root == nodes.end()) {
                reader.Fault(section.id, "", "root node \"" + rootId + "\" does not exist");
            } else if (root->second->sectionId != section.id) {
                reader.Fault(section.id, "",
                             "root node \"" + rootId + "\" belongs to section \"" +
                                 root->second->sectionId + "\"");
            }
        }
        bool playedFromState0 = section.sceneType == StorySection::SCENE_TYPE_MAIN ||
                                section.sceneType == StorySection::SCENE_TYPE_TRIGGER;
        // With a single root or a random choice the event state does not matter, so just the
        // ordinary choice among several roots can be left without an opening. OpeningWords is
        // empty exactly when no existing root has state 0.
        if (playedFromState0 && section.roots.size() > 1 &&
            section.selectMode == SELECT_MODE_NORMAL && OpeningWords(section, nodes).empty()) {
            reader.Fault(section.id, "", "no root for event state 0: the section never starts");
        }
    }

    CheckCycles(reader, nodes);
    CheckDraws(reader, kind, sections, nodes);
    return faults;
}

// A file that cannot be read becomes a single fault, so callers handle it like the others. The
// entries go on to CheckStoryDocument, and if they stay unset the voice clips are not checked.
std::vector<StoryFault> CheckStoryFile(const std::string& path, StoryKind kind) {
    std::optional<std::vector<std::string>> entries;
    auto text = ReadStoryText(path, &entries);
    if (!text) {
        return {{path, "", "", text.error().message}};
    }
    return CheckStoryDocument(path, text.value(), kind, entries);
}

// Finds the best-scoring pass through each section, takes the best of these, and counts the taps
// needed to fill the gauge by repeating it. A refused document or a cycle gives an error instead
// of figures.
engine::ErrorOr<StoryStats> ComputeStoryStats(const std::string& text, int gauge) {
    std::vector<StoryFault> cycles;
    Reader reader("", cycles);
    auto document = ReadStoryDocument(text);
    if (!document) {
        return engine::Error{"the player refuses the document"};
    }
    std::map<std::string, const StoryDocument::Node*> nodes;
    std::map<std::string, const Node*> links;
    std::vector<Node> linkNodes;
    for (const auto& node : document->nodes) {
        if (node.type >= PlotNode::TYPE_PASSIVE_RESPONSE &&
            node.type <= PlotNode::TYPE_AUTOMATIC_TRIGGER) {
            nodes[node.id] = &node;
        }
    }
    // Reserved up front so that the pointers taken with back() below stay valid while the vector
    // fills.
    linkNodes.reserve(nodes.size());
    for (const auto& [id, node] : nodes) {
        // CheckCycles walks by id and children alone, so the other fields keep their defaults; the
        // error below uses just the node id and the message.
        Node link;
        link.id = id;
        link.children = node->children;
        linkNodes.push_back(std::move(link));
        links[id] = &linkNodes.back();
    }
    CheckCycles(reader, links);
    if (!cycles.empty()) {
        return engine::Error{"node " + cycles.front().node + ": " + cycles.front().message};
    }

    // An automatic line goes on without the user, so it costs no tap.
    auto tapsOf = [](const StoryDocument::Node& n) {
        return n.type == PlotNode::TYPE_AUTOMATIC_TRIGGER ? 0 : 1;
    };
    // Totals in 64 bits: a few lines of extreme scores must not wrap round.
    auto scoreOf = [](const StoryDocument::Node& n) -> int64_t {
        return n.type == PlotNode::TYPE_PASSIVE_RESPONSE ? n.score : 0;
    };
    auto reachableOf = [&](const StoryDocument::Node& n) {
        std::vector<const StoryDocument::Node*> reachable;
        for (const auto& id : n.children) {
            auto it = nodes.find(id);
            // Several children under select mode 0 go on by event state; the
            // ordinary walk has state 0.
            if (it != nodes.end() &&
                (n.children.size() == 1 || n.selectMode == SELECT_MODE_RANDOM ||
                 it->second->eventState == 0)) {
                reachable.push_back(it->second);
            }
        }
        return reachable;
    };
    // Best (score, -taps) from each node to the end, with the next node.
    struct Best {
        // The sums cover what follows a node and leave out the node itself, so a whole pass from a
        // root is its best score plus scoreOf the root. An empty next marks the end of the path.
        int64_t score = 0;
        int taps = 0;
        std::string next;
    };
    std::map<std::string, Best> best;
    // Every child is solved before its parent, on a stack of our own rather
    // than the call stack; the children form no cycle (checked above).
    auto solve = [&](const StoryDocument::Node& start) -> const Best& {
        if (auto it = best.find(start.id); it != best.end()) {
            return it->second;
        }
        struct Frame {
            const StoryDocument::Node* node;
            std::vector<const StoryDocument::Node*> reachable;
            size_t next = 0;
        };
        std::vector<Frame> pending;
        pending.push_back({&start, reachableOf(start)});
        while (!pending.empty()) {
            Frame& frame = pending.back();
            // Solved children are stepped over. When one is unsolved it goes on the stack, and
            // this frame is looked at again once that child has its result.
            while (frame.next < frame.reachable.size() &&
                   best.contains(frame.reachable[frame.next]->id)) {
                ++frame.next;
            }
            if (frame.next < frame.reachable.size()) {
                const StoryDocument::Node* child = frame.reachable[frame.next];
                pending.push_back({child, reachableOf(*child)});  // `frame` is stale now
                continue;
            }
            Best result;
            // The first child is taken even when its score is negative, because a pass cannot stop
            // while a line follows. With one child worth -5 the result is -5, not the 0 that Best
            // starts with.
            bool any = false;
            for (const auto* child : frame.reachable) {
                const Best& tail = best.at(child->id);
                int64_t score = tail.score + scoreOf(*child);
                int taps = tail.taps + tapsOf(*child);
                // Equal scores are settled by fewer taps: 30 points in 3 taps beat 30 points in 4.
                if (!any || score > result.score || (score == result.score && taps < result.taps)) {
                    result = {score, taps, child->id};
                    any = true;
                }
            }
            best[frame.node->id] = std::move(result);
            pending.pop_back();
        }
        return best.at(start.id);
    };

    StoryStats stats;
    std::vector<std::string> bestPath;
    int64_t bestScore = 0;
    for (const auto& info : document->sections) {
        StoryStats::Section section;
        section.id = info.Id;
        section.category = info.Category;
        section.sceneType = info.SceneType;
        ++stats.sectionsPerCategory[info.Category];
        ++stats.sectionsPerSceneType[info.SceneType];
        // The total counts all scoring lines of the section, including those that no single pass
        // can visit together.
        for (const auto& [id, node] : nodes) {
            if (node->sectionId == info.Id) {
                section.totalScore += scoreOf(*node);
            }
        }
        const StoryDocument::Node* root = nullptr;
        for (const auto& id : info.RootNodeIds) {
            auto it = nodes.find(id);
            if (it != nodes.end() && (info.RootNodeIds.size() == 1 || it->second->eventState == 0 ||
                                      info.SelectMode == SELECT_MODE_RANDOM)) {
                // The root's own score is added because solve leaves it out. The comparison is
                // strict, so among equal roots the first one listed stays.
                if (!root || solve(*it->second).score + scoreOf(*it->second) >
                                 solve(*root).score + scoreOf(*root)) {
                    root = it->second;
                }
            }
        }
        if (root) {
            section.bestPathScore = solve(*root).score + scoreOf(*root);
            section.bestPathTaps = solve(*root).taps + tapsOf(*root);
            // Since bestScore starts at 0, a section that gains nothing or loses points is never
            // chosen, and on a tie the earlier section stays.
            if (section.bestPathScore > bestScore) {
                bestScore = section.bestPathScore;
                stats.bestSection = info.Id;
                bestPath.clear();
                // Rebuilds the pass by following next from the root, so the nodes are in play
                // order, which the running sums below need.
                for (const StoryDocument::Node* n = root; n;) {
                    bestPath.push_back(n->id);
                    const std::string& next = solve(*n).next;
                    n = next.empty() ? nullptr : nodes.at(next);
                }
            }
        }
        stats.sections.push_back(section);
    }
    // Without a pass that gains points, repeating would never fill the gauge, so tapsToFillGauge
    // is left as it was.
    if (bestScore > 0) {
        // The gauge fills on the tap that takes a line away, possibly in the
        // middle of a pass. A pass gains bestScore, so the pass it fills in
        // is the first whose highest point within it reaches the gauge.
        std::vector<int64_t> scoreAfter;
        std::vector<int64_t> tapsAfter;
        int64_t score = 0;
        int64_t taps = 0;
        // Starts at the lowest value so that a path whose running score is negative at first still
        // sets it. The path is not empty here, so it is replaced before it is used.
        int64_t highest = std::numeric_limits<int64_t>::min();
        for (const auto& id : bestPath) {
            const auto& n = *nodes.at(id);
            score += scoreOf(n);
            taps += tapsOf(n);
            scoreAfter.push_back(score);
            tapsAfter.push_back(taps);
            highest = std::max(highest, score);
        }
        // Rounds up to the number of full passes before the one that fills the gauge. For a gauge
        // of 600 and one-tap lines worth 20, 30 and -10, a pass gains 40 and peaks at 50: (600 -
        // 50 + 39) / 40 gives 14 passes, leaving 40 to reach. The running score gets there on the
        // second line, so the answer is 14 * 3 + 2 = 44 taps.
        const int64_t passes = highest >= gauge ? 0 : (gauge - highest + bestScore - 1) / bestScore;
        const int64_t left = gauge - passes * bestScore;
        size_t at = 0;
        // Needs no bound: the number of passes was chosen so that left is at most the highest
        // running score, which some entry holds.
        while (scoreAfter[at] < left) {
            ++at;
        }
        stats.tapsToFillGauge = passes * taps + tapsAfter[at];
    }
    return stats;
}

}  // namespace oru
