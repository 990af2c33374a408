/*
 * Chooses which story section plays and connects the loaded stories with the scenes that show
 * them. Awake obtains the main, trigger and extra stories; when the main or trigger story finishes
 * loading, its callback starts the main section. Each story's data has one StoryRun, kept in
 * _runs, which walks its nodes and reports back to this master as its listener. The master passes
 * those nodes to the scene for the section's scene type, and the end of a section leads to the
 * next main section. Level, experience, freeze and chat button events enter through the handlers,
 * and OnDestroy detaches the callbacks before the scenes go.
 */
#include "story/story_master.h"

#include <mutex>

#include "app/chat_button.h"
#include "engine/engine.h"
#include "engine/random_seeds.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "numerical/frozen_manager.h"
#include "numerical/numerical_manager.h"
#include "platform/klog.h"
#include "storage/prefs.h"
#include "story/chat_options.h"
#include "story/story_config.h"
#include "story/story_selection.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"StoryMaster"};

std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

engine::Ref<StoryMaster>& Instance() {
    static engine::Ref<StoryMaster> instance;
    return instance;
}

std::optional<uint32_t>& SeedForTests() {
    static std::optional<uint32_t> seed;
    return seed;
}

}  // namespace

StoryMaster& StoryMaster::Get() {
    if (auto* master = Instance().get()) {
        return *master;
    }
    // Looked up again under the lock, since another caller may have made the master between the
    // first look and this point.
    std::lock_guard lock(Lock());
    if (auto* master = Instance().get()) {
        return *master;
    }
    engine::GameObject* object = engine::GameObject::Create(InstanceObjName);
    engine::GameObject::DontDestroyOnLoad(object);
    auto* master = object->AddComponent<StoryMaster>();
    Instance() = master;
    return *master;
}

bool StoryMaster::Exists() {
    return Instance().get() != nullptr;
}

// Only forgets the reference; the object itself is not destroyed here.
void StoryMaster::ResetForTests() {
    std::lock_guard lock(Lock());
    Instance() = nullptr;
}

// Read once, in Awake, so it has to be set before the master is created. Without a value the seed
// comes from RandomSeeds.
void StoryMaster::SetSeedForTests(std::optional<uint32_t> seed) {
    SeedForTests() = seed;
}

void StoryMaster::Awake() {
    // Seeded before the stories are obtained, because RunFor draws a number from this generator
    // for each run it makes.
    _random.seed(SeedForTests() ? *SeedForTests() : engine::RandomSeeds::Next());
    _mainStory = ObtainStory(false);
    _triggerStory = ObtainStory(true);
    _extraStory = StoryConfig::GetExtraStory();
    if (_extraStory) {
        // Unlike the callback set in ObtainStory, this one only prepares the run. Sections of the
        // extra story are started on request, for example by an experience trigger.
        _extraStory->SetJsonParseFinished(
            [this](const engine::ErrorOr<void>&) { InitExtraStory(); });
    }
}

void StoryMaster::OnEnable() {
    // Being enabled again must not register the handlers a second time; OnDestroy clears the flag.
    if (!_subscribed) {
        _subscribed = true;
        auto& numerical = NumericalManager::GetInstance();
        numerical.RegisterLevelSubscriber(OnLevelChanged(this, &StoryMaster::OnBotLevelUpgrade));
        numerical.RegisterExpSubscriber(oru::OnExpChanged(this, &StoryMaster::OnExpChanged));
        FrozenManager::GetInstance().RegisterFrozenFinish(
            oru::OnFrozenFinish(this, &StoryMaster::OnFrozenFinished));
        MainSection();
    }
}

