#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "analytics/tables.h"
#include "app/core/page.h"
#include "business/model/recharge_beans.h"
#include "business/model/shop_beans.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

class IBusinessRecharge;

// Where a charge dialog was opened from, as the coin-recharge report counts
// it.
namespace ChargeSource {
// from the not-enough-coins page
inline constexpr int SourceBuyGoods = business::report::vela_coin_recharge::SourceBuyGoods;
// from a tap on the coin balance
inline constexpr int SourceCoinBalance = business::report::vela_coin_recharge::SourceCoinBalance;
}  // namespace ChargeSource

// The coin-recharge analytics rows ("vela_coin_recharge"). They go out
// through the table's class; a test hook, when set, takes them instead.
struct ChargeReport {
    using Rows = business::report::vela_coin_recharge;
    static constexpr const char* Table = Rows::TABLE_NAME;
    static constexpr int ActionShow = Rows::ActionShow;
    static constexpr int ActionClickItem = Rows::ActionClickItem;
    static constexpr int ActionClose = Rows::ActionClose;
    static constexpr int ActionPaySuccess = Rows::ActionPaySuccess;
    static constexpr int ActionPayCancel = Rows::ActionPayCancel;
    static constexpr int ActionPayFailure = Rows::ActionPayFailure;
    static constexpr int ActionPayWayNone = Rows::ActionPayWayNone;
    static constexpr int ActionPayWayWeiXin = Rows::ActionPayWayWeiXin;

    // `itemId` is the package id as text, "0" when there is none.
    static void Report(int action, const std::string& itemId, int payWay, int source);
    using Reporter = std::function<void(const std::string& table, const nlohmann::json& row)>;
    static void SetReporter(Reporter reporter);
};

// The overlay that sells coin packages through the wallet service. At most
// one lives at a time; it stays until it is closed, and then tells its
// opener whether the last payment made in it succeeded.
class ChargeDialog : public engine::Component {
  public:
    using RechargeCallBack = std::function<void(bool rechargeSuccess)>;

    static constexpr const char* ChargeDialogPrefabName = "ChargeDialog";
    static constexpr const char* PREFAB_PATH = "Prefabs/ToolBox/ChargeDialog";
    static constexpr const char* ITEM_PREFAB_PATH = "Prefabs/ToolBox/ChargeCoinItem";
    // The wallet's coin type of the packages sold here.
    static constexpr const char* COIN_TYPE = "1";
    static constexpr const char* GRID_PATH = "BackgroundImage/Grid";
    static constexpr const char* TITLE_PATH = "BackgroundImage/TitlePanel";
    static constexpr const char* LOADING_PATH = "BackgroundImage/Loading";
    // A visible way out beside the root's own button (the dimmed area).
    static constexpr const char* CLOSE_ICON_PATH = "BackgroundImage/CloseButton";
    static constexpr const char* SUCCESS_TOAST = "充值成功，金币+";
    static constexpr const char* FAIL_TOAST = "充值失败，请重试一下";

    // What an item hands the dialog once a payment has ended.
    static constexpr int RESULT_SUCCESS = 101;
    static constexpr int RESULT_CANCEL = 102;
    static constexpr int RESULT_FAIL = 103;
    using ResultHandler = std::function<void(int code, const ProductBean& bean)>;

    std::string_view Kind() const override { return "ChargeDialog"; }
    void Awake() override;
    void Start() override;
    void Update() override;

    // Creates the dialog under `parent` unless one is open; either way the
    // live dialog takes `source` and `onRechargeCallBack`. Nothing for a
    // null parent.
    static void Show(engine::GameObject* parent, int source, RechargeCallBack onRechargeCallBack);
    // The live dialog, or null.
    static ChargeDialog* Live();
    // Destroys the live dialog and answers its callback; nothing when none
    // is open.
    static void Close();

    // The wallet the dialog and its items talk to; null puts back the
    // business facade's.
    static void SetRechargeService(IBusinessRecharge* service);
    static IBusinessRecharge& RechargeService();

    // The packages have arrived (on the main thread).
    void OnPackages(const std::vector<ProductBean>& packages);
    // An item's payment ended with `code`; other codes are ignored.
    void OnChargeResult(int code, const ProductBean& bean);

    int Source() const { return _sourceFrom; }
    bool ChargeSuccess() const { return _chargeSuccess; }
    engine::GameObject* Grid() const { return _grid.get(); }
    engine::GameObject* TitlePanel() const { return _titlePanel.get(); }
    engine::GameObject* Loading() const { return _loading.get(); }
    engine::Button* CloseButton() const { return _closeButton.get(); }

