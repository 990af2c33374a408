/*
 * Runs the caller-show settings page and the video preview, and sends the page's analytics rows.
 * The page keeps no switch state of its own: each tap reads the state from CallerShowConfig,
 * writes the opposite and redraws the sprite, while the take-over switch waits for an answer
 * before it redraws. OnCreate ends with a permission check whose failure leaves the page. In guide
 * mode, both that failure and the back button go through LeaveForMainScene, which sends the
 * guide's result once the main scene is loading or loaded.
 */
#include "toolbox/call_show_script.h"

#include <filesystem>
#include <memory>

#include "app/core/permission_repair.h"
#include "app/core/scene_router.h"
#include "app/core/screen_utils.h"
#include "app/core/toast.h"
#include "app/scene_router.h"
#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "engine/templates.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine/video.h"
#include "platform/klog.h"
#include "platform/permission.h"
#include "story/story_events.h"
#include "toolbox/caller_show_config.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"CallShowScript"};
constexpr const char* kFileScheme = "file://";

CallShowReport::Reporter& CallReporter() {
    // A function-local static exists from the first call on, whatever order other static objects
    // are set up in. It starts out empty, which Report takes to mean that no hook is set.
    static CallShowReport::Reporter reporter;
    return reporter;
}

int SwitchStatus(bool turnedOn) {
    return turnedOn ? CallShowReport::status_on : CallShowReport::status_off;
}

}  // namespace

void CallShowReport::Report(int action, int statusCall, int statusMusic) {
    if (CallReporter()) {
        CallReporter()(
            Table,
            {{"action", action}, {"status_call", statusCall}, {"status_music", statusMusic}});
        return;
    }
    // The table takes one byte for each column, so codes passed to Report have to fit 0 to 255.
    // The hook above gets them as plain ints.
    Rows::DoReport(static_cast<uint8_t>(action), static_cast<uint8_t>(statusCall),
                   static_cast<uint8_t>(statusMusic));
}

void CallShowReport::SetReporter(Reporter reporter) {
    CallReporter() = std::move(reporter);
}

// ---- CallShowScript ----

void CallShowScript::OnCreate() {
    CallShowReport::Report(CallShowReport::action_show, CallShowReport::status_none,
                           CallShowReport::status_none);
    engine::GameObject& root = gameObject();
    engine::Ref<CallShowScript> self(this);
    engine::OnTap(root.Find("Panel/BackButton"), [self] {
        if (self) {
            self->OnClickBack();
        }
    });

    _callerShowSwitch = engine::Ref<engine::GameObject>(root.Find("Panel/CallerShowRow/Switch"));
    ShowSwitch(_callerShowSwitch.get(), CallerShowConfig::GetCallerShowState());
    engine::OnTap(_callerShowSwitch.get(), [self] {
        if (self) {
            self->OnClickCallerShow();
        }
    });

    _voiceSwitch = engine::Ref<engine::GameObject>(root.Find("Panel/VoiceRow/Switch"));
    ShowSwitch(_voiceSwitch.get(), CallerShowConfig::GetCallerShowVoiceState());
    engine::OnTap(_voiceSwitch.get(), [self] {
        if (self) {
            self->OnClickVoice();
        }
    });

    _takeOverSwitch = engine::Ref<engine::GameObject>(root.Find("Panel/TakeOverRow/Switch"));
    if (!CallerShowConfig::IsNeedShowCallTakeOver()) {
        // A phone that cannot take over calls offers no row for it at all.
        if (_takeOverSwitch && _takeOverSwitch->Parent()) {
            // The parent is the whole row, so the caption disappears together with the switch.
            _takeOverSwitch->Parent()->SetActive(false);
        }
    } else {
        ShowTakeOver();
        engine::OnTap(_takeOverSwitch.get(), [self] {
            if (self) {
                self->OnClickTakeOver();
            }
        });
    }

    // This has to be read before CheckPermission, because OnPermissionResult picks its destination
    // by it, and an answer that came at once would otherwise find the default of false.
    _isGuide = GetParam<int>("guide", 0) == 1;
    CheckPermission();
}

void CallShowScript::OnClickCallerShow() {
    // The new state is the opposite of what the component holds now, not of what the sprite shows.
    // From off, wasOn is false, so true is stored, status_on is reported and the sprite becomes
    // toggle_on. The music column gets status_none because this tap says nothing about the sound.
    const bool wasOn = CallerShowConfig::GetCallerShowState();
    CallerShowConfig::SetCallerShowState(!wasOn);
    CallShowReport::Report(CallShowReport::action_function_switch, SwitchStatus(!wasOn),
                           CallShowReport::status_none);
    ShowSwitch(_callerShowSwitch.get(), !wasOn);
}

void CallShowScript::OnClickVoice() {
    const bool wasOn = CallerShowConfig::GetCallerShowVoiceState();
    CallerShowConfig::SetCallerShowVoiceState(!wasOn);
    // Here the call column is the one left at status_none; the new sound state goes in the last
    // column.
    CallShowReport::Report(CallShowReport::action_music_switch, CallShowReport::status_none,
                           SwitchStatus(!wasOn));
    ShowSwitch(_voiceSwitch.get(), !wasOn);
}

