#include "story/story_master.h"

#include <mutex>

#include "app/chat_button.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "numerical/numerical_manager.h"
#include "platform/klog.h"
#include "storage/prefs.h"
#include "story/chat_options.h"
#include "story/story_config.h"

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

}  // namespace

StoryMaster& StoryMaster::Get() {
    if (auto* master = Instance().get()) {
        return *master;
    }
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

void StoryMaster::ResetForTests() {
    std::lock_guard lock(Lock());
    Instance() = nullptr;
}

void StoryMaster::Awake() {
    _mainStory = ObtainStory(false);
    _triggerStory = ObtainStory(true);
    _extraStory = StoryConfig::GetExtraStory();
    if (_extraStory) {
        _extraStory->SetJsonParseFinished([this] { InitExtraStory(); });
    }
}

void StoryMaster::OnEnable() {
    if (!_subscribed) {
        _subscribed = true;
        auto& numerical = NumericalManager::GetInstance();
        numerical.RegisterLevelSubscriber(OnLevelChanged(this, &StoryMaster::OnBotLevelUpgrade));
        numerical.RegisterExpSubscriber(oru::OnExpChanged(this, &StoryMaster::OnExpChanged));
        MainSection();
    }
}

void StoryMaster::OnDestroy() {
    if (_subscribed) {
        auto& numerical = NumericalManager::GetInstance();
        numerical.UnregisterLevelSubscriber(OnLevelChanged(this, &StoryMaster::OnBotLevelUpgrade));
        numerical.UnregisterExpSubscriber(oru::OnExpChanged(this, &StoryMaster::OnExpChanged));
        _subscribed = false;
    }
    // Sections still point at this master; nothing may call it any more.
    auto stories = _obtainedStories;
    stories.insert(stories.end(), {_mainStory, _triggerStory, _extraStory});
    for (const auto& story : stories) {
        if (!story) {
            continue;
        }
        story->SetJsonParseFinished(nullptr);
        for (const auto& section : story->Sections(false)) {
            if (section->Callback() == this) {
                section->SetCallback(nullptr);
            }
        }
    }
    ClearStorySceneCache();
    StoryConfig::Destroy();
    if (Instance().get() == this) {
        Instance() = nullptr;
    }
}

std::shared_ptr<StoryContainer> StoryMaster::ObtainStory(bool isTrigger) {
    auto container = isTrigger ? StoryConfig::GetTriggerStory() : StoryConfig::GetStory();
    if (!container) {
        return nullptr;
    }
    if (!isTrigger && std::find(_obtainedStories.begin(), _obtainedStories.end(), container) ==
                          _obtainedStories.end()) {
        _obtainedStories.push_back(container);
    }
    StoryContainer* raw = container.get();
    container->SetJsonParseFinished([this, raw] {
        InitStory(*raw);
        if (auto section = MainSection()) {
            section->Start(0);
        }
    });
    return container;
}

void StoryMaster::InitStory(StoryContainer& container) {
    for (const auto& section : container.Sections(false)) {
        section->SetCallback(this);
    }
}

void StoryMaster::InitExtraStory() {
    if (_extraStory) {
        InitStory(*_extraStory);
    }
}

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

StorySectionPtr StoryMaster::MainSection() {
    if (!_mainSection) {
        _mainSection = StoryContainer::GetMainSection(_mainStory.get());
    }
    return _mainSection;
}

void StoryMaster::StartMainSection() {
    if (auto section = MainSection()) {
        section->Start(0);
    }
}

void StoryMaster::OnClickChatButton() {
    StoryServices::Get().report("vela_cn_mainpage", {{"click", ClickChatButton}});
    if (PrefsUtils::IsFrozen()) {
        return;
    }
    auto topics = StoryContainer::GetTriggerSections(
        _triggerStory.get(), StoryContainer::TriggerCategoryOfHour(StoryContainer::CurrentHour()));
    if (topics.empty()) {
        return;
    }
    std::vector<std::string> labels;
    for (const auto& topic : topics) {
        topic->Reset();
        auto root = topic->GetRootNode(0);
        labels.push_back(root ? root->Word : std::string());
    }
    _currentTriggerSections = topics;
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

void StoryMaster::OnOptionItemClicked(int index) {
    if (_currentTriggerSections.empty() || index < 0 ||
        static_cast<size_t>(index) >= _currentTriggerSections.size()) {
        return;
    }
    ReportTopics(1, index);
    auto root = _currentTriggerSections[static_cast<size_t>(index)]->GetRootNode(0);
    if (!root || root->Next(0).empty()) {
        ChatOptionWindow::Get().Dismiss();
    }
}

void StoryMaster::ReportTopics(int click, int index) {
    if (_currentTriggerSections.empty()) {
        StoryServices::Get().report("vela_cn_chat", StoryScene::ChatReportRow(click, nullptr, 0));
        return;
    }
    const auto& first = _currentTriggerSections.front();
    const auto& topic = _currentTriggerSections[static_cast<size_t>(index)];
    // The topic's section id goes in both id fields; the rest follows the
    // first offered topic, as for a node.
    auto root = first->GetRootNode(0);
    nlohmann::json row =
        StoryScene::ChatReportRow(click, root, NumericalManager::GetInstance().GetLevel());
    const int64_t id = StoryScene::IdNumber(topic->SectionInfo.Id);
    row["node_id"] = id;
    row["section_id"] = id;
    if (!root) {
        row["para_type"] = 1;
    }
    StoryServices::Get().report("vela_cn_chat", row);
}

void StoryMaster::OnBotLevelUpgrade(int level) {
    KLog::Info(kTag, "Pim reached level {0}", level);
    if (level < 8) {
        auto upgrade = _mainStory
                           ? _mainStory->GetSpecialSection(StorySection::CATEGORY_MAIN_UPGRADE)
                           : nullptr;
        if (upgrade) {
            _mainSection = upgrade;
            upgrade->Start(0);
        }
        return;
    }
    _mainStory = ObtainStory(false);
}

void StoryMaster::OnExpChanged(int diffExp) {
    int total = NumericalManager::GetInstance().GetExperience();
    KLog::Debug(kTag, "experience {0} (+{1})", total, diffExp);
    if (auto trigger = ExpTrigger::GetExpTrigger(total)) {
        trigger->OnTriggered(&gameObject(), total);
    }
}

void StoryMaster::OnStorySectionStart(StorySection&) {}

void StoryMaster::OnNodeUpdated(StorySection& section, const PlotNodePtr& node) {
    if (auto* scene = GetStoryScene(section.SectionInfo.SceneType)) {
        scene->OnNodeUpdated(node);
    }
}

void StoryMaster::OnNodeUpdated(StorySection& section, const std::vector<PlotNodePtr>& nodes) {
    if (auto* scene = GetStoryScene(section.SectionInfo.SceneType)) {
        scene->OnNodeUpdated(nodes);
    }
}

void StoryMaster::OnStorySectionEnd(StorySection& section) {
    const int sceneType = section.SectionInfo.SceneType;
    const int category = section.SectionInfo.Category;
    KLog::Debug(kTag, "section {0} ended", section.SectionInfo.Id);
    if (sceneType == StorySection::SCENE_TYPE_MAIN) {
        if (category == StorySection::CATEGORY_MAIN_UPGRADE) {
            _mainStory = ObtainStory(false);
            _mainSection = nullptr;
            return;
        }
        if (_mainSection &&
            _mainSection->SectionInfo.Category != StorySection::CATEGORY_MAIN_UPGRADE) {
            _mainSection = nullptr;
        }
        StartMainSection();
        return;
    }
    if (sceneType == StorySection::SCENE_TYPE_GUIDE ||
        sceneType == StorySection::SCENE_TYPE_TRIGGER ||
        sceneType == StorySection::SCENE_TYPE_EXTRA) {
        _mainStory = ObtainStory(false);
        _mainSection = nullptr;
        StartMainSection();
    }
}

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
    auto* made = scene.get();
    _storyScenes.emplace(sceneType, std::move(scene));
    return made;
}

void StoryMaster::ClearStorySceneCache() {
    _storyScenes.clear();
}

}  // namespace oru
