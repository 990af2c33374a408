#include "story/story_container.h"

#include <simdjson.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <set>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/coroutine_utils.h"
#include "engine/random_seeds.h"
#include "engine/wall_clock.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"StoryContainer"};
// Nodes turned into the model per frame while loading.
constexpr size_t kNodesPerFrame = 200;

std::mt19937& Random() {
    static std::mt19937 generator{engine::RandomSeeds::Next()};
    return generator;
}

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
class DocumentReader {
  public:
    std::string why;

    bool Read(const std::string& text, StoryDocument& document);

  private:
    // Faults of the text itself refuse the document wherever they are.
    bool NotJson(simdjson::error_code code) {
        why = std::string("not JSON (") + simdjson::error_message(code) + ")";
        _faultOfText = true;
        return false;
    }
    bool Refuse(std::string reason) {
        why = std::move(reason);
        return false;
    }
    template <typename T>
    bool HasProblem(const char* name, const Member<T>& member) {
        if (!member.problem) {
            return false;
        }
        Refuse(std::string("\"") + name + "\" " + member.problem);
        return true;
    }

    bool ReadNumber(od::value& value, Number& number);
    bool CheckValue(od::value value, int depth);
    bool ReadInt(od::value& value, Member<int>& member);
    bool ReadString(od::value& value, Member<std::string>& member);
    template <typename OnMember>
    bool ReadObject(od::value& value, const char* what, OnMember&& onMember);
    bool ReadSection(od::value& value, StorySection::Info& info);
    bool ReadNode(od::value& value, StoryDocument::Node& node);
    template <typename Record>
    bool ReadList(od::value value, std::vector<Record>& records,
                  bool (DocumentReader::*readRecord)(od::value&, Record&));
    bool ReadRoot(od::document& doc, StoryDocument& document, size_t count);

    bool _faultOfText = false;
};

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
                member.problem = "is a number out of range";
            }
            break;
        case Number::Kind::Unsigned:  // only above INT64_MAX
            member.problem = "is a number out of range";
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
        return Refuse(std::string("a ") + what + " is not an object");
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

bool DocumentReader::ReadSection(od::value& value, StorySection::Info& info) {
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
    if (!ok || HasProblem("id", id) || HasProblem("sceneType", sceneType) ||
        HasProblem("category", category) || HasProblem("rootNodes", rootNodes) ||
        HasProblem("selectMode", selectMode)) {
        return false;
    }
    if (!rootNodes.present) {
        return Refuse("section " + id.value + " has no \"rootNodes\"");
    }
    info.Id = std::move(id.value);
    info.SceneType = sceneType.value;
    info.Category = category.value;
    info.RootNodeIds = SplitIds(rootNodes.value);
    info.SelectMode = selectMode.value;
    return true;
}

bool DocumentReader::ReadNode(od::value& value, StoryDocument::Node& node) {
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
    if (!ok || HasProblem("type", type) || HasProblem("sectionId", sectionId) ||
        HasProblem("id", id) || HasProblem("word", word) || HasProblem("children", children) ||
        HasProblem("selectMode", selectMode) || HasProblem("eventState", eventState) ||
        HasProblem("action", action) || HasProblem("motion", motion) ||
        HasProblem("botMotion", botMotion) || HasProblem("score", score) ||
        HasProblem("sound", sound)) {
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
        return Refuse("the story document's lists are not arrays");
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
        if (!(this->*readRecord)(item, records.emplace_back())) {
            return false;
        }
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
        return Refuse("the root is not a non-empty array");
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
        return Refuse("the root is not a non-empty array");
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
    if (ReadRoot(doc, document, 0)) {
        return true;
    }
    if (_faultOfText) {
        return false;
    }
    // A list was refused before it was known to be the last one; a list in
    // the middle may hold anything. Count the lists and read once more.
    document = StoryDocument{};
    if (auto error = parser.iterate(padded).get(doc)) {
        return NotJson(error);
    }
    od::array root;
    size_t count = 0;
    if (doc.get_array().get(root) != simdjson::SUCCESS ||
        root.count_elements().get(count) != simdjson::SUCCESS) {
        return false;  // refused as before
    }
    doc.rewind();
    return ReadRoot(doc, document, count);
}

}  // namespace