// Undoes OnEnable with the same object and method pairs, then cuts the story and run callbacks
// that hold this master's address. The scenes were built with a reference to this master, so they
// are cleared here too.
void StoryMaster::OnDestroy() {
    if (_subscribed) {
        auto& numerical = NumericalManager::GetInstance();
        numerical.UnregisterLevelSubscriber(OnLevelChanged(this, &StoryMaster::OnBotLevelUpgrade));
        numerical.UnregisterExpSubscriber(oru::OnExpChanged(this, &StoryMaster::OnExpChanged));
        FrozenManager::GetInstance().UnRegisterFrozenFinish(
            oru::OnFrozenFinish(this, &StoryMaster::OnFrozenFinished));
        _subscribed = false;
    }
    // Loads still under way would call this master; nothing may any more.
    auto stories = _obtainedStories;
    stories.insert(stories.end(), {_mainStory, _triggerStory, _extraStory});
    for (const auto& story : stories) {
        if (story) {
            story->SetJsonParseFinished(nullptr);
        }
    }
    for (auto& [story, run] : _runs) {
        run->SetListener(nullptr);
    }
    ClearStorySceneCache();
    StoryConfig::Destroy();
    // After ResetForTests a newer master may be registered; the end of an older one must not clear
    // it.
    if (Instance().get() == this) {
        Instance() = nullptr;
    }
}

std::shared_ptr<StoryContainer> StoryMaster::ObtainStory(bool isTrigger) {
    auto container = isTrigger ? StoryConfig::GetTriggerStory() : StoryConfig::GetStory();
    if (!container) {
        return nullptr;
    }
    // _mainStory is replaced over time, so earlier main containers are remembered here, once each.
    // OnDestroy needs them to clear their callbacks, and PackageOf to find the container of a node
    // from an earlier main story.
    if (!isTrigger && std::find(_obtainedStories.begin(), _obtainedStories.end(), container) ==
                          _obtainedStories.end()) {
        _obtainedStories.push_back(container);
    }
    // The callback is stored in the container itself, so capturing the shared pointer would make
    // the container keep itself alive.
    StoryContainer* raw = container.get();
    container->SetJsonParseFinished([this, raw](const engine::ErrorOr<void>& loaded) {
        if (!loaded) {
            // Empty for good: no section is chosen from it.
            KLog::Warning(kTag, "story {0} did not load", raw->Path());
        }
        InitStory(*raw);
        StartMainSection();
    });
    return container;
}

void StoryMaster::InitStory(StoryContainer& container) {
    RunFor(*container.Data());
}

// Gives the one run of a story, made on first use and keyed by the address of its data, so later
// calls go on with the same walk and the same random generator. The data must be owned by a
// shared_ptr, or shared_from_this() throws. The reference stays good when _runs grows, as the map
// holds pointers.
StoryRun& StoryMaster::RunFor(const StoryData& story) {
    auto& run = _runs[&story];
    if (!run) {
        run = std::make_unique<StoryRun>(story.shared_from_this(), _random(), this);
    }
    return *run;
}

// Null for a node that belongs to no section; callers have to check.
StoryRun* StoryMaster::RunOf(const PlotNode& node) {
    return node.Section() ? &RunOf(*node.Section()) : nullptr;
}

StoryRun& StoryMaster::RunOf(const StorySection& section) {
    return RunFor(section.Story());
}

std::vector<PlotNodePtr> StoryMaster::Next(const PlotNodePtr& node, int eventState) {
    if (!node) {
        return {};
    }
    if (StoryRun* run = RunOf(*node)) {
        return run->Next(*node, eventState);
    }
    // A node outside every section has no walk to go on with.
    return {};
}

void StoryMaster::Start(const StorySectionPtr& section, int eventState) {
    if (section) {
        RunOf(*section).Start(*section, eventState);
    }
}

PlotNodePtr StoryMaster::RootNode(const StorySectionPtr& section, int eventState) {
    return section ? RunOf(*section).GetRootNode(*section, eventState) : nullptr;
}

// The pick uses the story's own generator, so it follows from the master's seed. Null without a
// container, which covers a story that could not be obtained.
StorySectionPtr StoryMaster::SpecialSection(const StoryContainer* container, int category) {
    if (!container) {
        return nullptr;
    }
    const StoryData& story = *container->Data();
    return StorySelection::GetSpecialSection(&story, category, RunFor(story).Random());
}

