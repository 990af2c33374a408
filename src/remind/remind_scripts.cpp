/*
 * Runs the reminder list, its rows, the dialog for an empty list and the delete confirmation. The
 * list reads the database afresh when it is created and whenever it is shown again, so the other
 * pages change the stored data and close without telling it what changed. A reminder travels
 * between pages as a JSON parameter, written by ToParam and read back by FromParam. The "guide"
 * scene parameter decides both how visits are reported and which scene follows on leaving.
 */
#include "remind/remind_scripts.h"

#include <cstdio>

#include "app/core/permission_repair.h"
#include "app/core/scene_router.h"
#include "app/core/toast.h"
#include "app/scene_router.h"
#include "app/transition_scene.h"
#include "engine/templates.h"
#include "models/audio_manager.h"
#include "platform/klog.h"
#include "platform/permission.h"
#include "remind/remind_constant.h"
#include "remind/remind_detail_script.h"
#include "remind/remind_helper.h"
#include "remind/remind_manager.h"
#include "remind/remind_report.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"RemindScript"};

template <typename T>
engine::Ref<T> FindComponent(engine::GameObject& root, std::string_view path) {
    // A missing object and a missing component both give an empty Ref, so callers test the Ref
    // before using it.
    engine::GameObject* object = root.Find(path);
    return engine::Ref<T>(object ? object->GetComponent<T>() : nullptr);
}

std::string TwoDigits(int value) {
    char text[16];
    // The width is a minimum: 5 gives "05", while 123 would keep its three digits.
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}
}  // namespace

// ---- RemindPages ----

nlohmann::json RemindPages::ToParam(const RemindBean& bean) {
    // FromParam requires every one of these keys. One renamed or dropped here makes it reject the
    // whole reminder, and one added only here is lost on the way.
    return {{"_id", bean._id},
            {"tag", bean.tag},
            {"create_date", bean.create_date},
            {"repeat", bean.repeat},
            {"repeat_type", bean.repeat_type},
            {"desc", bean.desc},
            {"trigger_hour", bean.trigger_hour},
            {"trigger_minutes", bean.trigger_minutes},
            {"trigger_year", bean.trigger_year},
            {"trigger_month", bean.trigger_month},
            {"trigger_day", bean.trigger_day},
            {"isOn", bean.isOn}};
}

std::optional<RemindBean> RemindPages::FromParam(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    // at() throws on a missing key and get() on an unsuitable type, so the caller receives a
    // complete reminder or none, never a half-filled one.
    try {
        RemindBean bean;
        bean._id = value.at("_id").get<int64_t>();
        bean.tag = value.at("tag").get<int32_t>();
        bean.create_date = value.at("create_date").get<int64_t>();
        bean.repeat = value.at("repeat").get<std::string>();
        bean.repeat_type = value.at("repeat_type").get<int32_t>();
        bean.desc = value.at("desc").get<std::string>();
        bean.trigger_hour = value.at("trigger_hour").get<int32_t>();
        bean.trigger_minutes = value.at("trigger_minutes").get<int32_t>();
        bean.trigger_year = value.at("trigger_year").get<int32_t>();
        bean.trigger_month = value.at("trigger_month").get<int32_t>();
        bean.trigger_day = value.at("trigger_day").get<int32_t>();
        bean.isOn = value.at("isOn").get<bool>();
        return bean;
    } catch (const nlohmann::json::exception& e) {
        KLog::Error(kTag, "a page parameter is no reminder: {0}", e.what());
        return std::nullopt;
    }
}

void RemindPages::Jump2MainScene(engine::Canvas* camera, int eventState) {
    // eventState is captured by value because the callback may run after this call has returned.
    TransitionManager::GetInstance().LoadMainScene(
        camera, [eventState] { SendGuideResult(GUIDE_ACTION, eventState); });
}

// ---- RemindSceneScript ----

