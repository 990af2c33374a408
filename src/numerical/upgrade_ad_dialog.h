#pragma once

#include <cstdint>
#include <memory>

#include "app/core/page.h"
#include "engine/coroutine.h"
#include "numerical/reward_video_ad.h"

namespace oru {

class GiftPanelController;

// Opens after the gift of a full gauge: the rewards of the cycle, and two
// ways to collect the coins, at once or doubled by a reward video.
class UpgradeAdDialog : public BasePageScript,
                        public RewardVideoLoadListener,
                        public RewardVideoInteractionListener {
  public:
    static constexpr const char* UiName = "UpgradeAdDialog";
    using ReportTable = business::report::vela_double_coin;
    static constexpr const char* Table = ReportTable::TABLE_NAME;
    static constexpr int ActionUpGradeDialogShow = ReportTable::ActionUpGradeDialogShow;
    static constexpr int ActionClickGetDirect = ReportTable::ActionClickGetDirect;
    static constexpr int ActionClickDoubleGet = ReportTable::ActionClickDoubleGet;
    static constexpr int ActionGetDirectSuccess = ReportTable::ActionGetDirectSuccess;
    static constexpr int ActionDoubleGetSuccess = ReportTable::ActionDoubleGetSuccess;
    static constexpr float CloseDelaySeconds = 5;
    // How long the paid amount stays on the card before the rewards fly away.
    static constexpr float AmountShowSeconds = 1.5f;
    // Where the dialog's parts sit in its template.
    static constexpr const char* CardPath = "GiftPanel/Panel/Card";

    std::string_view Kind() const override { return "UpgradeAdDialog"; }
    void OnCreate() override;
    void OnApplicationFocus(bool hasFocus) override;

    void GetDirect();
    void WatchAd();
    // "experience_value" down to a whole number of fills.
    static void fitExp();

    void onAdError(int code, const std::string& message) override;
    void onRewardVideoAdLoad(std::shared_ptr<RewardVideoAdAlone> ad) override;
    void onRewardVideoCached() override {}
    void onAdShow() override;
    void onAdVideoBarClick() override {}
    void onAdClose() override {}
    void onVideoComplete() override;
    void onVideoError() override;

    bool IsClaiming() const { return isClick; }
    // The card's label of the coins paid so far, hidden until an answer pays some.
    engine::Text* CoinAmount() const;

  private:
    void AddCoinsDirect(const std::optional<struct UpGradeAddCoins>& answer);
    void DoubleCoins(const std::optional<struct UpGradeAddCoins>& answer);
    void ResetUpgrade();
    void VideoFailed();
    void CloseLater();
    engine::Task CloseAfter(float seconds);
    void ShowCoins(int64_t paid);
    void HidePanelSoon();
    engine::Task HidePanelAfter(float seconds);
    GiftPanelController* Panel() const;

    engine::Ref<engine::GameObject> memoryObj;
    engine::Ref<engine::GameObject> PimLevalObj;
    engine::Ref<engine::GameObject> watchAdReceive;
    engine::Ref<engine::GameObject> directReceive;
    engine::Ref<engine::GameObject> memoryTipPanel;
    engine::Ref<engine::GameObject> memoryTipButton;
    engine::Ref<engine::GameObject> coinAmount;
    int64_t orderId = 0;
    int64_t viewId = 0;
    // Coins this dialog has paid: the claim's, then the doubling video's.
    int64_t _coinsPaid = 0;
    bool isClick = false;
    // The fill's coins were paid: the dialog stays open a while longer, but
    // neither button may claim them again.
    bool _claimed = false;
    bool hasClickVideo = false;
    bool _closing = false;
    bool _hiding = false;
    std::shared_ptr<RewardVideoComponentListener<UpgradeAdDialog>> _listener;
};

// Opens the upgrade dialog when the gift's animation ends.
class GameObjForUpGrade : public engine::Component {
  public:
    std::string_view Kind() const override { return "GameObjForUpGrade"; }
    void Start() override;
    void OnDestroy() override;
    void LoadDialog();

  private:
    int _listener = 0;
    engine::Ref<engine::Component> _gift;
};

}  // namespace oru
