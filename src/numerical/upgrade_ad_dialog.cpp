/*
 * Pays the coins of an upgrade, either directly or with a second payment for a watched video, and
 * then closes itself. OnCreate trims the card to the rewards that apply and wires the two buttons;
 * both post the rounded experience to the same address. The direct path ends with that answer,
 * while the video path goes on to fetch, show and complete a video, carrying orderId into the
 * start request and viewId into the end request. isClick blocks taps while a request runs, and
 * _claimed blocks them once coins were paid. GameObjForUpGrade opens the dialog when the gift
 * animation has finished.
 */
#include "numerical/upgrade_ad_dialog.h"

#include "app/core/event_manager.h"
#include "app/core/toast.h"
#include "business/logic/business_sdk.h"
#include "business/logic/request_server.h"
#include "business/network/single_ton.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "memory/memory_model.h"
#include "net/app_records.h"
#include "net/http_common_params.h"
#include "numerical/cooling_time_ad_dialog.h"
#include "numerical/gift_panel_controller.h"
#include "numerical/gift_script.h"
#include "numerical/numerical_config.h"
#include "platform/klog.h"
#include "platform/nimbo.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"UpgradeAdDialog"};
constexpr int kExpPerFill = 600;

// The new total is stored before the event goes out, so a receiver that reads the stored coins
// sees it.
void AddCoins(int64_t coins) {
    PrefsUtils::SetCurrentCoins(PrefsUtils::GetCurrentCoins() + coins);
    EventManager::Instance().SendEvent(EventID::CoinRefresh);
}

}  // namespace

// Rounds the stored experience down to a multiple of 600 and sets the memory value to 600. For
// example 1450 becomes 1200 and 450 becomes 0, while an exact 1200 leaves both values untouched.
// Both requests call this first, because they send the experience as it stands afterwards.
void UpgradeAdDialog::fitExp() {
    const int experience = PrefsUtils::GetExperienceValue();
    if (experience % kExpPerFill != 0) {
        PrefsUtils::SetExperienceValue(experience - experience % kExpPerFill);
        PrefsUtils::SetMemoryValue(kExpPerFill);
    }
}

GiftPanelController* UpgradeAdDialog::Panel() const {
    return gameObject().GetComponentInChildren<GiftPanelController>(true);
}

engine::Text* UpgradeAdDialog::CoinAmount() const {
    auto* amount = coinAmount.get();
    return amount ? amount->GetComponent<engine::Text>() : nullptr;
}

// Adds to a running total, since the video path pays twice: 50 and then 100 show as "+50" and then
// "+150".
void UpgradeAdDialog::ShowCoins(int64_t paid) {
    _coinsPaid += paid;
    if (auto* text = CoinAmount()) {
        text->text = "+" + std::to_string(_coinsPaid);
        text->gameObject().SetActive(true);
    }
}

// The rewards stay a moment after the answer, so the amount paid is read
// before the card flies away.
void UpgradeAdDialog::HidePanelSoon() {
    if (!_hiding) {
        _hiding = true;
        engine::StartStep(this, HidePanelAfter(AmountShowSeconds));
    }
}

engine::Task UpgradeAdDialog::HidePanelAfter(float seconds) {
    co_await engine::WaitSeconds(seconds);
    // The panel is looked up after the wait, not before it, because it may have gone in the
    // meantime.
    if (auto* panel = Panel()) {
        panel->HidePanel();
    }
}