std::optional<StoryDocument> ParseStoryDocument(const std::string& text) {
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
        KLog::Error(kTag, "story.json refused: {0}", reader.why);
        return std::nullopt;
    }
    return document;
}

struct StoryContainer::Package {
    struct Closer {
        void operator()(zip_t* archive) const { zip_discard(archive); }
    };
    std::unique_ptr<zip_t, Closer> archive;

    std::optional<std::string> Read(const std::string& name) const {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat(archive.get(), name.c_str(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
            return std::nullopt;
        }
        // An entry claiming more than any story or voice clip needs is not
        // read: a damaged or hostile package must not exhaust memory.
        constexpr zip_uint64_t kMaxEntryBytes = 64ull << 20;
        if (stat.size > kMaxEntryBytes) {
            KLog::Error(KLog::Tag{"StoryContainer"}, "package entry {0} is too large", name);
            return std::nullopt;
        }
        zip_file_t* file = zip_fopen(archive.get(), name.c_str(), 0);
        if (!file) {
            return std::nullopt;
        }
        std::string bytes(static_cast<size_t>(stat.size), '\0');
        zip_int64_t read = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
        zip_fclose(file);
        if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
            return std::nullopt;
        }
        return bytes;
    }
};

StoryContainer::StoryContainer(std::string path) : _path(std::move(path)) {
    if (_path.empty()) {
        return;
    }
    CoroutineUtils::GetInstance().StartCoroutineTask(Load(this, _alive));
}

StoryContainer::~StoryContainer() = default;

engine::Task StoryContainer::Load(StoryContainer* self, std::weak_ptr<const int> alive) {
    co_await engine::NextFrame();
    if (alive.expired()) {
        co_return;
    }
    int error = 0;
    zip_t* archive = zip_open(self->_path.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        KLog::Error(kTag, "cannot open story package {0} (zip error {1})", self->_path, error);
        self->Finish();
        co_return;
    }
    self->_assetBundle = std::make_unique<Package>();
    self->_assetBundle->archive.reset(archive);

    co_await engine::NextFrame();
    if (alive.expired()) {
        co_return;
    }
    std::optional<StoryDocument> document;
    if (auto text = self->_assetBundle->Read(JSON_FILE)) {
        document = ParseStoryDocument(*text);
    } else {
        KLog::Error(kTag, "story package {0} holds no {1}", self->_path, JSON_FILE);
    }
    if (!document) {
        self->Finish();
        co_return;
    }

    // Built aside and handed over at the end, so nobody sees half a story.
    std::unordered_map<std::string, PlotNodePtr> nodes;
    std::unordered_map<std::string, StorySectionPtr> sections;
    std::vector<StorySectionPtr> sectionList;
    nodes.reserve(document->nodes.size());
    sections.reserve(document->sections.size());
    sectionList.reserve(document->sections.size());
    for (auto& info : document->sections) {
        std::string id = info.Id;
        auto section = std::make_shared<StorySection>(std::move(info), self);
        sections[id] = section;
        sectionList.push_back(section);
    }
    size_t done = 0;
    for (auto& record : document->nodes) {
        if (++done % kNodesPerFrame == 0) {
            co_await engine::NextFrame();
            if (alive.expired()) {
                co_return;
            }
        }
        auto found = sections.find(record.sectionId);
        StorySection* section = found == sections.end() ? nullptr : found->second.get();
        PlotNodePtr node;
        switch (record.type) {
            case PlotNode::TYPE_PASSIVE_RESPONSE: {
                auto response = std::make_shared<ResponsePlotNode>(section);
                response->Score = record.score;
                response->SoundName = std::move(record.sound);
                node = response;
                break;
            }
            case PlotNode::TYPE_INITIATIVE_QUESTION:
                node = std::make_shared<QuestionNode>(section);
                break;
            case PlotNode::TYPE_AUTOMATIC_TRIGGER:
                node = std::make_shared<AutoTriggerNode>(section);
                break;
            default:
                continue;
        }
        node->Id = record.id;
        node->Word = std::move(record.word);
        node->ChildrenIds = std::move(record.children);
        node->SelectMode = record.selectMode;
        node->EventState = record.eventState;
        node->Action = std::move(record.action);
        node->Motion = record.motion;
        node->BotMotion = record.botMotion;
        nodes[std::move(record.id)] = std::move(node);
    }
    self->_plotNodes = std::move(nodes);
    self->_sections = std::move(sections);
    self->_sectionList = std::move(sectionList);
    for (const auto& section : self->_sectionList) {
        if (section->SectionInfo.Category == StorySection::CATEGORY_NORMAL) {
            self->_NormalSectionList.push_back(section);
        }
    }
    KLog::Info(kTag, "story {0}: {1} sections, {2} nodes", self->_path, self->_sectionList.size(),
               self->_plotNodes.size());
    self->Finish();
}

