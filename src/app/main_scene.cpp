/*
 * Runs the home screen: Start binds the widgets, subscribes to the growth events and adds the
 * story bridge, and two timed routines then fill in the title and keep the clock going. Stored
 * preferences are the source for the gauge, so events only prompt it to read them again. A full
 * memory opens a shield page that blocks taps, and the end of the gift's animation closes it.
 * OnDestroy takes back the subscriptions made in Start.
 */
#include "app/main_scene.h"

#include <climits>

#include "app/core/page.h"
#include "app/core/resources_mgr.h"
#include "app/core/toast.h"
#include "app/main_scene_utils.h"
#include "app/scene_router.h"
#include "engine/audio.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "engine/scene.h"
#include "engine/templates.h"
#include "net/user_info.h"
#include "numerical/frozen_manager.h"
#include "numerical/frozen_request_utils.h"
#include "numerical/gift_script.h"
#include "numerical/numerical_config.h"
#include "numerical/numerical_manager.h"
#include "numerical/progress_bar_controller.h"
#include "platform/klog.h"
#include "platform/notch_utils.h"
#include "platform/time_utils.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"MainScene"};

// The widgets moved down by the notch.
constexpr const char* kNotchShifted[] = {
    MainScene::TitleContainer, "MainForegroundCanvas/ProgressBar", "MainForegroundCanvas/Gift",
    "MainForegroundCanvas/SandClock", "MainForegroundCanvas/MemoryButton"};

// Looked up anew on each use, so callers must expect null when the scene has no gauge.
ProgressBarController* Gauge() {
    auto* bar = engine::FindObject("MainForegroundCanvas/ProgressBar");
    return bar ? bar->GetComponent<ProgressBarController>() : nullptr;
}

float GaugePercent() {
    // The fill after the last one the count can hold has no threshold either.
    const int fullTimes = PrefsUtils::GetMemoryFullTimes();
    // The threshold is that of the next fill: after 2 fills it is the third one's, and a value of
    // 50 against 200 gives 25. At INT_MAX the addition is left out because it would overflow a
    // signed int.
    const int threshold = NumericalConfig::GetInstance().GetMemoryThreshold(
        fullTimes == INT_MAX ? fullTimes : fullTimes + 1);
    // Both sides are cast first, since an integer division would drop the fraction and give 0 for
    // 50 / 200.
    return static_cast<float>(PrefsUtils::GetMemoryValue()) / static_cast<float>(threshold) *
           100.0f;
}

}  // namespace

engine::GameObject* MainScene::Find(const char* path) const {
    return engine::FindObject(path);
}

void MainScene::Awake() {
    if (PrefsUtils::IsFirstOpenMainScene()) {
        // Clearing the mark here makes the time below that of the first opening, untouched by
        // later ones.
        PrefsUtils::SetFirstOpenMainScene(false);
        PrefsUtils::SetFirstOpenMainSceneTime(TimeUtils::getCurrentTime());
    }
}

void MainScene::Start() {
    // Today's reward-video skips and the goods the user owns, from the app
    // server.
    FrozenRequestUtils::GetVideoLeftTime();
    UserInfo::GetUserProduct();
    // Comes before the subscriptions, so the gauge already shows its stored state when the first
    // event moves it.
    SetUpWidgets();
    auto& numerical = NumericalManager::GetInstance();
    // OnDestroy builds the same pairs of object and method again to unregister them. A
    // subscription added here needs its counterpart there.
    numerical.RegisterMemoryChangeSubscriber(
        oru::OnMemoryChanged(this, &MainScene::OnMemoryChanged));
    numerical.RegisterMemoryFullSubscriber(oru::OnMemoryFull(this, &MainScene::OnMemoryFull));
    FrozenManager::GetInstance().RegisterFrozenFinish(
        oru::OnFrozenFinish(this, &MainScene::OnFrozenFinished));
    _subscribed = true;
    // The conversation: the story bridge joins the scene's root.
    if (auto bridge = engine::ComponentFactory::Make("MainSceneStoryController")) {
        gameObject().AddComponent(std::move(bridge));
    } else {
        KLog::Warning(kTag, "no story bridge is known");
    }
    ReportMainPage(MainPageClick::ClickShow);
    Toast::ShowRecoveryNoticeOnce();
    // What the main scene opens later (the chat's views, the gift's dialog,
    // toasts) is made in the frame it first shows: its pictures are decoded
    // now, on the workers, so that frame only uploads them.
    engine::Resources::Instance().PreloadPicturesNamedIn(LaterTemplates());
}

