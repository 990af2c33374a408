#pragma once

#include <functional>
#include <string>

#include "app/core/page.h"
#include "engine/object.h"

namespace oru {

// Where a charge dialog was opened from, as the coin-recharge report counts
// it.
namespace ChargeSource {
inline constexpr int SourceBuyGoods = 1;     // from the not-enough-coins page
inline constexpr int SourceCoinBalance = 2;  // from a tap on the coin balance
}  // namespace ChargeSource

// The overlay that sells coin packages through the wallet service. At most
// one lives at a time; it stays until it is closed, and then tells its
// opener whether the last payment made in it succeeded.
class ChargeDialog : public engine::Component {
  public:
    using RechargeCallBack = std::function<void(bool rechargeSuccess)>;

    static constexpr const char* ChargeDialogPrefabName = "ChargeDialog";
    static constexpr const char* PREFAB_PATH = "Prefabs/ToolBox/ChargeDialog";

    std::string_view Kind() const override { return "ChargeDialog"; }

    // Creates the dialog under `parent` unless one is open; either way the
    // live dialog takes `source` and `onRechargeCallBack`. Nothing for a
    // null parent.
    static void Show(engine::GameObject* parent, int source, RechargeCallBack onRechargeCallBack);
    // The live dialog, or null.
    static ChargeDialog* Live();
    // Destroys the live dialog and answers its callback; nothing when none
    // is open.
    static void Close();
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

  private:
    ClickChargeCallBack _clickCharge;
};

// The kinds the charge dialog's, its items' and the page's templates name.
void RegisterChargeComponents();

}  // namespace oru
