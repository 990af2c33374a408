/*
 * Connects the main screen to the story and runs the guide steps that take place on it. Start
 * finds the canvas, chat button and model, then InitStoryMaster subscribes to story events and
 * hands those objects to StoryMaster. A main-scene guide event comes in through OnReceived and is
 * sent to a handler by its integer "guide" value. The memory guide runs a chain of two chat
 * messages that ends in FinishGuide, while the other guides move the story on through
 * StoryMaster's Next with the event's node. The high five and the caller-show preview share
 * _guideView for the view on display.
 */
#include "story/main_scene_story_controller.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "app/chat_button.h"
#include "app/core/page.h"
#include "engine/audio.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "models/audio_manager.h"
#include "models/model_animation.h"
#include "numerical/numerical_manager.h"
#include "platform/klog.h"
#include "storage/prefs.h"
#include "story/chat_message.h"
#include "story/story_master.h"
#include "story/story_scene.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"MainSceneStoryController"};
// Counted from the start of the happy animation; the model then stays paused until the tap on the
// hand resumes it.
constexpr float kHighFivePauseSeconds = 0.5f;

}  // namespace

// The lookups must come before InitStoryMaster, which passes the found objects on. While the guide
// is unfinished the three buttons are not shown here; the steps of the memory guide reveal them
// instead.
void MainSceneStoryController::Start() {
    _foregroundCanvas = engine::FindObject(ForegroundCanvas);
    if (auto* canvas = _foregroundCanvas.get()) {
        _btnChat = canvas->Find(ChatButton);
    }
    _humanModel = engine::FindObject(ModelOru);
    InitStoryMaster();

    auto& audio = GlobalAudioController::GetInstance();
    audio.PlayDefaultBgm();
    // The first object whose name contains "ChatOptionItemView" decides, so a name with a suffix
    // after it matches too. The filter captures nothing and so does not depend on this controller
    // staying alive.
    audio.SetUiClickSoundFilter([](const std::vector<engine::GameObject*>& objects) {
        for (auto* object : objects) {
            if (object != nullptr && !object->Name().empty() &&
                object->Name().find("ChatOptionItemView") != std::string::npos) {
                return std::pair<bool, std::string>{true, ChatItemClickSound};
            }
        }
        return std::pair<bool, std::string>{false, std::string()};
    });

    if (PrefsUtils::IsGuideFinished()) {
        ShowChild(MemoryButton);
        ShowChild(ChatButton);
        ShowChild(ClothesEntrance);
    }
}

void MainSceneStoryController::InitStoryMaster() {
    StoryEventManager::GetInstance().Scribe(this);
    // Lets OnDestroy unsubscribe only a controller that got as far as subscribing.
    _subscribed = true;
    engine::AudioSource* voice = nullptr;
    if (auto* target = engine::FindObject(MothAudioSourceTarget)) {
        voice = target->GetComponent<engine::AudioSource>();
    }
    // The voice stays null when the target object or its AudioSource is not found.
    StoryMaster::Get().Initialize(_btnChat.get(), voice, _humanModel.get(), _foregroundCanvas.get(),
                                  engine::FindObject(RobotModelRoot));
    using A = StoryEventConstants::Action;
    StoryEventManager::GetInstance().ObtainDelayEvents(
        {A::ActionAlarmGuide, A::ActionClothesGuide, A::ActionMemoryGuide, A::ActionCallerShowGuide,
         A::ActionToolBoxGuide, A::ActionRemindGuide});
}

void MainSceneStoryController::OnDestroy() {
    if (_subscribed) {
        StoryEventManager::GetInstance().UnScribe(this);
        _subscribed = false;
    }
    GlobalAudioController::GetInstance().StopBgm();
}

// A missing canvas or child is skipped silently, so callers need no check of their own.
void MainSceneStoryController::ShowChild(const char* name) {
    if (auto* canvas = _foregroundCanvas.get()) {
        if (auto* child = canvas->Find(name)) {
            child->SetActive(true);
        }
    }
}

void MainSceneStoryController::OnReceived(const std::string& action, const std::any& args) {
    OnReceivedNewParams(action, args);
}

void MainSceneStoryController::OnReceivedNewParams(const std::string& action,
                                                   const std::any& args) {
    if (action != StoryEventConstants::Action::ActionMainSceneGuide) {
        return;
    }
    // The pointer form of any_cast gives null instead of throwing when the args are empty or hold
    // another type.
    const auto* guideArgs = std::any_cast<MainSceneGuideArgs>(&args);
    if (guideArgs == nullptr) {
        KLog::Error(kTag, "a main-scene guide came without its parameters");
        return;
    }
    auto it = guideArgs->params.find("guide");
    // A text or fractional value is not an integer here, so the event is dropped before the switch
    // reads it.
    if (it == guideArgs->params.end() || !it->second.is_number_integer()) {
        return;
    }
    const PlotNodePtr node = guideArgs->node;
    using G = StoryEventConstants::GuideType::MainGuide;
    switch (it->second.get<int>()) {
        case G::MemoryGuide:
            OnMemoryGuide(node);
            break;
        case G::FeedingGuide:
            // This guide shows nothing from here, so the story moves on at once.
            if (node) {
                StoryMaster::Get().Next(node, 0);
            }
            break;
        case G::FillUserInfoGuide:
            OnFillUserInfoGuide(node);
            break;
        case G::HighFiveGuide:
            OnHighFiveGuide(node);
            break;
        case G::CallerShowGuide:
            OnCallerShowGuide(node);
            break;
        default:
            break;
    }
}