// The main scene shows one background: the chosen one, or its template's
// own when the chosen picture is missing. The others are not decoded ahead.
engine::Resources::PictureFilter MainScene::PicturesToPreload() {
    auto chosen = BgHelper::PreferredBgPicture();
    if (!chosen) {
        return {};
    }
    // Passes the chosen background and everything that is not a background. With backgrounds A and
    // B, a button picture C and B chosen, B and C pass and A does not. The name is moved into the
    // filter because the filter outlives this call.
    return [chosen = std::move(*chosen)](std::string_view picture) {
        return picture == chosen || !BgHelper::IsBgPicture(picture);
    };
}

std::vector<std::string> MainScene::LaterTemplates() {
    // Add a template here when the scene starts to open a new one after its first frame, so its
    // pictures are decoded ahead too.
    return {"Prefabs/MainScene/MessageBoxContainer",
            "Prefabs/MainScene/ChatOptionChooseListViewContainer",
            "Prefabs/MainScene/ChatOptionItemView",
            "Prefabs/MainScene/HighFiveGuide",
            "Prefabs/MainScene/GiftPanel",
            "Prefabs/Pages/UpgradeAdDialog",
            "Prefabs/Pages/UiShieldLayerDialog",
            "Prefabs/Business/CoolingTimePanel",
            "Prefabs/Common/Toast"};
}

void MainScene::OnDestroy() {
    // An object destroyed before its Start has registered nothing, and then the managers are left
    // alone.
    if (_subscribed) {
        auto& numerical = NumericalManager::GetInstance();
        numerical.UnregisterMemoryChangeSubscriber(
            oru::OnMemoryChanged(this, &MainScene::OnMemoryChanged));
        numerical.UnregisterMemoryFullSubscriber(oru::OnMemoryFull(this, &MainScene::OnMemoryFull));
        FrozenManager::GetInstance().UnRegisterFrozenFinish(
            oru::OnFrozenFinish(this, &MainScene::OnFrozenFinished));
        _subscribed = false;
    }
}