  private:
    // The most rows of packages the panel grows to hold.
    static constexpr size_t MAX_ROWS = 3;
    void FitPanel(size_t count, bool banner);

    RechargeCallBack _callback;
    bool _chargeSuccess = false;
    int _sourceFrom = 0;
    engine::Ref<engine::GameObject> _grid;
    engine::Ref<engine::GameObject> _titlePanel;
    engine::Ref<engine::GameObject> _loading;
    engine::Ref<engine::Button> _closeButton;
    engine::Ref<engine::GameObject> _closeIcon;
};

// One coin package of the charge dialog. Template children: "Icon" (the
// packaged picture) with "Icon/Picture" (a fetched one over it), "CoinText",
// "PayButton" with "PayButton/PriceText", and "BonusTag" with
// "BonusTag/Text".
class ChargeCoinItem : public engine::Component {
  public:
    // The verification message that means the user cancelled in WeChat.
    static constexpr const char* WeiXinRechargeCancel = "-2";
    static constexpr const char* BONUS_PREFIX = "赠 ";

    std::string_view Kind() const override { return "ChargeCoinItem"; }
    void Awake() override;
    void Update() override;
    void OnApplicationFocus(bool hasFocus) override;

    // Shows `bean`; `handler` hears the outcome of every payment started
    // here, on the main thread.
    void SetData(const ProductBean& bean, ChargeDialog::ResultHandler handler, int source);
    // Starts a payment of the package, unless one is under way.
    void GoToPay();

    // "￥" and the yuan of `fen` without trailing zeros: 600 → "￥6", 650 → "￥6.5".
    static std::string PriceText(int64_t fen);

    const ProductBean& Bean() const { return _bean; }
    bool IsChargeLoading() const { return _flags->isChargeLoading; }
    engine::Text* CoinText() const { return _coinText.get(); }
    engine::Text* PriceLabel() const { return _priceText.get(); }
    engine::GameObject* BonusTag() const { return _bonusTag.get(); }
    engine::Text* BonusText() const { return _bonusText.get(); }
    engine::RawImage* FetchedIcon() const { return _fetchedIcon.get(); }
    engine::GameObject* PayButton() const { return _payButton.get(); }

  private:
    // What the payment and verification answers may set from any thread;
    // shared with their callbacks, so an answer after the item is gone
    // lands here and nowhere else.
    struct Flags {
        std::atomic<bool> isRechargeFail{false};
        std::atomic<bool> isRechargeSuccess{false};
        std::atomic<bool> isRechargeCancel{false};
        std::atomic<bool> needVerifyOrder{false};
        std::atomic<bool> isChargeLoading{false};
        std::mutex orderLock;
        std::string currentOrderId;
        int currentProductIdWithInt = 0;
        std::string currentOrderMessage;

        void OnRechargeResult(const RechargeResult* result);
        void OnVerified(bool verified, const std::string& message);
    };

    void Show();

    ProductBean _bean;
    bool _hasBean = false;
    int _sourceFrom = 0;
    ChargeDialog::ResultHandler _handler;
    std::shared_ptr<Flags> _flags = std::make_shared<Flags>();
    engine::Ref<engine::Image> _icon;
    engine::Ref<engine::RawImage> _fetchedIcon;
    engine::Ref<engine::Text> _coinText;
    engine::Ref<engine::Text> _priceText;
    engine::Ref<engine::GameObject> _payButton;
    engine::Ref<engine::GameObject> _bonusTag;
    engine::Ref<engine::Text> _bonusText;
};

// The page shown when a purchase is refused for lack of coins; its charge
// button closes it and then calls the charge callback.
class CoinNotEnoughDialog : public BasePageScript {
  public:
    using ClickChargeCallBack = std::function<void()>;
    static constexpr const char* PAGE_NAME = "UiCoinNotEnoughDialog";

    std::string_view Kind() const override { return "CoinNotEnoughDialog"; }
    void OnCreate() override;
    void SetClickChargeCallBack(ClickChargeCallBack callback);

    void OnClickCancel();
    void OnClickCharge();

  private:
    ClickChargeCallBack _clickCharge;
};

// The kinds the charge dialog's, its items' and the page's templates name.
void RegisterChargeComponents();

}  // namespace oru