void UpgradeAdDialog::OnCreate() {
    // Cleared before the first early return, so a dialog without its card does not leave the flag
    // set.
    PrefsUtils::SetShowingUpgradeDialog(false);
    engine::GameObject* card = gameObject().Find(CardPath);
    if (card == nullptr) {
        KLog::Error(kTag, "the dialog has no card at {0}", CardPath);
        return;
    }
    memoryObj = card->Find("Items/MemoryChip");
    PimLevalObj = card->Find("Items/PimLevel");
    coinAmount = card->Find("Items/Coins/Content/Amount");
    watchAdReceive = card->Find("WatchAdReceive");
    directReceive = card->Find("DirectReceive");
    memoryTipPanel = card->Find("MemoryTipPanel");
    memoryTipButton = card->Find("Items/MemoryChip/Content/MemoryTipButton");
    if (auto* amount = coinAmount.get()) {
        amount->SetActive(false);
    }

    auto& config = NumericalConfig::GetInstance();
    if (!config.IsPimLevelUpgrade()) {
        if (auto* pim = PimLevalObj.get()) {
            pim->SetActive(false);
        }
        if (auto* panel = Panel()) {
            // Index 1 is dropped before index 0 further down. With both rewards missing, the
            // second index is then right whether or not the list closes up after a drop.
            panel->DropItem(1);
        }
    }
    // Only a chip that was stored is shown as a reward: a full disk or a
    // complete album must not promise one.
    if (config.GetNumOfRewardMemFrag() != 0 && MemoryModel::CollectAChip()) {
        // The memory tip takes the place of the coins' tip while it shows.
        engine::Ref<engine::GameObject> tip = memoryTipPanel;
        engine::Ref<engine::GameObject> coinTip = card->Find("CoinTip");
        engine::OnTap(memoryTipButton.get(), [tip, coinTip] {
            if (auto* panel = tip.get()) {
                panel->SetActive(!panel->ActiveSelf());
                if (auto* other = coinTip.get()) {
                    // The state is read after the toggle above, so opening the memory tip hides
                    // the coins' tip and closing it brings that back.
                    other->SetActive(!panel->ActiveSelf());
                }
            }
        });
    } else {
        if (auto* memory = memoryObj.get()) {
            memory->SetActive(false);
        }
        if (auto* panel = Panel()) {
            panel->DropItem(0);
        }
    }
    if (Nimbo::getIntValue(NimboConstant::SECION_VELA_AD_STATUS, NimboConstant::KEY_DOUBLE_COIN,
                           NimboConstant::VALUE_DEFAULT) == 0) {
        if (auto* doubled = watchAdReceive.get()) {
            doubled->SetActive(false);
            // The card ends under the one button left; its parts hang from its top.
            auto* direct =
                directReceive ? directReceive->GetComponent<engine::RectTransform>() : nullptr;
            auto* rect = doubled->GetComponent<engine::RectTransform>();
            auto* panel =
                card->Parent() ? card->Parent()->GetComponent<engine::RectTransform>() : nullptr;
            if (direct && rect && panel) {
                // With the direct button at y -300 and the video button at y -420, the height
                // shrinks by 120, the distance between them.
                panel->sizeDelta.y -= direct->anchoredPosition.y - rect->anchoredPosition.y;
            }
        }
    }
    ReportAdDialog(Table, ActionUpGradeDialogShow, 0);
    engine::Ref<UpgradeAdDialog> self(this);
    engine::OnTap(directReceive.get(), [self] {
        if (self) {
            self->GetDirect();
        }
    });
    engine::OnTap(watchAdReceive.get(), [self] {
        if (self) {
            self->WatchAd();
        }
    });
    // Nothing here waits for this load, hence the null listener. It fills the cooling-time
    // placement, which is kept apart from the UpGradeAd placement that DoubleCoins fetches.
    SingleTon<RewardVideoAdManagerAlone>::Instance().preloadRewardVideoAd(
        PlaceIdConstant::CoolingTimeAd, nullptr);
    // Comes last, when the unused rewards are dropped and the card has its final height.
    if (auto* panel = Panel()) {
        panel->PanelAppear();
    }
}

void UpgradeAdDialog::GetDirect() {
    // Both buttons test the same two flags, so a tap on one also locks the other.
    if (isClick || _claimed) {
        return;
    }
    isClick = true;
    ReportAdDialog(Table, ActionClickGetDirect, 0);
    fitExp();
    const int experience = PrefsUtils::GetExperienceValue();
    KLog::Info(kTag, "Experience: 请求服务器奖励, 当前经验值: {0}", experience);
    auto params = HttpCommonParams::CreateCommonParams();
    params["exp"] = experience;
    // The answer may come after the dialog is destroyed. The Ref then yields null and the answer
    // is dropped.
    engine::Ref<UpgradeAdDialog> self(this);
    RequestServerHelper::PostRequest<UpGradeAddCoins>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::UpGradeCoins),
        params, [self](std::optional<UpGradeAddCoins> answer) {
            if (auto* dialog = self.get()) {
                dialog->AddCoinsDirect(answer);
            }
        });
}