// Meant to run once per scene object: a second run would shift the widgets by the notch again and
// add every listener twice.
void MainScene::SetUpWidgets() {
    // Background: the chosen picture, or the scene's own when it is missing.
    if (auto* bg = Find(Background)) {
        if (auto* image = bg->GetComponent<engine::Image>()) {
            // The picture may arrive after the image is gone, so the callback holds a Ref and
            // tests it.
            engine::Ref<engine::Image> target(image);
            const std::string uri = BgHelper::GetPreferredBgUri();
            ImageLoader::LoadImage<engine::Picture>(
                uri, [target, uri](std::shared_ptr<const engine::Picture> picture) {
                    if (picture && target) {
                        // The sprite is named without the scheme, so a scheme of 6 characters cuts
                        // the first 6 from the uri. When the picture is null the template's own
                        // sprite stays.
                        target->sprite = uri.substr(ImageLoader::Scheme.size());
                    }
                });
        }
    }
    // Notch: the top widgets move down by its height.
    if (const int notch = NotchUtils::GetNotchHeight(); notch > 0) {
        // The day count and the clock sit inside TitleContainer and move with it; listing them as
        // well would shift them twice.
        for (const char* path : kNotchShifted) {
            if (auto* object = Find(path)) {
                if (auto* rect = object->GetComponent<engine::RectTransform>()) {
                    // Lower on the screen means a smaller y: a notch of 80 takes -20 to -100.
                    rect->anchoredPosition.y -= static_cast<float>(notch);
                }
            }
        }
    }
    // The mouth voice follows the voice switch.
    if (auto* mouth = Find(MouthAudio)) {
        if (auto* source = mouth->GetComponent<engine::AudioSource>()) {
            // The switch is read once, at set-up. Off means volume 0, with the source itself left
            // in place.
            source->SetVolume(PrefsUtils::IsOruVoiceOpen() ? 0.9f : 0.0f);
        }
    }
    // A child that is missing leaves its Ref empty, and the later updates skip it.
    if (auto* title = Find(MeetDayContainer)) {
        _meetDayContainer = title->GetComponent<engine::Image>();
        if (auto* meet = title->Find("MeetText")) {
            _meetText = meet->GetComponent<engine::Text>();
        }
        if (auto* days = title->Find("MeetDays")) {
            _meetDays = days->GetComponent<engine::Text>();
        }
        if (auto* day = title->Find("DayText")) {
            _dayText = day->GetComponent<engine::Text>();
        }
    }
    if (auto* time = Find(TimeText)) {
        _time = time->GetComponent<engine::Text>();
    }
    if (auto* memory = Find("MainForegroundCanvas/MemoryButton")) {
        if (auto* button = memory->GetComponent<engine::Button>()) {
            engine::Ref<MainScene> self(this);
            button->AddListener([self] {
                if (self) {
                    self->OnClickMemoryButton();
                }
            });
        }
    }
    if (auto* clothes = Find("MainForegroundCanvas/ClothesEntrance")) {
        if (auto* button = clothes->GetComponent<engine::Button>()) {
            engine::Ref<MainScene> self(this);
            button->AddListener([self] {
                if (self) {
                    self->OnClickClothesButton();
                }
            });
        }
    }
    // The gauge as stored: full while frozen.
    if (auto* gauge = Gauge()) {
        // Set at once here, while later changes are tweened. The percentage is relative to the
        // next fill, so it would not show a frozen gauge as full.
        gauge->SetProgress(PrefsUtils::IsFrozen() ? 100.0f : GaugePercent());
    }
    if (auto* giftObject = Find("MainForegroundCanvas/Gift")) {
        if (auto* gift = giftObject->GetComponent<GiftScript>()) {
            engine::Ref<MainScene> self(this);
            // This is what closes the shield page opened by OnMemoryFull.
            gift->OnGiftAnimFinish.Add([self] {
                if (self) {
                    self->OnGiftAnimationEnd();
                }
            });
        }
        if (auto* button = giftObject->GetComponent<engine::Button>()) {
            // Only reports the tap and uses nothing of the scene, so it needs no Ref.
            button->AddListener([] { ReportMainPage(MainPageClick::ClickGift); });
        }
    }
    engine::StartStep(this, AfterFirstFrame());
    engine::StartStep(this, ClockLoop());
}

engine::Task MainScene::AfterFirstFrame() {
    // After this wait the rest runs without a pause, so the block gets its colour, its fixed words
    // and its day count in one go.
    co_await engine::EndOfFrame();
    ColourTitle();
    if (_meetText) {
        _meetText->text = "遇见第";
    }
    if (_dayText) {
        _dayText->text = "天";
    }
    if (auto* block = Find(MeetDayContainer)) {
        block->SetActive(true);
    }
    UpdateMeetDays();
    UpdateTime();
}

