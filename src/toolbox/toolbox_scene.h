#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "analytics/tables.h"
#include "app/core/page.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "models/hologram_controllers.h"

namespace oru {

// The toolbox's analytics rows ("vela_cn_toolbox"). They go out through the
// table's class; a test hook, when set, takes them instead.
struct ToolboxReport {
    using Rows = business::report::vela_cn_toolbox;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int action_show = Rows::ACTION_SHOW;
    static constexpr int action_back = Rows::ACTION_BACK;
    static constexpr int action_clothes = Rows::ACTION_CLICK_CLOTHES;
    static constexpr int action_clock = Rows::ACTION_CLICK_CLOCK;
    static constexpr int action_settings = Rows::ACTION_CLICK_SETTINGS;
    static constexpr int action_call_show = Rows::ACTION_CLICK_CALL_SHOW;
    static constexpr int action_remind = Rows::ACTION_CLICK_REMIND;

    static void Report(int action);
    using Reporter = std::function<void(const std::string& table, const nlohmann::json& row)>;
    static void SetReporter(Reporter reporter);
};

// Where each tile leads; shared by the pages and the stand-alone tiles.
struct ToolboxTargets {
    static constexpr const char* CALL_SHOW_PAGE = "UiCallShow";
    static constexpr const char* SETTINGS_PAGE = "Settings";

    static void OpenClothes(engine::Canvas* camera, bool guide);
    static void OpenAlarm();
    static void OpenCallShow(bool guide);
    static void OpenRemind(engine::Canvas* camera, bool guide);
    // Back to the main scene; the first return after the toolbox guide tells
    // the story the guide is over.
    static void BackToMain(engine::Canvas* camera);
};

// The root of "ToolBoxScene": unfolds Pim's hologram, over which the tiles
// stand, and picks the page from the scene parameters. The pages' back
// buttons fold it again before they leave.
class ToolBoxScript : public engine::Component {
  public:
    static constexpr const char* FIRST_GUIDE_PAGE = "TBFirstGuide";
    static constexpr const char* GUIDE_PAGE = "GuideToolbox";
    static constexpr const char* NORMAL_PAGE = "NormalToolbox";

    std::string_view Kind() const override { return "ToolBoxScript"; }
    void Start() override;
    void OnDestroy() override;

    bool IsGuide() const { return _isGuide; }
    bool IsFuncGuide() const { return _isFuncGuide; }
    int GuideFuncId() const { return _guideFuncId; }
    ToolBoxPimHologramController* Hologram() const { return _hologram.get(); }

  private:
    engine::Ref<ToolBoxPimHologramController> _hologram;
    bool _started = false;
    bool _isGuide = false;
    bool _isFuncGuide = false;
    int _guideFuncId = 0;
};

// One feature tile. Template properties: "logo", "cover", "background" and
// "guideBackground", paths below the tile; "needGuide" marks the tile as
// the one a guide may point at.
class ToolboxGuideItem : public engine::Component {
  public:
    static constexpr int CLOTHES = 1;
    static constexpr int ALARM = 2;
    static constexpr int CALL_SHOW = 3;
    static constexpr int REMIND_GUIDE = 4;
    static constexpr float DIMMED_ALPHA = 0.5f;