// Cleared in every run first, so that at most one run holds a guide node and GuideNode() can
// return the first it finds. A null node, or one outside every section, leaves none set.
void StoryMaster::SetGuideNode(const PlotNodePtr& node) {
    for (auto& [story, run] : _runs) {
        run->SetGuideNode(nullptr);
    }
    if (node) {
        if (StoryRun* run = RunOf(*node)) {
            run->SetGuideNode(node);
        }
    }
}

PlotNodePtr StoryMaster::GuideNode() const {
    for (const auto& [story, run] : _runs) {
        if (run->GuideNode()) {
            return run->GuideNode();
        }
    }
    return nullptr;
}

// Matches by the address of the story data, in the earlier main containers as well as the three
// current ones. Null when no known container holds the node's story.
const StoryContainer* StoryMaster::PackageOf(const PlotNode& node) const {
    if (!node.Section()) {
        return nullptr;
    }
    const StoryData* story = &node.Section()->Story();
    auto stories = _obtainedStories;
    stories.insert(stories.end(), {_mainStory, _triggerStory, _extraStory});
    for (const auto& container : stories) {
        if (container && container->Data().get() == story) {
            return container.get();
        }
    }
    return nullptr;
}

void StoryMaster::InitExtraStory() {
    if (_extraStory) {
        InitStory(*_extraStory);
    }
}

// Can be called again with new scene objects. The click listener is added only when the button
// differs from the last one listened to, otherwise one click would open the topics twice. Scenes
// already made are initialised again after the new objects are stored; later ones get their Init
// in GetStoryScene.
void StoryMaster::Initialize(engine::GameObject* chatButtonArg, engine::AudioSource* audioSourceArg,
                             engine::GameObject* humanObjArg,
                             engine::GameObject* foregroundCanvasTransformArg,
                             engine::GameObject* pimModel) {
    _chatButton = chatButtonArg;
    if (chatButtonArg != nullptr && _listenedChatButton.get() != chatButtonArg) {
        if (auto* button = chatButtonArg->GetComponent<engine::Button>()) {
            button->AddListener([this] { OnClickChatButton(); });
            _listenedChatButton = chatButtonArg;
        }
    }
    _voicePlayer = audioSourceArg;
    _modelHuman = humanObjArg;
    _foreground = foregroundCanvasTransformArg;
    _modelPim = pimModel;
    for (auto& [type, scene] : _storyScenes) {
        scene->Init();
    }
}

// The choice is kept until _mainSection is set to null, so repeated calls agree even when the hour
// changes. A pick that finds nothing is not kept, and the next call tries again.
StorySectionPtr StoryMaster::MainSection() {
    if (!_mainSection && _mainStory) {
        const StoryData& story = *_mainStory->Data();
        _mainSection = StorySelection::GetMainSection(&story, StorySelection::CurrentHour(),
                                                      RunFor(story).Random());
    }
    return _mainSection;
}

void StoryMaster::StartMainSection() {
    Start(MainSection(), 0);
}

void StoryMaster::OnFrozenFinished() {
    for (auto& [type, scene] : _storyScenes) {
        scene->OnFrozenFinished();
    }
}

