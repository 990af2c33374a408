#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

// The desktop stand-in for the shell's WeChat payment.
struct DesktopPayKeys {
    // How the payment goes: "ok" (default) opens the payment page and waits
    // for the user; "fail" answers weChatPayFailed(-1) at once; "cancel"
    // answers weChatPayFailed(-2) at once, as a user backing out of WeChat;
    // "never" shows nothing and never answers, as a user who left WeChat
    // without coming back.
    static constexpr const char* kPayMode = "desktop_pay_mode";
    // The stand-in payment provider of the reference services, on the
    // wallet host: POST {"prepayid": ..., "sign": ...} (the order's payment
    // arguments) as JSON, answered {"ret": 0, "data": {..., "status":
    // "paid"}} once the order is marked paid.
    static constexpr const char* kConfirmPath = "/stand-in-pay/confirm";
    static constexpr const char* kPageResource = "Prefabs/Pages/UiDesktopWeChatPay";
    static constexpr const char* kPageName = "UiDesktopWeChatPay";
    // Above every page of the app.
    static constexpr int kPageDepth = 10000;
};

// One payment as the shell was handed it.
struct DesktopPayOrder {
    std::string appId, partnerId, prepayId, nonceStr, timeStamp, sign;
    int32_t productId = 0;
};

// The payment page: the package, its price, "确认支付" and "取消". Confirming
// tells the stand-in provider that the order is paid; the listener then
// hears weChatPaySuccess, or weChatPayFailed(-1) when the provider refused;
// cancelling gives weChatPayFailed(-2). Either way from a thread of its own.
class DesktopWeChatPayScript : public engine::Component {
  public:
    std::string_view Kind() const override { return "DesktopWeChatPayScript"; }
    void Start() override;

    void Show(DesktopPayOrder order);
    void Confirm();
    void Cancel();

    const DesktopPayOrder& Order() const { return _order; }
    bool Confirming() const { return _confirming; }
    // The price of `fen` as the page shows it: "￥6", "￥6.5", "￥0.01".
    static std::string PriceText(int64_t fen);

  private:
    void Bind();
    void SetText(std::string_view path, const std::string& text);
    void ShowPackage(const std::string& name, int64_t priceFen);
    void Close();

    DesktopPayOrder _order;
    bool _bound = false;
    bool _confirming = false;
    bool _finished = false;
};

// Defines the shell's pay object ("com.logic.MainActivity": the login
// stand-in's methods and "weChatPay") and result object
// ("com.quill.vela.wxapi.WXPayEntryActivity"), and makes the page's
// component known to templates. Call after RegisterDesktopLoginActivity,
// and again after Bridge::ResetForTests.
void RegisterDesktopWeChatPay();

// The payment page on screen, or null.
DesktopWeChatPayScript* OpenDesktopPayPage();

// Blocks until every answer the stand-in started has reached the listener.
// Tests call it before looking at what the listener heard.
void WaitForDesktopPayAnswers();

}  // namespace oru