void StoryContainer::Finish() {
    _loaded = true;
    if (_JsonParseFinished) {
        _JsonParseFinished();
    }
}

StorySectionPtr StoryContainer::GetSection(const std::string& id) const {
    auto it = _sections.find(id);
    return it == _sections.end() ? nullptr : it->second;
}

PlotNodePtr StoryContainer::GetPlotNode(const std::string& id) const {
    auto it = _plotNodes.find(id);
    return it == _plotNodes.end() ? nullptr : it->second;
}

StorySectionPtr StoryContainer::GetSection(int index, bool isNormal) const {
    const auto& list = Sections(isNormal);
    if (index < 0 || static_cast<size_t>(index) >= list.size()) {
        return nullptr;
    }
    return list[static_cast<size_t>(index)];
}

int StoryContainer::GetSectionCount(bool isNormal) const {
    return static_cast<int>(Sections(isNormal).size());
}

std::optional<std::string> StoryContainer::ReadPackageFile(const std::string& name) const {
    if (name.empty() || !_assetBundle) {
        return std::nullopt;
    }
    return _assetBundle->Read(name);
}

engine::AudioClipPtr StoryContainer::GetAudio(const std::string& name) const {
    auto bytes = ReadPackageFile(name);
    if (!bytes) {
        return nullptr;
    }
    return engine::AudioClips::FromBytes(name, *bytes);
}

StorySectionPtr StoryContainer::GetSpecialSection(int category) const {
    std::vector<StorySectionPtr> matching;
    for (const auto& section : _sectionList) {
        if (section->SectionInfo.Category == category) {
            matching.push_back(section);
        }
    }
    if (matching.empty()) {
        return nullptr;
    }
    return matching[std::uniform_int_distribution<size_t>(0, matching.size() - 1)(Random())];
}

int StoryContainer::TimeSectionOfHour(int hour) {
    if (hour >= 6 && hour <= 10) {
        return 0;
    }
    if (hour >= 11 && hour <= 15) {
        return 1;
    }
    if (hour >= 19 && hour <= 23) {
        return 3;
    }
    return 2;
}

int StoryContainer::MainCategoryOfHour(int hour) {
    static constexpr int kCategories[] = {
        StorySection::CATEGORY_MORNING, StorySection::CATEGORY_NOON, StorySection::CATEGORY_NORMAL,
        StorySection::CATEGORY_NIGHT};
    return kCategories[TimeSectionOfHour(hour)];
}

int StoryContainer::TriggerCategoryOfHour(int hour) {
    switch (TimeSectionOfHour(hour)) {
        case 0:
            return StorySection::CATEGORY_MORNING;
        case 3:
            return StorySection::CATEGORY_NIGHT;
        default:
            return StorySection::CATEGORY_NORMAL;
    }
}