void StoryMaster::OnClickChatButton() {
    // Reported before the frozen check, so a click counts even when no topics are offered.
    StoryServices::Get().report(vela_cn_mainpage::TABLE_NAME, {{"click", ClickChatButton}});
    if (PrefsUtils::IsFrozen()) {
        return;
    }
    if (!_triggerStory) {
        return;
    }
    const StoryData& story = *_triggerStory->Data();
    StoryRun& run = RunFor(story);
    auto topics = StorySelection::GetTriggerSections(
        &story, StorySelection::TriggerCategoryOfHour(StorySelection::CurrentHour()), run.Random());
    if (topics.empty()) {
        return;
    }
    // Both lists follow the order of `topics`, because the window answers with a position. A topic
    // without a root keeps its place with an empty label: if the second of three has none, index 2
    // still means the third.
    std::vector<std::string> labels;
    std::vector<PlotNodePtr> roots;
    for (const auto& topic : topics) {
        // Reset before the root is looked up, so each topic is offered from its beginning.
        run.Reset(*topic);
        auto root = run.GetRootNode(*topic, 0);
        labels.push_back(root ? root->Word : std::string());
        roots.push_back(root);
    }
    // Oru's replies decode while the user picks a topic.
    _voices.PrepareAround(roots);
    // Stored before the window is shown, since its callbacks find the topics here.
    _currentTriggerSections = topics;
    // The callback runs later, when the button may be gone, so it keeps a reference and asks it
    // again instead of using a raw pointer.
    engine::Ref<engine::GameObject> chatButton = _chatButton;
    ChatOptionWindow::Get().Show(
        _foreground.get(), labels, _chatButton.get(),
        [this](int index) { OnOptionItemClicked(index); }, nullptr, nullptr, nullptr,
        [this, chatButton] {
            if (auto* button = chatButton.get()) {
                if (auto* controller = button->GetComponent<ChatButtonController>()) {
                    controller->RotateOrRollBack();
                }
            }
            ChatOptionWindow::Get().Dismiss();
            ReportTopics(2, 0);
        });
}

// An index outside the offered topics is ignored; the sign is checked before the cast, which would
// turn -1 into a huge number. The root's words were the label just picked, so the walk moves on
// with Next. When nothing follows, the window is dismissed here.
void StoryMaster::OnOptionItemClicked(int index) {
    if (_currentTriggerSections.empty() || index < 0 ||
        static_cast<size_t>(index) >= _currentTriggerSections.size()) {
        return;
    }
    ReportTopics(1, index);
    auto root = RootNode(_currentTriggerSections[static_cast<size_t>(index)], 0);
    if (!root || Next(root, 0).empty()) {
        ChatOptionWindow::Get().Dismiss();
    }
}

// `click` is 1 for a picked topic and 2 from the window's last callback. `index` must lie within
// the offered topics unless there are none; OnOptionItemClicked checks it first. With index 2, the
// row is built from the first topic's root, then both ids are overwritten with the third topic's.
void StoryMaster::ReportTopics(int click, int index) {
    if (_currentTriggerSections.empty()) {
        StoryServices::Get().report(vela_cn_chat::TABLE_NAME,
                                    StoryScene::ChatReportRow(click, nullptr, 0));
        return;
    }
    const auto& first = _currentTriggerSections.front();
    const auto& topic = _currentTriggerSections[static_cast<size_t>(index)];
    // The topic's section id goes in both id fields; the rest follows the
    // first offered topic, as for a node.
    auto root = RootNode(first, 0);
    nlohmann::json row =
        StoryScene::ChatReportRow(click, root, NumericalManager::GetInstance().GetLevel());
    const int64_t id = StoryScene::IdNumber(topic->SectionInfo.Id);
    row["node_id"] = id;
    row["section_id"] = id;
    if (!root) {
        row["para_type"] = vela_cn_chat::ParaTypeMain;
    }
    StoryServices::Get().report(vela_cn_chat::TABLE_NAME, row);
}

void StoryMaster::OnBotLevelUpgrade(int level) {
    KLog::Info(kTag, "Pim reached level {0}", level);
    // Up to level 7 the upgrade section comes from the current main story, and nothing changes if
    // it has none. From level 8 on, the main story is obtained anew and its load callback starts
    // the main section.
    if (level < 8) {
        auto upgrade = SpecialSection(_mainStory.get(), StorySection::CATEGORY_MAIN_UPGRADE);
        if (upgrade) {
            // Kept as the main section too, so a StartMainSection call from elsewhere starts the
            // upgrade and not another pick.
            _mainSection = upgrade;
            Start(upgrade, 0);
        }
        return;
    }
    _mainStory = ObtainStory(false);
}