void MainScene::ColourTitle() {
    // A light background gets half-transparent black and a dark one opaque white. The day block
    // and the clock are judged separately, so one can be black while the other is white.
    auto colourOf = [](bool light) {
        return light ? engine::Color{0, 0, 0, 0.5f} : engine::Color{1, 1, 1, 1};
    };
    if (auto* block = Find(MeetDayContainer)) {
        if (auto* rect = block->GetComponent<engine::RectTransform>()) {
            const engine::Color colour = colourOf(ColorUtils::GetMeetDaysBgLight(*rect));
            for (auto* text : {_meetText.get(), _meetDays.get(), _dayText.get()}) {
                if (text) {
                    text->color = colour;
                }
            }
            if (auto* frame = _meetDayContainer.get()) {
                frame->color = colour;
            }
        }
    }
    if (auto* time = _time.get()) {
        if (auto* rect = time->gameObject().GetComponent<engine::RectTransform>()) {
            time->color = colourOf(ColorUtils::GetTimeBgLight(*rect));
        }
    }
}

engine::Task MainScene::ClockLoop() {
    while (true) {
        // Waiting first is fine because AfterFirstFrame does the first update. The shown minute
        // can trail the real one by about a second.
        co_await engine::WaitSeconds(1);
        UpdateMeetDays();
        UpdateTime();
    }
}

void MainScene::UpdateMeetDays() {
    if (auto* days = _meetDays.get()) {
        days->text = std::to_string(MeetDaysUtils::GetMeetDays());
    }
}

void MainScene::UpdateTime() {
    if (auto* time = _time.get()) {
        time->text = TimeUtils::getHHmmString();
    }
}

void MainScene::OnMemoryChanged(int value) {
    // The value only decides whether to react; the percentage comes from the stored preferences,
    // which must therefore be up to date before this event.
    if (value <= 0) {
        return;
    }
    if (auto* gauge = Gauge()) {
        gauge->TweenToProgress(GaugePercent());
    }
}

void MainScene::OnMemoryFull(int, int) {
    // The gift's end lets the taps through again; without a gift nothing
    // would, and the screen would stay shut.
    if (Find("MainForegroundCanvas/Gift") == nullptr) {
        KLog::Warning(kTag, "no gift to play: the taps stay open");
        return;
    }
    // A second fill while the shield is still open keeps the existing page, since the one Ref
    // could not track two.
    if (!_shieldLayer) {
        _shieldLayer = PageManager::GetInstance().OpenPage("UiShieldLayerDialog");
    }
}

void MainScene::OnGiftAnimationEnd() {
    // The cast of an empty Ref gives null, so an animation that ends with no shield open closes
    // nothing.
    if (auto* shield = dynamic_cast<BasePageScript*>(_shieldLayer.get())) {
        PageManager::GetInstance().ClosePage(shield);
    }
    // Cleared in either case, so that the next fill can open a new shield.
    _shieldLayer = nullptr;
}

BasePageScript* MainScene::ShieldLayerPage() const {
    return dynamic_cast<BasePageScript*>(_shieldLayer.get());
}

// Counterpart of the full gauge that SetUpWidgets shows during a freeze.
void MainScene::OnFrozenFinished() {
    if (auto* gauge = Gauge()) {
        gauge->ResetProgress();
    }
}

void MainScene::OnClickMemoryButton() {
    ReportMainPage(MainPageClick::ClickMemory);
    // The tap has been reported by now, but the scene stays while the upgrade dialog is showing.
    if (PrefsUtils::IsShowingUpgradeDialog()) {
        return;
    }
    MSceneManager::LoadScene(SceneName::MEMORY_SCENE);
}

void MainScene::OnClickClothesButton() {
    // Stays null when the canvas is missing, and the transition is requested all the same.
    engine::Canvas* camera = nullptr;
    if (auto* canvas = Find("MainForegroundCanvas")) {
        camera = canvas->GetComponent<engine::Canvas>();
    }
    SceneParams params;
    params["isFromMainScene"] = true;
    TransitionManager::GetInstance().LoadSceneWithTransition(SceneName::CLOTHES_SCENE, camera,
                                                             nullptr, params);
    ReportMainPage(MainPageClick::ClickClothesEntrance);
}

// Has to run before anything asks the factory for "MainScene" by name.
void RegisterMainSceneComponents() {
    engine::ComponentFactory::Register<MainScene>("MainScene");
    RegisterMainSceneUtilComponents();
}

}  // namespace oru
