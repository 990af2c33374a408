#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/object.h"
#include "engine/ui.h"
#include "numerical/reward_video_ad.h"

namespace oru {

// One analytics row of an ad dialog: "vela_double_coin" takes the action,
// "vela_unlock_time" the action and the source.
void ReportAdDialog(const std::string& table, int action, int source);

// Offers to end the frozen time by watching a reward video, as often as the
// app server allows per day. Shown over the main screen, one at a time.
class CoolingTimeAdDialog : public engine::Component,
                            public RewardVideoLoadListener,
                            public RewardVideoInteractionListener {
  public:
    enum Source { SourceFromTime = 0, SourceFromChat = 1 };
    static constexpr const char* PrefabPath = "Prefabs/Business/CoolingTimePanel";
    using ReportTable = business::report::vela_unlock_time;
    static constexpr const char* Table = ReportTable::TABLE_NAME;
    static constexpr int ActionShowDialog = ReportTable::ActionShowDialog;
    static constexpr int ActionClickWatchAd = ReportTable::ActionClickWatchAd;
    static constexpr int ActionUnlockSuccess = ReportTable::ActionUnlockSuccess;

    std::string_view Kind() const override { return "CoolingTimeAdDialog"; }

    // Needs the cloud switch "unlock_time" of "vela_ad_status".
    static void Show(engine::GameObject* parent, int source);
    static void setSource(int source);
    static int CurrentSource() { return mSource; }
    static engine::GameObject* Current() { return _current.get(); }
    void Dismiss();

    void Start() override;
    void OnDestroy() override;
    void WatchAd();

    void onAdError(int code, const std::string& message) override;
    void onRewardVideoAdLoad(std::shared_ptr<RewardVideoAdAlone> ad) override;
    void onRewardVideoCached() override;
    void onAdShow() override;
    void onAdVideoBarClick() override;
    void onAdClose() override;
    void onVideoComplete() override;
    void onVideoError() override;

  private:
    // Claims the end of the cooling for the watched view.
    void FinishView();
    // Toasts only while the dialog is still on screen.
    void ToastIfAttached(const std::string& text, bool success);

    engine::Ref<engine::GameObject> closeText;
    engine::Ref<engine::GameObject> watchAdButton;
    engine::Ref<engine::Text> timesText;
    engine::Ref<engine::Text> btnText;
    engine::Ref<engine::Text> decribeText;
    int64_t id = 0;
    // The view id's answer came; the video ended before it did.
    bool _startAnswered = false;
    bool _completedEarly = false;
    std::shared_ptr<RewardVideoComponentListener<CoolingTimeAdDialog>> _listener;

    static engine::Ref<engine::GameObject> _current;
    static int mSource;
};

// Makes the ad dialogs' component kinds known and lets the hourglass open
// the cooling-time dialog.
void RegisterAdDialogComponents();

}  // namespace oru