// The new total decides, not the gain: 1490 + 10 reaches 1500 and finds a trigger, while 1495 + 10
// passes it and finds none.
void StoryMaster::OnExpChanged(int diffExp) {
    int total = NumericalManager::GetInstance().GetExperience();
    KLog::Debug(kTag, "experience {0} (+{1})", total, diffExp);
    if (auto trigger = ExpTrigger::GetExpTrigger(total)) {
        trigger->OnTriggered(&gameObject(), total);
    }
}

void StoryMaster::OnStorySectionStart(const StorySection&) {}

// The scene type of the section decides who shows the node; for a type without a scene the update
// is dropped.
void StoryMaster::OnNodeUpdated(const StorySection& section, const PlotNodePtr& node) {
    if (auto* scene = GetStoryScene(section.SectionInfo.SceneType)) {
        scene->OnNodeUpdated(node);
    }
}

void StoryMaster::OnNodeUpdated(const StorySection& section,
                                const std::vector<PlotNodePtr>& nodes) {
    if (auto* scene = GetStoryScene(section.SectionInfo.SceneType)) {
        scene->OnNodeUpdated(nodes);
    }
}

void StoryMaster::OnStorySectionEnd(const StorySection& section) {
    const int sceneType = section.SectionInfo.SceneType;
    const int category = section.SectionInfo.Category;
    KLog::Debug(kTag, "section {0} ended", section.SectionInfo.Id);
    if (sceneType == StorySection::SCENE_TYPE_MAIN) {
        if (category == StorySection::CATEGORY_MAIN_UPGRADE) {
            // No start here: the load callback that ObtainStory sets starts the next main section.
            _mainStory = ObtainStory(false);
            _mainSection = nullptr;
            return;
        }
        // An upgrade section may have been set while an ordinary one was still playing. It stays
        // chosen, so the call below starts it; an ordinary choice is dropped to make room for a
        // new pick.
        if (_mainSection &&
            _mainSection->SectionInfo.Category != StorySection::CATEGORY_MAIN_UPGRADE) {
            _mainSection = nullptr;
        }
        StartMainSection();
        return;
    }
    // After a guide, trigger or extra section the main story is obtained again and a new main
    // section picked from it. Other scene types start nothing.
    if (sceneType == StorySection::SCENE_TYPE_GUIDE ||
        sceneType == StorySection::SCENE_TYPE_TRIGGER ||
        sceneType == StorySection::SCENE_TYPE_EXTRA) {
        _mainStory = ObtainStory(false);
        _mainSection = nullptr;
        StartMainSection();
    }
}

// One scene per type, made on first use and kept until ClearStorySceneCache. Null for an unknown
// type, so callers check the result.
StoryScene* StoryMaster::GetStoryScene(int sceneType) {
    auto it = _storyScenes.find(sceneType);
    if (it != _storyScenes.end()) {
        return it->second.get();
    }
    std::unique_ptr<StoryScene> scene;
    switch (sceneType) {
        case StorySection::SCENE_TYPE_GUIDE:
            scene = std::make_unique<GuideStoryScene>(*this);
            break;
        case StorySection::SCENE_TYPE_MAIN:
            scene = std::make_unique<MainStoryScene>(*this);
            break;
        case StorySection::SCENE_TYPE_TRIGGER:
            scene = std::make_unique<TriggerStoryScene>(*this);
            break;
        case StorySection::SCENE_TYPE_EXTRA:
            scene = std::make_unique<ExtraStoryScene>(*this);
            break;
        default:
            KLog::Warning(kTag, "no story scene plays scene type {0}", sceneType);
            return nullptr;
    }
    scene->Init();
    // Taken before the move, which leaves `scene` empty.
    auto* made = scene.get();
    _storyScenes.emplace(sceneType, std::move(scene));
    return made;
}

void StoryMaster::ClearStorySceneCache() {
    _storyScenes.clear();
}

}  // namespace oru
