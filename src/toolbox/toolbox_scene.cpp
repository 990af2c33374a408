/*
 * Drives the toolbox scene from its start to the way out. ToolBoxScript::Start reads the scene
 * parameters and opens one of three pages; each page finds its tiles, hands them a click callback,
 * sets their guide mode and then calls StartInit, which paints from that mode. A tap on a tile
 * runs the callback, which leads on through ToolboxTargets. The stand-alone tiles share those
 * targets but wire themselves in Start. The report hook and the permission check are process-wide,
 * and the guide's progress is kept in PrefsUtils.
 */
#include "toolbox/toolbox_scene.h"

#include "app/core/scene_router.h"
#include "app/scene_router.h"
#include "app/transition_scene.h"
#include "engine/templates.h"
#include "models/audio_manager.h"
#include "platform/klog.h"
#include "platform/permission.h"
#include "storage/prefs.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"ToolBoxScript"};
// The story's name for the end of the toolbox guide, and its "finished".
constexpr const char* kToolBoxGuideAction = "ToolBoxGuide";
constexpr int kGuideFinished = 21;

// Holds the hook in a function-local static, built on first use, so it can be set or read at any
// point of start-up.
ToolboxReport::Reporter& TheReporter() {
    static ToolboxReport::Reporter reporter;
    return reporter;
}

PermissionCheck& ThePermissionCheck() {
    static PermissionCheck check;
    return check;
}

// Asks the installed check first and the platform's manager otherwise. With no manager the answer
// is yes, so a tile then shows its normal logo.
bool IsPermissionGranted(int scene) {
    if (ThePermissionCheck()) {
        return ThePermissionCheck()(scene);
    }
    auto manager = PermissionManager::Get();
    return manager == nullptr || manager->Check(scene);
}

// An empty path means the part is not wanted and gives null; "." means the root itself, which is
// how a tile can be its own background or button.
engine::GameObject* FindPath(engine::GameObject& root, const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    return path == "." ? &root : root.Find(path);
}

// Gives null both when the object is missing and when it lacks the component, so callers need a
// single test.
template <typename T>
T* FindComponent(engine::GameObject& root, const std::string& path) {
    engine::GameObject* object = FindPath(root, path);
    return object ? object->GetComponent<T>() : nullptr;
}

ToolboxTiles FindTiles(engine::GameObject& page) {
    auto tile = [&page](const char* name) {
        return FindComponent<ToolboxGuideItem>(page, std::string("Panel/Tiles/") + name);
    };
    // The values are matched by position, so this order has to follow the fields of ToolboxTiles:
    // clothes, alarm, callShow, remind.
    return {tile("ClothesTile"), tile("AlarmTile"), tile("CallShowTile"), tile("RemindTile")};
}

// A missing tile is logged and skipped, so the rest of the page still gets its taps.
void Wire(ToolboxGuideItem* tile, std::function<void()> onClick) {
    if (tile == nullptr) {
        KLog::Error(kTag, "a toolbox tile is missing from the page");
        return;
    }
    tile->SetOnClick(std::move(onClick));
}
}  // namespace

// ---- ToolboxReport ----

void ToolboxReport::Report(int action) {
    if (TheReporter()) {
        TheReporter()(Table, {{"action", action}});
        return;
    }
    // The cast keeps the low eight bits, so an action code has to lie between 0 and 255; the hook
    // above gets the whole int.
    Rows::DoReport(static_cast<uint8_t>(action));
}

void ToolboxReport::SetReporter(Reporter reporter) {
    // Setting an empty function sends the rows through the table's class again, since Report tests
    // the hook on every call.
    TheReporter() = std::move(reporter);
}

// ---- ToolboxTargets ----

void ToolboxTargets::OpenClothes(engine::Canvas* camera, bool guide) {
    // Stays empty on a normal visit, so the scene gets no "guide" parameter at all, not one with
    // the value 0.
    std::optional<SceneParams> params;
    if (guide) {
        // Stored before the transition is asked for, so the click is on record however the scene
        // change goes.
        PrefsUtils::SetClickedFirstClothesGuide(true);
        params = SceneParams{{"guide", 1}};
    }
    TransitionManager::GetInstance().LoadSceneWithTransition(SceneName::CLOTHES_SCENE, camera,
                                                             nullptr, std::move(params));
}

void ToolboxTargets::OpenAlarm() {
    MSceneManager::LoadScene(SceneName::ALARM_SCENE);
}

void ToolboxTargets::OpenCallShow(bool guide) {
    if (guide) {
        PageManager::GetInstance().OpenPage(CALL_SHOW_PAGE, PageParams{{"guide", 1}});
    } else {
        PageManager::GetInstance().OpenPage(CALL_SHOW_PAGE);
    }
}