int StoryContainer::CurrentHour() {
    return engine::WallClock::LocalHour();
}

StorySectionPtr StoryContainer::GetMainSection(const StoryContainer* container) {
    return GetMainSection(container, CurrentHour());
}

StorySectionPtr StoryContainer::GetMainSection(const StoryContainer* container, int hour) {
    if (!container || container->_sectionList.empty()) {
        return nullptr;
    }
    if (container->_sectionList.size() == 1) {
        return container->_sectionList[0];
    }
    // Drawing until a section fits is the same as drawing among those that
    // fit; doing the latter cannot loop forever on a file without any.
    int wanted = MainCategoryOfHour(hour);
    std::vector<StorySectionPtr> eligible;
    for (const auto& section : container->_sectionList) {
        int category = section->SectionInfo.Category;
        if (category == wanted || category == StorySection::CATEGORY_NORMAL) {
            eligible.push_back(section);
        }
    }
    if (eligible.empty()) {
        KLog::Error(kTag, "story {0} has no section for category {1} nor any ordinary one",
                    container->_path, wanted);
        return nullptr;
    }
    return eligible[std::uniform_int_distribution<size_t>(0, eligible.size() - 1)(Random())];
}

std::vector<StorySectionPtr> StoryContainer::GetTriggerSections(const StoryContainer* container,
                                                                int category) {
    if (!container) {
        return {};
    }
    size_t normalCount = container->_NormalSectionList.size();
    if (normalCount < 4) {
        size_t count = std::min(normalCount, container->_sectionList.size());
        return {container->_sectionList.begin(),
                container->_sectionList.begin() + static_cast<std::ptrdiff_t>(count)};
    }
    if (category == StorySection::CATEGORY_NORMAL) {
        return GetRandomSections(container, 2, true);
    }
    std::vector<StorySectionPtr> list;
    std::set<std::string> ids;
    if (auto special = container->GetSpecialSection(category)) {
        list.push_back(special);
        ids.insert(special->SectionInfo.Id);
    }
    // A shuffled walk draws like repeated draws that skip known ids, and ends
    // even when the normal sections share fewer than three ids.
    std::vector<StorySectionPtr> shuffled = container->_NormalSectionList;
    std::shuffle(shuffled.begin(), shuffled.end(), Random());
    for (const auto& section : shuffled) {
        if (list.size() >= 3) {
            break;
        }
        if (ids.insert(section->SectionInfo.Id).second) {
            list.push_back(section);
        }
    }
    if (list.size() < 3) {
        KLog::Warning(kTag, "story {0} offers only {1} distinct topics", container->_path,
                      list.size());
    }
    return list;
}

std::vector<StorySectionPtr> StoryContainer::GetRandomSections(const StoryContainer* container,
                                                               int count, bool isNormal) {
    if (!container || count <= 0) {
        return {};
    }
    const auto& source = container->Sections(isNormal);
    if (source.size() < static_cast<size_t>(count)) {
        return {};
    }
    std::vector<StorySectionPtr> shuffled = source;
    std::shuffle(shuffled.begin(), shuffled.end(), Random());
    std::vector<StorySectionPtr> accepted;
    std::set<std::string> words;
    for (const auto& section : shuffled) {
        if (accepted.size() >= static_cast<size_t>(count)) {
            break;
        }
        PlotNodePtr root = section->GetRootNode(0);
        if (!root) {
            continue;  // a topic that cannot start is no topic
        }
        if (words.insert(root->Word).second) {
            accepted.push_back(section);
        }
    }
    if (accepted.size() < static_cast<size_t>(count)) {
        KLog::Warning(kTag, "story {0} has only {1} sections with distinct opening words",
                      container->_path, accepted.size());
    }
    return accepted;
}

}  // namespace oru