void RemindSceneScript::Start() {
    PageManager::GetInstance().OpenPage(RemindPages::MANAGER);
}

// ---- RemindItemScript ----

void RemindItemScript::Awake() {
    // These lookups must come before BindItem. A row bound earlier would show nothing, and _wired
    // would then keep its taps from being connected later. BindItem skips whichever texts or image
    // the prefab lacks.
    engine::GameObject& root = gameObject();
    _background = engine::Ref<engine::GameObject>(root.Find("Background"));
    _logo = FindComponent<engine::Image>(root, "Logo");
    _title = FindComponent<engine::Text>(root, "Title");
    _frequency = FindComponent<engine::Text>(root, "Frequency");
    _time = FindComponent<engine::Text>(root, "Time");
    _deleteButton = engine::Ref<engine::GameObject>(root.Find("DeleteButton"));
}

void RemindItemScript::BindItem(const RemindBean* bean) {
    if (bean == nullptr) {
        return;
    }
    // The row keeps its own copy, since the list that FillList passes from is gone by the time of
    // a tap.
    _bean = *bean;
    if (_logo) {
        _logo->sprite = RemindConstant::GetIconByTag(bean->tag);
    }
    if (_title) {
        _title->text = bean->desc;
    }
    if (_frequency) {
        _frequency->text = RemindConstant::GetRepeatByType(bean->repeat_type);
    }
    if (_time) {
        _time->text = TwoDigits(bean->trigger_hour) + ":" + TwoDigits(bean->trigger_minutes);
    }
    // Binding again refreshes the contents only. The tap handlers read _bean when they fire, so
    // they act on the newest reminder without being connected a second time.
    if (_wired) {
        return;
    }
    _wired = true;
    // The handlers hold a Ref and test it, so a tap that arrives once the row is gone does
    // nothing.
    engine::Ref<RemindItemScript> self(this);
    engine::OnTap(_deleteButton.get(), [self] {
        if (self) {
            self->OnClickDelete();
        }
    });
    engine::OnTap(_background.get(), [self] {
        if (self) {
            self->OnClickItem();
        }
    });
}

void RemindItemScript::OnClickDelete() {
    if (!_bean) {
        return;
    }
    ReminderListReport::DoReport(ReminderListReport::CLICK_DELETE, isGuide);
    // Nothing is deleted yet; the confirmation page gets a copy of the reminder and does the work
    // if the user agrees.
    PageManager::GetInstance().OpenPage(
        RemindPages::DELETE, PageParams{{RemindPages::KEY_DATA, RemindPages::ToParam(*_bean)}});
}

void RemindItemScript::OnClickItem() {
    if (!_bean) {
        return;
    }
    PageManager::GetInstance().OpenPage(
        RemindPages::DETAIL, PageParams{{RemindPages::KEY_DATA, RemindPages::ToParam(*_bean)}});
}

// ---- RemindScript ----

void RemindScript::OnCreate() {
    // Tells OnDestroy that the music was started here, so a page destroyed before its creation
    // does not stop music it never began.
    _created = true;
    // Read before the first report and before FillList, which copies the flag into each row.
    isGuide = MSceneManager::GetParam<int>("guide", 0) == 1;
    ReminderListReport::DoReport(ReminderListReport::ACTION_SHOW, isGuide);
    GlobalAudioController::GetInstance().PlaSecondPageBgm();

    engine::GameObject& root = gameObject();
    engine::Ref<RemindScript> self(this);
    engine::OnTap(root.Find("Panel/TopBar/BackButton"), [self] {
        if (self) {
            self->OnClickBack();
        }
    });
    _newButton = engine::Ref<engine::GameObject>(root.Find("Panel/NewButton"));
    engine::OnTap(_newButton.get(), [self] {
        if (self) {
            self->OnClickNew();
        }
    });
    _robot = engine::Ref<engine::GameObject>(root.Find("Panel/Robot"));
    _content = engine::Ref<engine::GameObject>(root.Find("Panel/RemindScroll/Viewport/Content"));
    // Comes after the lookups above, because it fills _content and shows or hides _newButton and
    // _robot.
    FillList();
    CheckPermission();
}

