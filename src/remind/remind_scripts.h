#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/page.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "storage/remind_bean.h"
#include "story/story_events.h"

namespace oru {

// Names and keys the reminder pages share.
struct RemindPages {
    static constexpr const char* MANAGER = "UiRemindManager";
    static constexpr const char* NO_REMIND = "UiNoRemindDialog";
    static constexpr const char* DETAIL = "UiRemindDetail";
    static constexpr const char* DELETE = "UiDeleteRemindDialog";
    static constexpr const char* ITEM_PREFAB = "Prefabs/Remind/RemindItem";

    static constexpr const char* KEY_IS_NEW = "is_new";
    static constexpr const char* KEY_DATA = "data";
    static constexpr const char* KEY_IS_GUIDE = "is_guide";

    static constexpr const char* GUIDE_ACTION = StoryEventConstants::Action::ActionRemindGuide;
    static constexpr int GUIDE_FINISHED = 0;
    static constexpr const char* PERMISSION_FIXED_TOAST = "权限修复成功!";

    // A reminder as a page parameter, and back; none for a value that is no
    // reminder.
    static nlohmann::json ToParam(const RemindBean& bean);
    static std::optional<RemindBean> FromParam(const nlohmann::json& value);

    // Back to the main scene through the transition, telling the story on
    // the way that the reminder guide ended with `eventState`.
    static void Jump2MainScene(engine::Canvas* camera, int eventState);
};

// The root of "RemindScene": opens the list.
class RemindSceneScript : public engine::Component {
  public:
    std::string_view Kind() const override { return "RemindSceneScript"; }
    void Start() override;
};

// One row of the list, on "Prefabs/Remind/RemindItem". Template paths:
// "Background" (the row's button), "Logo", "Title", "Frequency", "Time",
// "DeleteButton".
class RemindItemScript : public engine::Component {
  public:
    std::string_view Kind() const override { return "RemindItemScript"; }
    void Awake() override;

    // Shows the reminder and wires the row to it; nothing for none.
    void BindItem(const RemindBean* bean);
    void OnClickDelete();
    void OnClickItem();

    bool isGuide = false;
    const std::optional<RemindBean>& Bean() const { return _bean; }

  private:
    engine::Ref<engine::GameObject> _background;
    engine::Ref<engine::Image> _logo;
    engine::Ref<engine::Text> _title;
    engine::Ref<engine::Text> _frequency;
    engine::Ref<engine::Text> _time;
    engine::Ref<engine::GameObject> _deleteButton;
    std::optional<RemindBean> _bean;
    bool _wired = false;
};

// "UiRemindManager": the reminders in the database's order, a way to a new
// one, and back. Opened by the reminder guide when the scene parameter
// "guide" is 1. Template paths: "Panel/TopBar/BackButton",
// "Panel/NewButton", "Panel/Robot", "Panel/RemindScroll/Viewport/Content".
class RemindScript : public BasePageScript {
  public:
    std::string_view Kind() const override { return "RemindScript"; }
    void OnCreate() override;
    void OnPageReShow() override;
    void OnDestroy() override;

    void OnClickBack();
    void OnClickNew();

    bool IsGuide() const { return isGuide; }
    const std::vector<engine::Ref<engine::GameObject>>& Items() const { return _items; }
    engine::GameObject* NewButton() const { return _newButton.get(); }
    engine::GameObject* Robot() const { return _robot.get(); }

    bool isGuide = false;

  private:
    void FillList();
    void CheckPermission();
    void OnPermissionResult(int code);
    void Leave();

    engine::Ref<engine::GameObject> _newButton;
    engine::Ref<engine::GameObject> _robot;
    engine::Ref<engine::GameObject> _content;
    std::vector<engine::Ref<engine::GameObject>> _items;
    bool _created = false;
    bool _leaving = false;
};

// "UiNoRemindDialog": shown over an empty list. Template: "Panel/NewButton".
class NoRemindDialogScript : public BasePageScript {
  public:
    std::string_view Kind() const override { return "NoRemindDialogScript"; }
    void OnCreate() override;
    void OnClickNew();
};

// "UiDeleteRemindDialog": asks before the reminder of "data" goes from the
// database and the alarm clock. Template paths: "Panel/Content",
// "Panel/CancelButton", "Panel/ConfirmButton".
class DeleteRemindScript : public BasePageScript {
  public:
    std::string_view Kind() const override { return "DeleteRemindScript"; }
    void OnCreate() override;
    void OnClickCancel();
    void OnClickConfirm();

    static std::string ConfirmText(const std::string& desc);
    engine::Text* Content() const { return _content.get(); }

  private:
    engine::Ref<engine::Text> _content;
    std::optional<RemindBean> _bean;
};

// Makes the reminder screens' component kinds known to view templates.
void RegisterRemindComponents();

}  // namespace oru
