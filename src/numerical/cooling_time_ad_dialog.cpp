/*
 * Runs the panel that ends the cooling time in return for a watched reward video. Show checks a
 * cloud switch and opens one panel; Start fills it from the stored count of views left today. A
 * tap on the watch button fetches the ad, and the load callback both shows the video and asks the
 * server for a view id. The end request carries that id, so a video that completes before the
 * answer is noted in a flag and finished later. An accepted end request sends EndTime, on which
 * FrozenManager closes the freeze, and dismisses the panel.
 */
#include "numerical/cooling_time_ad_dialog.h"

#include "app/core/event_manager.h"
#include "app/core/toast.h"
#include "business/logic/business_sdk.h"
#include "business/logic/request_server.h"
#include "business/network/single_ton.h"
#include "engine/templates.h"
#include "net/app_records.h"
#include "net/http_common_params.h"
#include "numerical/frozen_request_utils.h"
#include "numerical/sand_clock_controller.h"
#include "numerical/upgrade_ad_dialog.h"
#include "platform/klog.h"
#include "platform/nimbo.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"CoolingTimeAdDialog"};

engine::Text* TextAt(engine::GameObject& root, const char* path) {
    auto* object = root.Find(path);
    return object ? object->GetComponent<engine::Text>() : nullptr;
}

}  // namespace

void ReportAdDialog(const std::string& table, int action, int source) {
    namespace report = business::report;
    if (table == report::vela_unlock_time::TABLE_NAME) {
        report::vela_unlock_time().setAction(action).setSource(source).report();
    } else if (table == report::vela_double_coin::TABLE_NAME) {
        report::vela_double_coin().setAction(action).report();
    } else {
        KLog::Warning(kTag, "no analytics table {0} for action {1}", table, action);
    }
}

engine::Ref<engine::GameObject> CoolingTimeAdDialog::_current;
// Static, not per panel: the success report in FinishView still reads it after the panel is gone.
int CoolingTimeAdDialog::mSource = 0;

// Translates the dialog's Source into the analytics table's own values; a number that is neither
// leaves the previous source in place.
void CoolingTimeAdDialog::setSource(int source) {
    if (source == SourceFromTime) {
        mSource = ReportTable::SourceFromTime;
    } else if (source == SourceFromChat) {
        mSource = ReportTable::SourceFromChat;
    }
}

void CoolingTimeAdDialog::Show(engine::GameObject* parent, int source) {
    // A switch value of 0 keeps the offer off, and the recorded source then stays as it was.
    if (Nimbo::getIntValue(NimboConstant::SECION_VELA_AD_STATUS, NimboConstant::KEY_UNLOCK_TIME,
                           NimboConstant::VALUE_DEFAULT) == 0) {
        return;
    }
    setSource(source);
    if (parent == nullptr || _current) {
        return;
    }
    auto made = engine::InstantiateResource(PrefabPath, parent);
    if (!made) {
        KLog::Error(kTag, "no cooling-time panel: {0}", made.error().message);
        return;
    }
    _current = made.value();
    made.value()->AddComponent<CoolingTimeAdDialog>();
}

void CoolingTimeAdDialog::Start() {
    engine::GameObject& root = gameObject();
    closeText = root.Find("Panel/CloseText");
    watchAdButton = root.Find("Panel/WatchButton");
    if (auto* button = watchAdButton.get()) {
        btnText = button->GetComponentInChildren<engine::Text>();
    }
    timesText = TextAt(root, "Panel/TimesButton/Text");
    decribeText = TextAt(root, "Panel/Describe");

    // The count comes from the preferences, which the server's answers update. With 3 left the
    // label reads 今日剩余3次; 0 turns the panel into a notice whose main button closes it.
    const int left = PrefsUtils::GetCurrentDayLastWatchTimes();
    if (auto* times = timesText.get()) {
        times->text = "今日剩余" + std::to_string(left) + "次";
    }
    engine::Ref<CoolingTimeAdDialog> self(this);
    if (left != 0) {
        engine::OnTap(closeText.get(), [self] {
            if (self) {
                self->Dismiss();
            }
        });
        engine::OnTap(watchAdButton.get(), [self] {
            if (self) {
                self->WatchAd();
            }
        });
    } else {
        if (auto* close = closeText.get()) {
            close->SetActive(false);
        }
        if (auto* label = btnText.get()) {
            label->text = "好的";
        }
        if (auto* describe = decribeText.get()) {
            describe->text = "今天看视频次数已经用完了哦";
        }
        engine::OnTap(watchAdButton.get(), [self] {
            if (self) {
                self->Dismiss();
            }
        });
    }
    ReportAdDialog(Table, ActionShowDialog, mSource);
}

void CoolingTimeAdDialog::OnDestroy() {
    // Compared first, because Dismiss may already have emptied _current and a newer panel may have
    // taken it; that one must stay registered.
    if (_current.get() == &gameObject()) {
        _current = nullptr;
    }
}

void CoolingTimeAdDialog::Dismiss() {
    if (_current.get() == &gameObject()) {
        // Released here and not left to OnDestroy, so Show can open a new panel as soon as this
        // one is dismissed.
        _current = nullptr;
    }
    engine::GameObject::Destroy(&gameObject());
}