    std::string_view Kind() const override { return "ToolboxGuideItem"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;

    void SetGuideMode(bool guideMode, bool needGuide) {
        isGuideMode = guideMode;
        _needGuide = needGuide;
    }
    void SetOnClick(std::function<void()> callback) { _onClick = std::move(callback); }
    // Shows the tile for its mode; wired once, so a second start only
    // repaints.
    void StartInit();
    void OnClickBackground();

    bool HasClick() const { return static_cast<bool>(_onClick); }
    engine::Image* Logo() const { return _logo.get(); }
    engine::Image* Cover() const { return _cover.get(); }
    engine::Image* Background() const { return _background.get(); }
    engine::GameObject* GuideBackground() const { return _guideBackground.get(); }

    bool isGuideMode = false;

  private:
    bool _needGuide = false;
    bool _wired = false;
    std::string _logoPath = "Logo";
    std::string _coverPath = "Cover";
    std::string _backgroundPath = ".";
    std::string _guideBackgroundPath = "GuideBackground";
    engine::Ref<engine::Image> _logo;
    engine::Ref<engine::Image> _cover;
    engine::Ref<engine::Image> _background;
    engine::Ref<engine::GameObject> _guideBackground;
    std::function<void()> _onClick;
};

// The tiles of a toolbox page, found by the names of the layout.
struct ToolboxTiles {
    ToolboxGuideItem* clothes = nullptr;
    ToolboxGuideItem* alarm = nullptr;
    ToolboxGuideItem* callShow = nullptr;
    ToolboxGuideItem* remind = nullptr;
};

// "NormalToolbox": every tile at full opacity, back and settings.
class NormalToolbox : public BasePageScript {
  public:
    std::string_view Kind() const override { return "NormalToolbox"; }
    void OnCreate() override;
    void OnClickBack();
    const ToolboxTiles& Tiles() const { return _tiles; }

  private:
    ToolboxTiles _tiles;
    bool _leaving = false;
};

// "GuideToolbox": the feature of the page parameter "guide" lit, the others
// dimmed; no way back but through a feature.
class GuideToolbox : public BasePageScript {
  public:
    std::string_view Kind() const override { return "GuideToolbox"; }
    void OnCreate() override;
    int GuideId() const { return _guideId; }
    const ToolboxTiles& Tiles() const { return _tiles; }

  private:
    int _guideId = ToolboxGuideItem::CLOTHES;
    ToolboxTiles _tiles;
};

// "TBFirstGuide": the first visit's single tile and a way back.
class TBFirstGuideScript : public BasePageScript {
  public:
    std::string_view Kind() const override { return "TBFirstGuideScript"; }
    void OnCreate() override;
    void OnClickGuideItem();
    void OnClickBack();

  private:
    bool _leaving = false;
};

// Decides whether a permission scene is granted; tests put in their own.
using PermissionCheck = std::function<bool(int scene)>;
void SetToolboxPermissionCheck(PermissionCheck check);

// A stand-alone tile whose feature needs a permission: the logo turns into
// the repair sign and the permission text shows while it is not granted.
// Template properties: "button", "logo", "permissionText", paths below it.
class ToolboxPermissionTile : public engine::Component {
  public:
    static constexpr const char* LOGO_PREFIX = "Drawable/ToolBoxScene/";
    static constexpr const char* REPAIR_LOGO = "repair_permission";

    void Configure(const nlohmann::json& properties) override;
    void Start() override;
    bool NeedRepairPermission() const { return _needRepairPermission; }
    engine::Image* Logo() const { return _logo.get(); }
    engine::GameObject* PermissionText() const { return _permissionText.get(); }

  protected:
    virtual int PermissionScene() const = 0;
    virtual const char* NormalLogo() const = 0;
    virtual void OnClick() = 0;

  private:
    std::string _buttonPath = ".";
    std::string _logoPath = "Logo";
    std::string _permissionTextPath = "PermissionText";
    engine::Ref<engine::Image> _logo;
    engine::Ref<engine::GameObject> _permissionText;
    bool _needRepairPermission = false;
};

class ToolboxAlarm : public ToolboxPermissionTile {
  public:
    std::string_view Kind() const override { return "ToolboxAlarm"; }

  protected:
    int PermissionScene() const override;
    const char* NormalLogo() const override { return "alarm_logo"; }
    void OnClick() override;
};

class ToolboxCallShow : public ToolboxPermissionTile {
  public:
    std::string_view Kind() const override { return "ToolboxCallShow"; }

  protected:
    int PermissionScene() const override;
    const char* NormalLogo() const override { return "call_show_logo"; }
    void OnClick() override;
};

class ToolboxClothes : public engine::Component {
  public:
    std::string_view Kind() const override { return "ToolboxClothes"; }
    void Start() override;
};

void RegisterToolboxSceneComponents();

}  // namespace oru