// Starts the chain: this message leads to ChatMessageGuide, and that one to FinishGuide. The node
// goes unused because no step of the chain calls Next.
void MainSceneStoryController::OnMemoryGuide(const PlotNodePtr&) {
    ShowChild(ClothesEntrance);
    StoryServices::Get().collectChip();
    auto* canvas = _foregroundCanvas.get();
    auto next = [this] { ChatMessageGuide(); };
    ChatMessageView::Show(
        canvas, "经过和" + PrefsUtils::GetUserName() + "交谈，我想起了一些回忆，点击可以查看更多哦",
        next, next, true);
    ShowChild(MemoryButton);
    StoryServices::Get().report(vela_guide_flow::TABLE_NAME,
                                {{"guide_type", GuideTypeMemory}, {"value", ValueShow}});
}

// The guide state set on the chat button here lasts until FinishGuide clears it.
void MainSceneStoryController::ChatMessageGuide() {
    auto finish = [this] { FinishGuide(); };
    ChatMessageView::Show(_foregroundCanvas.get(), "以后有什么话要跟我说可以点击这里", finish,
                          finish);
    ShowChild(ChatButton);
    if (auto* button = _btnChat.get()) {
        if (auto* controller = button->GetComponent<ChatButtonController>()) {
            controller->SetGuideState(true);
        }
    }
    StoryServices::Get().report(vela_guide_flow::TABLE_NAME,
                                {{"guide_type", GuideTypeChat}, {"value", ValueShow}});
}

void MainSceneStoryController::FinishGuide() {
    if (auto* button = _btnChat.get()) {
        if (auto* controller = button->GetComponent<ChatButtonController>()) {
            controller->SetGuideState(false);
        }
    }
    ChatMessageView::Dismiss();
    // Start reads this flag, so the next time the scene starts the three buttons are shown right
    // away.
    PrefsUtils::SetGuideFinished(true);
    auto& numerical = NumericalManager::GetInstance();
    // Whatever the store holds, the step that lands on the guide's end is
    // worked out without wrapping.
    const int64_t step = static_cast<int64_t>(GuideEndExperience) - numerical.GetExperience();
    // A stored experience of 250 gives a step of 350, and 900 gives -300, so the step can also
    // lower the value.
    numerical.AddExperience(static_cast<int>(std::clamp<int64_t>(
        step, std::numeric_limits<int>::min(), std::numeric_limits<int>::max())));
    PrefsUtils::SetNeedShowToolboxGuide(false);
}

void MainSceneStoryController::OnFillUserInfoGuide(const PlotNodePtr& node) {
    PageParams params;
    params["is_from_main"] = true;
    // The callback captures the node by value and not the controller, so it never touches this
    // object. Only TypeSaveDefault (1) counts as Cancel; any other value, such as TypeSaveInfo
    // (2), counts as Finished.
    params["on_finish_callback"] = PageCallbacks::Put([node](int type) {
        if (!node) {
            return;
        }
        StoryMaster::Get().Next(node,
                                type == TypeSaveDefault
                                    ? StoryEventConstants::EventState::FillUserInfoGuide::Cancel
                                    : StoryEventConstants::EventState::FillUserInfoGuide::Finished);
    });
    PageManager::GetInstance().OpenPage("PersonalInfo", params);
}

// Runs beside the guide, so the view appears without waiting for the pause. The model is fetched
// after the wait, not held as a raw pointer across it.
engine::Task MainSceneStoryController::PauseHumanLater() {
    co_await engine::WaitSeconds(kHighFivePauseSeconds);
    ModelAnimationUtils::PauseAnimation(_humanModel.get(), 0);
}

void MainSceneStoryController::OnHighFiveGuide(const PlotNodePtr& node) {
    ChatMessageView::Dismiss();
    ModelAnimationUtils::Play(_humanModel.get(), AnimationIds::Oru::Happy);
    engine::StartStep(this, PauseHumanLater());
    auto view = engine::InstantiateResource(HighFiveGuidePrefab, _foregroundCanvas.get());
    if (!view) {
        KLog::Error(kTag, "no high-five view: {0}", view.error().message);
        return;
    }
    _guideView = view.value();
    engine::GameObject* hand = view.value()->Find("GuideHighFive");
    // Only the hand takes the tap, not the whole view.
    engine::OnTap(hand, [this, node] {
        if (auto* shown = _guideView.get()) {
            engine::GameObject::Destroy(shown);
        }
        // Cleared before Next runs, so a view that the following step stores in _guideView is left
        // alone.
        _guideView = nullptr;
        ModelAnimationUtils::ResumeAnimation(_humanModel.get(), 0);
        if (node) {
            StoryMaster::Get().Next(node, 0);
        }
    });
}

// Here the whole preview is the tap target. The chat message is dismissed even when the preview
// cannot be created.
void MainSceneStoryController::OnCallerShowGuide(const PlotNodePtr& node) {
    auto view = engine::InstantiateResource(CallerShowPreviewPrefab, _foregroundCanvas.get());
    ChatMessageView::Dismiss();
    if (!view) {
        KLog::Error(kTag, "no caller-show preview: {0}", view.error().message);
        return;
    }
    _guideView = view.value();
    engine::OnTap(view.value(), [this, node] {
        if (node) {
            StoryMaster::Get().Next(node, 0);
        }
        if (auto* shown = _guideView.get()) {
            engine::GameObject::Destroy(shown);
        }
        _guideView = nullptr;
    });
}

}  // namespace oru