void CoolingTimeAdDialog::WatchAd() {
    KLog::Info(kTag, "WatchAd");
    ReportAdDialog(Table, ActionClickWatchAd, mSource);
    // Kept in a member because onRewardVideoAdLoad passes the same listener to the show call; set
    // before the fetch, whose callback needs it.
    _listener = RewardVideoListenerOf(this);
    SingleTon<RewardVideoAdManagerAlone>::Instance().fetchRewardVideoAd(
        PlaceIdConstant::CoolingTimeAd, _listener);
}

void CoolingTimeAdDialog::ToastIfAttached(const std::string& text, bool success) {
    if (!IsDestroyed() && gameObject().Parent() != nullptr) {
        Toast::Show(text, success);
    }
}

void CoolingTimeAdDialog::onRewardVideoAdLoad(std::shared_ptr<RewardVideoAdAlone>) {
    KLog::Info(kTag, "onRewardVideoAdLoad");
    // The video is shown without waiting for the view id, so the two can finish in either order;
    // _startAnswered and _completedEarly sort that out.
    SingleTon<RewardVideoAdManagerAlone>::Instance().showRewardVideoAd(
        PlaceIdConstant::CoolingTimeAd, _listener);
    engine::Ref<CoolingTimeAdDialog> self(this);
    RequestServerHelper::PostRequest<CoolingTimeAdStart>(
        NetworkImp::TYPE_REQUEST_BUSINESS,
        HttpUrlConstant::Url(HttpUrlConstant::CoolingTimeAdStart),
        HttpCommonParams::CreateCommonParams(), [self](std::optional<CoolingTimeAdStart> answer) {
            auto* dialog = self.get();
            if (dialog == nullptr) {
                return;
            }
            // Set for a failed answer too: it records that no answer is pending, so
            // onVideoComplete need not wait.
            dialog->_startAnswered = true;
            if (answer && answer->ret == 0) {
                dialog->id = answer->id;
            } else {
                dialog->ToastIfAttached(ToastContent::NetWorkFail, false);
            }
            // A video that ended before its view id arrived is finished now.
            if (dialog->_completedEarly) {
                // Cleared before FinishView so that one completed video leads to one end request.
                dialog->_completedEarly = false;
                dialog->FinishView();
            }
        });
}

void CoolingTimeAdDialog::onVideoComplete() {
    KLog::Info(kTag, "onVideoComplete");
    // If the video ends after 15 s and the id arrives after 16 s, the flag carries the completion
    // over and the answer's handler calls FinishView.
    if (!_startAnswered) {
        _completedEarly = true;
        return;
    }
    FinishView();
}

void CoolingTimeAdDialog::FinishView() {
    auto params = HttpCommonParams::CreateCommonParams();
    params["view_id"] = id;
    engine::Ref<CoolingTimeAdDialog> self(this);
    RequestServerHelper::PostRequest<CoolingTimeAdEnd>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::CoolingTimeAdEnd),
        params, [self](std::optional<CoolingTimeAdEnd> answer) {
            // The dialog may be gone by now. An accepted end request is handled regardless:
            // everything below except the Dismiss works without it.
            auto* dialog = self.get();
            if (!answer || answer->ret != 0) {
                if (dialog) {
                    dialog->ToastIfAttached(ToastContent::NetWorkFail, false);
                }
                return;
            }
            FrozenRequestUtils::GetVideoLeftTime();
            // FrozenManager::FinishFrozen is registered for this event; it stops the countdown and
            // clears the frozen flag.
            EventManager::Instance().SendEvent(EventID::EndTime);
            PrefsUtils::SetCurrentDayLastWatchTimes(answer->reduceTimes);
            ReportAdDialog(Table, ActionUnlockSuccess, mSource);
            if (dialog) {
                dialog->Dismiss();
            }
        });
}

void CoolingTimeAdDialog::onAdError(int code, const std::string& message) {
    KLog::Warning(kTag, "onAdError code=={0}***message=={1}", code, message);
    ToastIfAttached(ToastContent::AdWatchFaile, false);
}

void CoolingTimeAdDialog::onVideoError() {
    KLog::Warning(kTag, "onVideoError ");
    ToastIfAttached(ToastContent::AdWatchFaile, false);
}

void CoolingTimeAdDialog::onRewardVideoCached() {
    KLog::Debug(kTag, "onRewardVideoCached");
}
void CoolingTimeAdDialog::onAdShow() {
    KLog::Debug(kTag, "onAdShow");
}
void CoolingTimeAdDialog::onAdVideoBarClick() {
    KLog::Debug(kTag, "onAdVideoBarClick");
}
void CoolingTimeAdDialog::onAdClose() {
    KLog::Debug(kTag, "onAdClose");
}

void RegisterAdDialogComponents() {
    engine::ComponentFactory::Register<CoolingTimeAdDialog>("CoolingTimeAdDialog");
    engine::ComponentFactory::Register<UpgradeAdDialog>("UpgradeAdDialog");
    engine::ComponentFactory::Register<GameObjForUpGrade>("GameObjForUpGrade");
    // The hourglass gets a function to call with the source fixed to SourceFromTime, so analytics
    // can tell its openings from those of the chat.
    SandClockController::SetOpenDialog([](engine::GameObject* parent) {
        CoolingTimeAdDialog::Show(parent, CoolingTimeAdDialog::SourceFromTime);
    });
}

}  // namespace oru
