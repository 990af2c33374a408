#include "story/story_container.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <limits>
#include <random>
#include <set>

#include <nlohmann/json.hpp>

#include "app/coroutine_utils.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"StoryContainer"};
// Nodes turned into the model per frame while loading.
constexpr size_t kNodesPerFrame = 200;

std::mt19937& Random() {
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

struct BadDocument {
    std::string why;
};

using json = nlohmann::json;

int ReadInt(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return 0;
    }
    if (it->is_number_integer()) {
        if (it->is_number_unsigned()) {
            auto value = it->get<uint64_t>();
            if (value <= static_cast<uint64_t>(std::numeric_limits<int>::max())) {
                return static_cast<int>(value);
            }
        } else {
            auto value = it->get<int64_t>();
            if (value >= std::numeric_limits<int>::min() &&
                value <= std::numeric_limits<int>::max()) {
                return static_cast<int>(value);
            }
        }
        throw BadDocument{std::string("number out of range in \"") + key + "\""};
    }
    if (it->is_number_float()) {
        double value = it->get<double>();
        if (value == static_cast<double>(static_cast<int64_t>(value)) &&
            value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
            return static_cast<int>(value);
        }
        throw BadDocument{std::string("not a whole number in range in \"") + key + "\""};
    }
    throw BadDocument{std::string("\"") + key + "\" is not a number"};
}

std::string ReadString(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return "";
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number_integer()) {
        return it->is_number_unsigned() ? std::to_string(it->get<uint64_t>())
                                        : std::to_string(it->get<int64_t>());
    }
    if (it->is_number_float()) {
        return it->dump();
    }
    throw BadDocument{std::string("\"") + key + "\" is not a string"};
}

const json& ArrayAt(const json& root, size_t index) {
    const json& element = root.at(index);
    if (!element.is_array()) {
        throw BadDocument{"the story document's lists are not arrays"};
    }
    return element;
}

}  // namespace

std::optional<StoryDocument> ParseStoryDocument(const std::string& text) {
    json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        KLog::Error(kTag, "story.json is not JSON");
        return std::nullopt;
    }
    try {
        if (!root.is_array() || root.empty()) {
            throw BadDocument{"the root is not a non-empty array"};
        }
        StoryDocument document;
        for (const json& item : ArrayAt(root, 0)) {
            if (!item.is_object()) {
                throw BadDocument{"a section is not an object"};
            }
            if (!item.contains("rootNodes")) {
                throw BadDocument{"section " + ReadString(item, "id") + " has no \"rootNodes\""};
            }
            StorySection::Info info;
            info.Id = ReadString(item, "id");
            info.SceneType = ReadInt(item, "sceneType");
            info.Category = ReadInt(item, "category");
            info.RootNodeIds = SplitIds(ReadString(item, "rootNodes"));
            info.SelectMode = ReadInt(item, "selectMode");
            document.sections.push_back(std::move(info));
        }
        for (const json& item : ArrayAt(root, root.size() - 1)) {
            if (!item.is_object()) {
                throw BadDocument{"a node is not an object"};
            }
            StoryDocument::Node node;
            node.type = ReadInt(item, "type");
            node.sectionId = ReadString(item, "sectionId");
            node.id = ReadString(item, "id");
            node.word = ReadString(item, "word");
            node.children = SplitIds(ReadString(item, "children"));
            node.selectMode = ReadInt(item, "selectMode");
            node.eventState = ReadInt(item, "eventState");
            node.action = ReadString(item, "action");
            node.motion = ReadInt(item, "motion");
            node.botMotion = ReadInt(item, "botMotion");
            node.score = ReadInt(item, "score");
            node.sound = ReadString(item, "sound");
            document.nodes.push_back(std::move(node));
        }
        return document;
    } catch (const BadDocument& bad) {
        KLog::Error(kTag, "story.json refused: {0}", bad.why);
    } catch (const std::exception& error) {
        KLog::Error(kTag, "story.json refused: {0}", error.what());
    }
    return std::nullopt;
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
    std::map<std::string, PlotNodePtr> nodes;
    std::map<std::string, StorySectionPtr> sections;
    std::vector<StorySectionPtr> sectionList;
    for (auto& info : document->sections) {
        std::string id = info.Id;
        auto section = std::make_shared<StorySection>(std::move(info), self);
        sections[id] = section;
        sectionList.push_back(section);
    }
    size_t done = 0;
    for (const auto& record : document->nodes) {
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
                response->SoundName = record.sound;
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
        node->Word = record.word;
        node->ChildrenIds = record.children;
        node->SelectMode = record.selectMode;
        node->EventState = record.eventState;
        node->Action = record.action;
        node->Motion = record.motion;
        node->BotMotion = record.botMotion;
        nodes[record.id] = node;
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
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour;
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