void CallShowScript::OnClickTakeOver() {
    const bool wasOn = CallerShowConfig::GetCallTakeOverState();
    engine::Ref<CallShowScript> self(this);
    // The sprite stays as it is until the answer arrives. That may happen on another thread, so
    // the redraw is queued for the main thread, and the Ref is tested there, just before use.
    CallerShowConfig::SetCallTakeOverState(!wasOn, [self](bool) {
        // The answer's own value is not trusted: a refused change answers
        // too, so the switch shows what the component now holds.
        engine::Dispatcher::Instance().QueueOnMainThread([self] {
            if (self) {
                self->ShowTakeOver();
            }
        });
    });
}

void CallShowScript::ShowTakeOver() {
    ShowSwitch(_takeOverSwitch.get(), CallerShowConfig::GetCallTakeOverState());
}

void CallShowScript::ShowSwitch(engine::GameObject* object, bool on) {
    if (object == nullptr) {
        return;
    }
    if (auto* image = object->GetComponent<engine::Image>()) {
        image->sprite = std::string(SWITCH_PREFIX) + (on ? SWITCH_ON : SWITCH_OFF);
    }
}

void CallShowScript::CheckPermission() {
    engine::Ref<CallShowScript> self(this);
    RepairPermission(*this, PermissionScene::SceneCallerShow, [self](int code) {
        if (self) {
            self->OnPermissionResult(code);
        }
    });
}

// Any code but ResultSuccessful closes the page: to the main scene with a Failed result in guide
// mode, otherwise to the toolbox scene.
void CallShowScript::OnPermissionResult(int code) {
    if (code == PermissionManager::ResultSuccessful) {
        Toast::Show(PERMISSION_FIXED_TOAST, true);
        return;
    }
    KLog::Info(kTag, "permission scene {0} not granted ({1}); leaving",
               PermissionScene::SceneCallerShow, code);
    if (_isGuide) {
        LeaveForMainScene(StoryEventConstants::EventState::CallerShowGuide::Failed);
    } else {
        MSceneManager::LoadScene(SceneName::TOOLBOX_SCENE);
    }
}

void CallShowScript::OnClickBack() {
    CallShowReport::Report(CallShowReport::action_back, CallShowReport::status_none,
                           CallShowReport::status_none);
    if (!_isGuide) {
        finish();
        return;
    }
    using State = StoryEventConstants::EventState::CallerShowGuide;
    // The guide's result depends on whether the caller show is on at this moment, however it came
    // to be so. The sound and take-over switches play no part in it.
    LeaveForMainScene(CallerShowConfig::GetCallerShowState() ? State::Successful : State::Failed);
}

void CallShowScript::LeaveForMainScene(int state) {
    // A second tap while the transition gets going would start another.
    if (_leaving) {
        return;
    }
    // Nothing sets this back to false, so a page sends at most one guide result, even when a
    // failed permission and a back tap follow each other.
    _leaving = true;
    // The callback captures the state by value and not the page, so sending the result does not
    // depend on the page still existing.
    TransitionManager::GetInstance().LoadMainScene(Camera(), [state] {
        StoryEventManager::GetInstance().SendMessage(
            StoryEventConstants::Action::ActionCallerShowGuide, state, true);
    });
}

// ---- CallerShowVideoPreviewController ----

void CallerShowVideoPreviewController::Configure(const nlohmann::json& properties) {
    // A template without this property keeps the current path, which is empty at first and stands
    // for the object itself.
    _containerPath = properties.value("container", _containerPath);
}

std::string CallerShowVideoPreviewController::ClipForSource(const std::string& source) {
    std::string path = source;
    if (path.starts_with(kFileScheme)) {
        path.erase(0, std::string_view(kFileScheme).size());
    }
    const auto file = std::filesystem::path(path).lexically_normal();
    const auto assets = engine::Resources::Instance().AssetsDir().lexically_normal();
    const auto relative = file.lexically_relative(assets);
    if (file.is_absolute() && !relative.empty() && *relative.begin() != "..") {
        return relative.generic_string();
    }
    return path;
}

void CallerShowVideoPreviewController::Start() {
    if (auto* player = gameObject().GetComponent<engine::VideoPlayer>()) {
        player->playOnAwake = false;
        player->SetClip(ClipForSource(kFileScheme + CallerShowConfig::GetCallerShowVideoPath()));
        player->SetLooping(true);
        engine::Ref<engine::VideoPlayer> target(player);
        // The handler is set before Prepare, so that even a clip that is ready at once finds it
        // and starts playing.
        player->prepareCompleted([target](engine::VideoPlayer&) {
            if (target) {
                target->Play();
            }
        });
        player->Prepare();
    }

    engine::GameObject* container =
        _containerPath.empty() ? &gameObject() : gameObject().Find(_containerPath);
    if (container == nullptr) {
        KLog::Warning(kTag, "no preview container \"{0}\"", _containerPath);
        return;
    }
    // The resting height must be saved before START_Y overwrites it, as it is the tween's goal;
    // read afterwards, the container would stay at -2560.
    const float layoutY = container->transform.localPosition.y;
    container->transform.localPosition.y = START_Y;
    engine::Ref<engine::GameObject> target(container);
    // Both closures test the Ref, so a container destroyed during the slide is neither read nor
    // written.
    engine::Tweens::To([target] { return target ? target->transform.localPosition.y : 0.0f; },
                       [target](float y) {
                           if (target) {
                               target->transform.localPosition.y = y;
                           }
                       },
                       layoutY, SLIDE_DURATION)
        ->SetTarget(container);
}

void RegisterCallShowComponents() {
    engine::ComponentFactory::Register<CallShowScript>("CallShowScript");
    engine::ComponentFactory::Register<CallerShowVideoPreviewController>(
        "CallerShowVideoPreviewController");
}

}  // namespace oru