void ToolboxTargets::OpenRemind(engine::Canvas* camera, bool guide) {
    // A normal visit loads the scene directly and leaves the canvas unused; only the guided one
    // goes through the transition, with "guide" set to 1.
    if (!guide) {
        MSceneManager::LoadScene(SceneName::REMIND_SCENE);
        return;
    }
    TransitionManager::GetInstance().LoadSceneWithTransition(SceneName::REMIND_SCENE, camera,
                                                             nullptr, SceneParams{{"guide", 1}});
}

void ToolboxTargets::BackToMain(engine::Canvas* camera) {
    // The row goes out at the tap, while the guide's end is told later, from the transition's
    // callback.
    ToolboxReport::Report(ToolboxReport::action_back);
    TransitionManager::GetInstance().LoadMainScene(camera, [] {
        // Read when the main scene is about to load, so a second way back
        // after this one finds the flag cleared.
        if (PrefsUtils::IsNeedShowToolboxGuide()) {
            SendGuideResult(kToolBoxGuideAction, kGuideFinished);
            PrefsUtils::SetNeedShowToolboxGuide(false);
        }
    });
}

// ---- ToolBoxScript ----

void ToolBoxScript::Start() {
    // Tells OnDestroy that the music was started here; a component destroyed before its Start
    // leaves the music alone.
    _started = true;
    GlobalAudioController::GetInstance().PlayDefaultBgm();
    _hologram = gameObject().GetComponentInChildren<ToolBoxPimHologramController>();
    if (_hologram) {
        _hologram->ShowHologram();
    } else {
        KLog::Warning(kTag, "--- the toolbox scene has no hologram panel");
    }
    // A flag counts only when it equals 1; a missing parameter reads as 0.
    _isGuide = MSceneManager::GetParam<int>("guide", 0) == 1;
    _isFuncGuide = MSceneManager::GetParam<int>("func_guide", 0) == 1;
    _guideFuncId = MSceneManager::GetParam<int>("guide_func_id", 0);
    ToolboxReport::Report(ToolboxReport::action_show);
    // The first guide wins: with guide = 1 and func_guide = 1 the scene opens TBFirstGuide and the
    // feature id goes unused.
    if (_isGuide) {
        PageManager::GetInstance().OpenPage(FIRST_GUIDE_PAGE);
    } else if (_isFuncGuide) {
        // GuideToolbox compares this id with the tile ids 1 to 4, so it must be one of them for a
        // tile to be lit.
        PageManager::GetInstance().OpenPage(GUIDE_PAGE, PageParams{{"guide", _guideFuncId}});
    } else {
        PageManager::GetInstance().OpenPage(NORMAL_PAGE);
    }
}

void ToolBoxScript::OnDestroy() {
    if (_started) {
        GlobalAudioController::GetInstance().StopBgm();
    }
}

// ---- ToolboxGuideItem ----

void ToolboxGuideItem::Configure(const nlohmann::json& properties) {
    // Each key falls back to the member's present value, so a property left out of the template
    // keeps the default from the class.
    _logoPath = properties.value("logo", _logoPath);
    _coverPath = properties.value("cover", _coverPath);
    _backgroundPath = properties.value("background", _backgroundPath);
    _guideBackgroundPath = properties.value("guideBackground", _guideBackgroundPath);
    _needGuide = properties.value("needGuide", _needGuide);
}

// Turns the paths into references, so Configure has to run first. A part that is not found stays
// empty, and StartInit passes over it.
void ToolboxGuideItem::Awake() {
    engine::GameObject& root = gameObject();
    _logo = FindComponent<engine::Image>(root, _logoPath);
    _cover = FindComponent<engine::Image>(root, _coverPath);
    _background = FindComponent<engine::Image>(root, _backgroundPath);
    _guideBackground = FindPath(root, _guideBackgroundPath);
}

void ToolboxGuideItem::StartInit() {
    if (_guideBackground) {
        _guideBackground->SetActive(isGuideMode && _needGuide);
    }
    // Only a tile that the guide does not point at is dimmed: guide mode with _needGuide false
    // gives 0.5, the other three combinations give 1.
    const float alpha = isGuideMode && !_needGuide ? DIMMED_ALPHA : 1.0f;
    for (engine::Image* image : {_logo.get(), _cover.get(), _background.get()}) {
        if (image != nullptr) {
            // Replaces the whole tint with white, so a colour set in the template does not
            // survive.
            image->color = {1, 1, 1, alpha};
        }
    }
    // Without a background image there is nothing to tap, and _wired stays false. The painting
    // above has been done by then, which lets a repeated call refresh the look.
    if (_wired || !_background) {
        return;
    }
    _wired = true;
    engine::Ref<ToolboxGuideItem> self(this);
    engine::OnTap(&_background->gameObject(), [self] {
        if (self) {
            self->OnClickBackground();
        }
    });
}