void UpgradeAdDialog::AddCoinsDirect(const std::optional<UpGradeAddCoins>& answer) {
    // Released for either outcome; on success _claimed takes over within this same call, so no tap
    // can slip in between.
    isClick = false;
    if (!answer || answer->ret != 0) {
        ResetUpgrade();
        return;
    }
    _claimed = true;
    AddCoins(answer->coin);
    ShowCoins(answer->coin);
    Toast::Show(ToastContent::UpGradeSuccess, true);
    // The card and the page leave on separate timers, AmountShowSeconds for the card and
    // CloseDelaySeconds for the page.
    HidePanelSoon();
    CloseLater();
    ReportAdDialog(Table, ActionGetDirectSuccess, 0);
    if (PrefsUtils::GetMemoryFullTimes() == 1) {
        // The first cycle closes without frozen time.
        PrefsUtils::SetIsUpgrading(false);
        EventManager::Instance().SendEvent(EventID::EndTime);
    } else {
        EventManager::Instance().SendEvent(EventID::StartTime);
    }
}

void UpgradeAdDialog::WatchAd() {
    if (isClick || _claimed) {
        return;
    }
    isClick = true;
    // Set at the tap, not when the video starts, so from here on a return of focus closes the
    // dialog.
    hasClickVideo = true;
    ReportAdDialog(Table, ActionClickDoubleGet, 0);
    fitExp();
    auto params = HttpCommonParams::CreateCommonParams();
    params["exp"] = PrefsUtils::GetExperienceValue();
    engine::Ref<UpgradeAdDialog> self(this);
    RequestServerHelper::PostRequest<UpGradeAddCoins>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::UpGradeCoins),
        params, [self](std::optional<UpGradeAddCoins> answer) {
            if (auto* dialog = self.get()) {
                dialog->DoubleCoins(answer);
            }
        });
}

void UpgradeAdDialog::DoubleCoins(const std::optional<UpGradeAddCoins>& answer) {
    isClick = false;
    if (!answer || answer->ret != 0) {
        ResetUpgrade();
        return;
    }
    // The first coins are paid before any video is fetched, so a video that fails costs only the
    // second payment.
    _claimed = true;
    // Must be stored before the fetch below, because onRewardVideoAdLoad sends it to the server.
    orderId = answer->orderId;
    AddCoins(answer->coin);
    ShowCoins(answer->coin);
    EventManager::Instance().SendEvent(EventID::StartTime);
    // Kept in a field because the same object serves twice: as load listener here and as
    // interaction listener when the video is shown. It has to be set before the fetch, whose
    // answer uses it.
    _listener = RewardVideoListenerOf(this);
    SingleTon<RewardVideoAdManagerAlone>::Instance().fetchRewardVideoAd(PlaceIdConstant::UpGradeAd,
                                                                        _listener);
}

// The loaded video itself is not needed: the manager keeps the last one of each placement and
// shows it by id. The show does not wait for the start request, which only fetches the view id.
void UpgradeAdDialog::onRewardVideoAdLoad(std::shared_ptr<RewardVideoAdAlone>) {
    SingleTon<RewardVideoAdManagerAlone>::Instance().showRewardVideoAd(PlaceIdConstant::UpGradeAd,
                                                                       _listener);
    auto params = HttpCommonParams::CreateCommonParams();
    params["order_id"] = orderId;
    engine::Ref<UpgradeAdDialog> self(this);
    RequestServerHelper::PostRequest<CoolingTimeAdStart>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::UpGradeAdStart),
        params, [self](std::optional<CoolingTimeAdStart> answer) {
            // A failed start answer leaves viewId as it was and does not stop the video;
            // onVideoComplete sends the value held at that moment.
            if (auto* dialog = self.get(); dialog && answer && answer->ret == 0) {
                dialog->viewId = answer->id;
            }
        });
}