void RemindScript::OnPageReShow() {
    // A page on top may have added, edited or deleted a reminder, so the rows are rebuilt. When
    // the last one was deleted, this opens the empty-list dialog.
    FillList();
}

void RemindScript::OnDestroy() {
    if (_created) {
        GlobalAudioController::GetInstance().StopBgm();
    }
}

void RemindScript::FillList() {
    // The old rows go first, or each refresh would add a second set below them. A row already
    // destroyed tests as false and is skipped.
    for (auto& item : _items) {
        if (item) {
            engine::GameObject::Destroy(item.get());
        }
    }
    _items.clear();
    const std::vector<RemindBean> reminds = RemindHelper::GetAllRemind();
    const bool empty = reminds.empty();
    if (_newButton) {
        // With no reminders the button and the robot are hidden, and the dialog opened below
        // offers its own button for a new one.
        _newButton->SetActive(!empty);
    }
    if (_robot) {
        _robot->SetActive(!empty);
    }
    if (empty) {
        PageManager::GetInstance().OpenPage(RemindPages::NO_REMIND);
        return;
    }
    if (!_content) {
        KLog::Error(kTag, "the list has no content root");
        return;
    }
    for (const RemindBean& bean : reminds) {
        auto made = engine::InstantiateResource(RemindPages::ITEM_PREFAB, _content.get());
        engine::GameObject* object = made ? made.value() : nullptr;
        auto* item = object ? object->GetComponent<RemindItemScript>() : nullptr;
        if (item == nullptr) {
            KLog::Error(kTag, "no row for reminder {0}", bean._id);
            // An object without the row script cannot be bound, so it is removed instead of
            // staying in the list as an unfilled row. The remaining reminders are still shown.
            if (object) {
                engine::GameObject::Destroy(object);
            }
            continue;
        }
        // A name of its own, so each row can be told apart and reached.
        object->SetName("RemindItem" + std::to_string(bean._id));
        // Remembered so that the next FillList can destroy it.
        _items.emplace_back(object);
        // The row passes this on when it reports a tap on delete.
        item->isGuide = isGuide;
        item->BindItem(&bean);
    }
}

void RemindScript::OnClickBack() {
    ReminderListReport::DoReport(ReminderListReport::CLICK_BACK, isGuide);
    Leave();
}

void RemindScript::OnClickNew() {
    ReminderListReport::DoReport(ReminderListReport::CLICK_NEW, isGuide);
    PageManager::GetInstance().OpenPage(RemindPages::DETAIL,
                                        PageParams{{RemindPages::KEY_IS_NEW, true}});
}

void RemindScript::Leave() {
    // A second tap while the scene is going would start another load.
    if (_leaving) {
        return;
    }
    // Not cleared again, as the page goes with its scene. The back button and a refused permission
    // both end here, so whichever comes first wins.
    _leaving = true;
    if (isGuide) {
        RemindPages::Jump2MainScene(Camera(), RemindPages::GUIDE_FINISHED);
    } else {
        MSceneManager::LoadScene(SceneName::TOOLBOX_SCENE);
    }
}

void RemindScript::CheckPermission() {
    engine::Ref<RemindScript> self(this);
    // The answer can come after the page has closed, so it too goes through a tested Ref.
    RepairPermission(*this, PermissionScene::SceneCallerShow, [self](int code) {
        if (self) {
            self->OnPermissionResult(code);
        }
    });
}

void RemindScript::OnPermissionResult(int code) {
    if (code == PermissionManager::ResultSuccessful) {
        Toast::Show(RemindPages::PERMISSION_FIXED_TOAST, true);
        return;
    }
    KLog::Info(kTag, "permission scene {0} not granted ({1}); leaving",
               PermissionScene::SceneCallerShow, code);
    // Every code but success leaves the list by the same route as the back button, though without
    // reporting a back click.
    Leave();
}