void ToolboxGuideItem::OnClickBackground() {
    // The callback is looked up at the tap, so it may be set after StartInit; a tile without one
    // ignores the tap.
    if (_onClick) {
        _onClick();
    }
}

// ---- NormalToolbox ----

void NormalToolbox::OnCreate() {
    engine::GameObject& root = gameObject();
    engine::Ref<NormalToolbox> self(this);
    engine::OnTap(root.Find("Panel/BackButton"), [self] {
        if (self) {
            self->OnClickBack();
        }
    });
    engine::OnTap(root.Find("Panel/SettingsButton"), [] {
        ToolboxReport::Report(ToolboxReport::action_settings);
        PageManager::GetInstance().OpenPage(ToolboxTargets::SETTINGS_PAGE);
    });

    _tiles = FindTiles(root);
    // Handlers that need the page's camera hold self and test it; the alarm and call show handlers
    // need nothing from the page.
    Wire(_tiles.clothes, [self] {
        if (self) {
            ToolboxReport::Report(ToolboxReport::action_clothes);
            ToolboxTargets::OpenClothes(self->Camera(), false);
        }
    });
    Wire(_tiles.alarm, [] {
        ToolboxReport::Report(ToolboxReport::action_clock);
        ToolboxTargets::OpenAlarm();
    });
    Wire(_tiles.callShow, [] {
        ToolboxReport::Report(ToolboxReport::action_call_show);
        ToolboxTargets::OpenCallShow(false);
    });
    Wire(_tiles.remind, [self] {
        if (self) {
            ToolboxReport::Report(ToolboxReport::action_remind);
            ToolboxTargets::OpenRemind(self->Camera(), false);
        }
    });
    for (ToolboxGuideItem* tile : {_tiles.clothes, _tiles.alarm, _tiles.callShow, _tiles.remind}) {
        if (tile != nullptr) {
            // Overrides a "needGuide" from the template as well, so the guide background is hidden
            // and the tile is fully opaque.
            tile->SetGuideMode(false, false);
            tile->StartInit();
        }
    }
}

void NormalToolbox::OnClickBack() {
    // A second tap while the transition gets going would start another.
    if (_leaving) {
        return;
    }
    _leaving = true;
    ToolboxTargets::BackToMain(Camera());
}

// ---- GuideToolbox ----

void GuideToolbox::OnCreate() {
    // TBFirstGuideScript opens this page without parameters, and the default then lights the
    // clothes tile.
    _guideId = GetParam<int>("guide", ToolboxGuideItem::CLOTHES);
    _tiles = FindTiles(gameObject());
    engine::Ref<GuideToolbox> self(this);
    // These taps work whichever tile is lit: dimming changes the look, not the wiring. They pass
    // guide = true, so the target opens in its guided form.
    Wire(_tiles.clothes, [self] {
        if (self) {
            ToolboxReport::Report(ToolboxReport::action_clothes);
            ToolboxTargets::OpenClothes(self->Camera(), true);
        }
    });
    Wire(_tiles.callShow, [] {
        ToolboxReport::Report(ToolboxReport::action_call_show);
        ToolboxTargets::OpenCallShow(true);
    });
    Wire(_tiles.remind, [self] {
        if (self) {
            ToolboxReport::Report(ToolboxReport::action_remind);
            ToolboxTargets::OpenRemind(self->Camera(), true);
        }
    });
    // The alarm keeps no tap: the guide leads elsewhere.
    const std::pair<ToolboxGuideItem*, int> tiles[] = {
        {_tiles.clothes, ToolboxGuideItem::CLOTHES},
        {_tiles.alarm, ToolboxGuideItem::ALARM},
        {_tiles.callShow, ToolboxGuideItem::CALL_SHOW},
        {_tiles.remind, ToolboxGuideItem::REMIND_GUIDE}};
    // With _guideId 3 the call show tile matches and keeps alpha 1 with its guide background
    // shown, while tiles 1, 2 and 4 go to 0.5.
    for (auto [tile, id] : tiles) {
        if (tile != nullptr) {
            tile->SetGuideMode(true, id == _guideId);
            tile->StartInit();
        }
    }
}

// ---- TBFirstGuideScript ----

void TBFirstGuideScript::OnCreate() {
    engine::GameObject& root = gameObject();
    engine::Ref<TBFirstGuideScript> self(this);
    engine::OnTap(root.Find("Panel/BackButton"), [self] {
        if (self) {
            self->OnClickBack();
        }
    });
    if (auto* tile = FindComponent<ToolboxGuideItem>(root, "Panel/Tiles/FirstGuideTile")) {
        tile->SetOnClick([self] {
            if (self) {
                self->OnClickGuideItem();
            }
        });
        // The single tile is the one pointed at, so it shows its guide background at full opacity.
        tile->SetGuideMode(true, true);
        tile->StartInit();
    } else {
        KLog::Error(kTag, "the first guide tile is missing from the page");
    }
}