void UpgradeAdDialog::onVideoComplete() {
    auto params = HttpCommonParams::CreateCommonParams();
    params["view_id"] = viewId;
    engine::Ref<UpgradeAdDialog> self(this);
    RequestServerHelper::PostRequest<CoolingTimeAdEnd>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::UpGradeAdEnd),
        params, [self](std::optional<CoolingTimeAdEnd> answer) {
            auto* dialog = self.get();
            if (dialog == nullptr) {
                return;
            }
            // A refused end request ends like a failed video, and the coins paid in DoubleCoins
            // stay.
            if (!answer || answer->ret != 0) {
                dialog->VideoFailed();
                return;
            }
            AddCoins(answer->coin);
            dialog->ShowCoins(answer->coin);
            dialog->HidePanelSoon();
            Toast::Show(ToastContent::UpGradeSuccess, true);
            ReportAdDialog(Table, ActionDoubleGetSuccess, 0);
            dialog->CloseLater();
        });
}

void UpgradeAdDialog::onAdShow() {
    KLog::Info(kTag, "onAdShow");
}

void UpgradeAdDialog::onAdError(int code, const std::string& message) {
    KLog::Warning(kTag, "onAdError code=={0}***message=={1}", code, message);
    VideoFailed();
}

void UpgradeAdDialog::onVideoError() {
    VideoFailed();
}

// Runs only after DoubleCoins has paid and sent StartTime. Unlike ResetUpgrade it therefore leaves
// the upgrading flag alone and sends no EndTime.
void UpgradeAdDialog::VideoFailed() {
    Toast::Show(ToastContent::AdWatchFaile, false);
    finish();
}

// For a coin request that failed before anything was paid: the upgrade is called off and EndTime
// is sent, so no frozen time follows from it.
void UpgradeAdDialog::ResetUpgrade() {
    Toast::Show(ToastContent::NetWorkFail, false);
    PrefsUtils::SetIsUpgrading(false);
    EventManager::Instance().SendEvent(EventID::EndTime);
    finish();
}

void UpgradeAdDialog::CloseLater() {
    // Later calls are ignored, so the delay counts from the first one.
    if (!_closing) {
        _closing = true;
        engine::StartStep(this, CloseAfter(CloseDelaySeconds));
    }
}

engine::Task UpgradeAdDialog::CloseAfter(float seconds) {
    co_await engine::WaitSeconds(seconds);
    finish();
}

void UpgradeAdDialog::OnApplicationFocus(bool hasFocus) {
    if (!hasFocus) {
        KLog::Info(kTag, "没有焦点，返回");
        return;
    }
    // Coming back to the app closes the page once the video button was tapped, whether or not the
    // video was played to its end.
    if (hasClickVideo) {
        KLog::Info(kTag, "点击过激励视频，重新进入时关闭对话框");
        finish();
    }
}

// ---- GameObjForUpGrade ----

void GameObjForUpGrade::Start() {
    auto* gift = engine::FindObjectOfType<GiftScript>();
    if (gift == nullptr) {
        KLog::Warning(kTag, "no gift to wait for");
        return;
    }
    _gift = gift;
    engine::Ref<GameObjForUpGrade> self(this);
    // The returned handle is kept because OnDestroy needs it to take this callback off the gift
    // again.
    _listener = gift->OnGiftAnimFinish.Add([self] {
        if (self) {
            self->LoadDialog();
        }
    });
}

void GameObjForUpGrade::OnDestroy() {
    // The cast gives null when no gift was found in Start or the gift is already gone, and then
    // there is nothing to remove.
    if (auto* gift = dynamic_cast<GiftScript*>(_gift.get())) {
        gift->OnGiftAnimFinish.Remove(_listener);
    }
}

void GameObjForUpGrade::LoadDialog() {
    PageManager::GetInstance().OpenPage(UpgradeAdDialog::UiName);
}

}  // namespace oru