// ---- NoRemindDialogScript ----

void NoRemindDialogScript::OnCreate() {
    ReminderNewWindowReport::DoReport(ReminderNewWindowReport::ACTION_SHOW);
    engine::Ref<NoRemindDialogScript> self(this);
    engine::OnTap(gameObject().Find("Panel/NewButton"), [self] {
        if (self) {
            self->OnClickNew();
        }
    });
}

void NoRemindDialogScript::OnClickNew() {
    ReminderNewWindowReport::DoReport(ReminderNewWindowReport::CLICK_NEW);
    PageManager::GetInstance().OpenPage(RemindPages::DETAIL,
                                        PageParams{{RemindPages::KEY_IS_NEW, true}});
    finish();
}

// ---- DeleteRemindScript ----

std::string DeleteRemindScript::ConfirmText(const std::string& desc) {
    // A description of "喝水" gives a second line of "「喝水」吗？"; an empty one leaves the brackets
    // empty.
    return "主人，确定要删除\n「" + desc + "」吗？";
}

void DeleteRemindScript::OnCreate() {
    ReminderDeleteWindowReport::DoReport(ReminderDeleteWindowReport::ACTION_SHOW);
    engine::GameObject& root = gameObject();
    auto it = Arguments.find(RemindPages::KEY_DATA);
    if (it != Arguments.end()) {
        // A parameter that does not read as a reminder leaves _bean empty. The page still opens,
        // with no description in its question, and confirming then only reports the click and
        // closes.
        _bean = RemindPages::FromParam(it->second);
    }
    _content = FindComponent<engine::Text>(root, "Panel/Content");
    if (_content) {
        _content->text = ConfirmText(_bean ? _bean->desc : "");
    }
    engine::Ref<DeleteRemindScript> self(this);
    engine::OnTap(root.Find("Panel/CancelButton"), [self] {
        if (self) {
            self->OnClickCancel();
        }
    });
    engine::OnTap(root.Find("Panel/ConfirmButton"), [self] {
        if (self) {
            self->OnClickConfirm();
        }
    });
}

void DeleteRemindScript::OnClickCancel() {
    ReminderDeleteWindowReport::DoReport(ReminderDeleteWindowReport::CLICK_CANCEL);
    finish();
}

void DeleteRemindScript::OnClickConfirm() {
    ReminderDeleteWindowReport::DoReport(ReminderDeleteWindowReport::CLICK_DELETE);
    if (_bean) {
        // The database row and the alarm clock's entry are separate, so both are removed. Without
        // the second step the reminder would vanish from the list and still ring. The converted
        // record carries create_date, the key under which the alarm clock keeps it.
        RemindHelper::DeleteRemind(&*_bean);
        const AlarmClockInfo info = RemindHelper::ConvertAlarmClockInfo(*_bean);
        RemindManager::DeleteRemind(&info);
    }
    finish();
}

// Registers the editor and its two menus along with the scripts defined here; a new script for
// these pages needs its own entry.
void RegisterRemindComponents() {
    engine::ComponentFactory::Register<RemindSceneScript>("RemindSceneScript");
    engine::ComponentFactory::Register<RemindScript>("RemindScript");
    engine::ComponentFactory::Register<RemindItemScript>("RemindItemScript");
    engine::ComponentFactory::Register<NoRemindDialogScript>("NoRemindDialogScript");
    engine::ComponentFactory::Register<DeleteRemindScript>("DeleteRemindScript");
    engine::ComponentFactory::Register<RemindDetailScript>("RemindDetailScript");
    engine::ComponentFactory::Register<TagMenuScript>("TagMenuScript");
    engine::ComponentFactory::Register<FreqMenuScript>("FreqMenuScript");
}

}  // namespace oru