void TBFirstGuideScript::OnClickGuideItem() {
    // The flag is shared with OnClickBack, so whichever tap comes first decides and the other is
    // ignored.
    if (_leaving) {
        return;
    }
    _leaving = true;
    PrefsUtils::SetClickedFirstToolboxSceneGuide(true);
    finish();
    // The guide page gets no "guide" parameter here and so falls back to clothes, the feature this
    // condition asks about.
    PageManager::GetInstance().OpenPage(PrefsUtils::IsNeedShowClothesGuide()
                                            ? ToolBoxScript::GUIDE_PAGE
                                            : ToolBoxScript::NORMAL_PAGE);
}

void TBFirstGuideScript::OnClickBack() {
    if (_leaving) {
        return;
    }
    _leaving = true;
    ToolboxTargets::BackToMain(Camera());
}

// ---- Stand-alone tiles ----

void SetToolboxPermissionCheck(PermissionCheck check) {
    // Tiles ask the check in their Start, so it has to be set before they start to have an effect.
    ThePermissionCheck() = std::move(check);
}

void ToolboxPermissionTile::Configure(const nlohmann::json& properties) {
    _buttonPath = properties.value("button", _buttonPath);
    _logoPath = properties.value("logo", _logoPath);
    _permissionTextPath = properties.value("permissionText", _permissionTextPath);
}

// The subclass supplies the permission scene, the normal logo and the tap through virtual methods;
// this base does the lookup and the painting.
void ToolboxPermissionTile::Start() {
    engine::GameObject& root = gameObject();
    engine::Ref<ToolboxPermissionTile> self(this);
    engine::OnTap(FindPath(root, _buttonPath), [self] {
        if (self) {
            self->OnClick();
        }
    });
    _logo = FindComponent<engine::Image>(root, _logoPath);
    _permissionText = FindPath(root, _permissionTextPath);
    // Asked once and kept: the logo, the text and NeedRepairPermission all follow this one answer.
    _needRepairPermission = !IsPermissionGranted(PermissionScene());
    if (_logo) {
        // For the alarm tile this gives Drawable/ToolBoxScene/alarm_logo when granted and
        // Drawable/ToolBoxScene/repair_permission when not.
        _logo->sprite =
            std::string(LOGO_PREFIX) + (_needRepairPermission ? REPAIR_LOGO : NormalLogo());
    }
    if (_permissionText) {
        _permissionText->SetActive(_needRepairPermission);
    }
}

int ToolboxAlarm::PermissionScene() const {
    // Before "::" the compiler looks up types and namespaces only, so the name here is not this
    // method of the same name.
    return PermissionScene::SceneAlarmClock;
}

// Opens the alarm whether or not the permission is granted; a missing one shows in the logo and
// text alone.
void ToolboxAlarm::OnClick() {
    ToolboxReport::Report(ToolboxReport::action_clock);
    ToolboxTargets::OpenAlarm();
}

int ToolboxCallShow::PermissionScene() const {
    return PermissionScene::SceneCallerShow;
}

void ToolboxCallShow::OnClick() {
    ToolboxTargets::OpenCallShow(false);
}

void ToolboxClothes::Start() {
    engine::Ref<ToolboxClothes> self(this);
    engine::OnTap(&gameObject(), [self] {
        if (self) {
            ToolboxReport::Report(ToolboxReport::action_clothes);
            // This tile is no page and has no Camera(), so the canvas for the transition is sought
            // among its parents at the tap.
            auto* canvas = self->gameObject().GetComponentInParent<engine::Canvas>();
            ToolboxTargets::OpenClothes(canvas, false);
        }
    });
}

void RegisterToolboxSceneComponents() {
    // Templates name components by these strings, so they must stay as the templates write them.
    // ToolboxPermissionTile is abstract and is therefore left out.
    engine::ComponentFactory::Register<ToolBoxScript>("ToolBoxScript");
    engine::ComponentFactory::Register<ToolboxGuideItem>("ToolboxGuideItem");
    engine::ComponentFactory::Register<NormalToolbox>("NormalToolbox");
    engine::ComponentFactory::Register<GuideToolbox>("GuideToolbox");
    engine::ComponentFactory::Register<TBFirstGuideScript>("TBFirstGuideScript");
    engine::ComponentFactory::Register<ToolboxAlarm>("ToolboxAlarm");
    engine::ComponentFactory::Register<ToolboxCallShow>("ToolboxCallShow");
    engine::ComponentFactory::Register<ToolboxClothes>("ToolboxClothes");
}

}  // namespace oru
