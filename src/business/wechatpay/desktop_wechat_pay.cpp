/*
 * Stands in for the phone's WeChat payment on the desktop by defining the two bridge classes the
 * app calls. weChatPay either answers at once or opens a payment page, as the pay mode setting
 * says; the page's buttons then confirm the order with the wallet host or cancel it. Results
 * travel back through one shared PayAnswers, which invokes the listener last set by
 * setWeChatPayCallBack. RegisterDesktopWeChatPay has to run first, since the page's script and
 * both classes are registered there, and a listener must be set before a result is sent, or the
 * result is only logged.
 */
#include "business/wechatpay/desktop_wechat_pay.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/logic/request_server.h"
#include "business/login/login_manager.h"
#include "business/model/recharge_beans.h"
#include "business/model/shop_beans.h"
#include "business/network/http_const.h"
#include "business/network/http_transfer.h"
#include "business/wechatpay/wechat_pay.h"
#include "engine/bridge.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/web.h"
#include "platform/answer_threads.h"
#include "platform/klog.h"

namespace oru {

namespace {

using engine::JArgs;
using engine::JAs;
using engine::JValue;

constexpr KLog::Tag kTag{"DesktopWeChatPay"};
constexpr double kConfirmTimeoutSeconds = 10;
// The coin type of the packages the charge dialog sells.
constexpr const char* kCoinType = "1";

// The listener the result object was handed last, and the threads that
// carry answers to it. Answers come from threads of their own, as the
// phone's do, so the app's receivers must move them to the main thread.
class PayAnswers {
  public:
    // Waits before the members go away, so no answer thread is left running while they are
    // destroyed.
    ~PayAnswers() { Wait(); }

    void SetListener(std::shared_ptr<engine::JProxy> listener) {
        std::lock_guard lock(_mutex);
        _listener = std::move(listener);
    }

    void Send(const char* method, int32_t value) {
        std::lock_guard lock(_mutex);
        // The thread gets its own shared pointer, so a listener replaced while an answer is under
        // way stays alive until that answer is delivered.
        auto listener = _listener;
        if (!listener) {
            KLog::Warning(kTag, "no pay listener for {0}", method);
            return;
        }
        _threads.Start([listener, method, value] { listener->Invoke(method, {value}); });
    }

    // Leaves the mutex alone on purpose of order: if it were held here, a listener that sets a new
    // listener or sends another answer would block while this waits for it.
    void Wait() { _threads.Wait(); }

  private:
    std::mutex _mutex;
    std::shared_ptr<engine::JProxy> _listener;
    AnswerThreads _threads;
};

PayAnswers& Answers() {
    static PayAnswers answers;
    return answers;
}

// Success carries the product id and failure a result code, both as the one integer argument of
// the listener's method.
void Succeed(int32_t productId) {
    Answers().Send(WeChatPayHelper::kSuccess, productId);
}

void Fail(int32_t code) {
    Answers().Send(WeChatPayHelper::kFailed, code);
}

// A Ref and not a plain pointer, because the page destroys itself in Close and this must then read
// as null instead of dangling.
engine::Ref<DesktopWeChatPayScript>& CurrentPage() {
    static engine::Ref<DesktopWeChatPayScript> page;
    return page;
}

void OpenPage(DesktopPayOrder order) {
    if (DesktopWeChatPayScript* old = CurrentPage().get()) {
        // One payment at a time: a new one ends the one left open.
        old->Cancel();
    }
    // Each way out of this function before the page is shown sends a failure, because the app gets
    // its result only through the listener and would otherwise go on waiting.
    auto made = engine::InstantiateResource(DesktopPayKeys::kPageResource);
    if (!made) {
        KLog::Error(kTag, "the payment page cannot be made: {0}", made.error().message);
        Fail(PayResultState::ERR_COMM);
        return;
    }
    engine::GameObject* root = made.value();
    auto* page = root->GetComponent<DesktopWeChatPayScript>();
    if (!page) {
        KLog::Error(kTag, "the payment page has no script");
        // The object was already made from the resource, so it has to be destroyed here or it
        // would stay in the scene without a script to close it.
        engine::GameObject::Destroy(root);
        Fail(PayResultState::ERR_COMM);
        return;
    }
    // WeChat's page is not one of the app's: a scene change leaves it.
    engine::GameObject::DontDestroyOnLoad(root);
    if (auto* canvas = root->GetComponent<engine::Canvas>()) {
        canvas->depth = DesktopPayKeys::kPageDepth;
    }
    CurrentPage() = page;
    page->Show(std::move(order));
}

JValue WeChatPay(const JArgs& args) {
    // Missing arguments read as an empty text, or 0 for the number at index 6, so a short call
    // still builds an order.
    auto text = [&args](size_t i) { return i < args.size() ? JAs<std::string>(args[i]) : ""; };
    DesktopPayOrder order{text(0),
                          text(1),
                          text(2),
                          text(3),
                          text(4),
                          text(5),
                          args.size() > 6 ? JAs<int32_t>(args[6]) : 0};
    const std::string mode =
        engine::SettingsStore::Instance().GetString(DesktopPayKeys::kPayMode, "ok");
    // "fail" and "cancel" answer without a page, and "never" sends nothing at all, which lets the
    // app's own waiting be tried out. "ok", the default, and unknown modes open the page.
    if (mode == "fail") {
        Fail(PayResultState::ERR_COMM);
    } else if (mode == "cancel") {
        Fail(PayResultState::ERR_USER_CANCEL);
    } else if (mode == "never") {
        KLog::Info(kTag, "the payment of {0} stays without an answer", order.prepayId);
    } else {
        if (mode != "ok") {
            KLog::Warning(kTag, "unknown {0} \"{1}\"; paying as usual", DesktopPayKeys::kPayMode,
                          mode);
        }
        OpenPage(std::move(order));
    }
    // The return value is empty in each mode; the outcome reaches the app through the listener.
    return {};
}

}  // namespace

// ---- the page ----

void DesktopWeChatPayScript::Start() {
    Bind();
}

void DesktopWeChatPayScript::Bind() {
    // Both Start and Show call this, in whichever order they run, and the flag keeps a button from
    // getting its handler twice.
    if (_bound) {
        return;
    }
    _bound = true;
    // The handlers hold a Ref and test it, since a tap may be handled after the page has been
    // destroyed.
    engine::Ref<DesktopWeChatPayScript> self = this;
    engine::OnTap(gameObject().Find("Panel/ConfirmButton"), [self] {
        if (self) {
            self->Confirm();
        }
    });
    engine::OnTap(gameObject().Find("Panel/CancelButton"), [self] {
        if (self) {
            self->Cancel();
        }
    });
}

void DesktopWeChatPayScript::SetText(std::string_view path, const std::string& text) {
    // A page template without this object or label is tolerated; the text is simply not shown.
    if (engine::GameObject* object = gameObject().Find(path)) {
        if (auto* label = object->GetComponent<engine::Text>()) {
            label->text = text;
        }
    }
}

void DesktopWeChatPayScript::ShowPackage(const std::string& name, int64_t priceFen) {
    SetText("Panel/PackageName", name);
    // A price of 0 means "not known yet" and leaves the field blank, which is how Show first fills
    // the page.
    SetText("Panel/Price", priceFen > 0 ? PriceText(priceFen) : "");
}

void DesktopWeChatPayScript::Show(DesktopPayOrder order) {
    Bind();
    _order = std::move(order);
    // This placeholder stays on the page when the list does not arrive, does not read or lacks the
    // product. The buttons work all the same, because confirming needs only the order.
    ShowPackage("金币礼包 " + std::to_string(_order.productId), 0);
    // The order's arguments carry no amount: the package comes from the
    // wallet's own list, as the provider would show what the order costs.
    engine::Ref<DesktopWeChatPayScript> self = this;
    const int32_t productId = _order.productId;
    BusinessHttpManager::GetPayListByRequest(
        kCoinType, [self, productId](std::optional<HttpStringResult> answer) {
            // The answer may come after the page was closed, so `self` is tested before anything
            // is shown.
            if (!self || !answer || answer->data.empty()) {
                return;
            }
            const std::string clear =
                RequestServerHelper::Decrypt(NetworkImp::TYPE_REQUEST_WALLET, answer->data);
            try {
                for (const auto& package :
                     nlohmann::json::parse(clear).get<std::vector<ProductBean>>()) {
                    if (package.id == productId) {
                        // A rebate counts only when it is above 0 and below the full price: with a
                        // price of 600, a rebate price of 500 shows 500, while 0 or 600 shows 600.
                        const bool reduced =
                            package.rebatePrice > 0 && package.rebatePrice < package.price;
                        self->ShowPackage(package.name,
                                          reduced ? package.rebatePrice : package.price);
                        return;
                    }
                }
            } catch (const std::exception&) {
                KLog::Warning(kTag, "the pay list does not read");
            }
        });
}

void DesktopWeChatPayScript::Confirm() {
    // `_confirming` is not reset, so an order is sent for confirmation once at most, and Cancel is
    // shut out from then on.
    if (_confirming || _finished) {
        return;
    }
    _confirming = true;
    const std::string url = HttpConst::WalletUrl(DesktopPayKeys::kConfirmPath);
    const int32_t productId = _order.productId;
    engine::Ref<DesktopWeChatPayScript> self = this;
    // Each outcome ends here. The product id is captured by value because the page may be gone
    // when the answer arrives; the result is still sent then, and only the closing is skipped.
    auto finish = [self, productId](bool paid) {
        if (paid) {
            Succeed(productId);
        } else {
            Fail(PayResultState::ERR_COMM);
        }
        if (self) {
            self->Close();
        }
    };
    if (url.empty()) {
        KLog::Error(kTag, "no wallet host to confirm the payment with");
        finish(false);
        return;
    }
    auto request = engine::WebRequest::Post(
        url, nlohmann::json{{"prepayid", _order.prepayId}, {"sign", _order.sign}}.dump(),
        "application/json");
    request->SetTimeout(kConfirmTimeoutSeconds);
    // A transfer that ends without a body, such as one that runs into the timeout, leaves `paid`
    // false and is reported as a failure.
    http_detail::StartTransfer(std::move(request), url, [finish](http_detail::Answer answer) {
        bool paid = false;
        if (answer.kind == http_detail::AnswerKind::Body) {
            // With exceptions turned off, text that is not JSON gives a discarded value, which is
            // not an object and so counts as unpaid.
            const auto json = nlohmann::json::parse(answer.body, nullptr, false);
            // The provider's own word: ret 0 with the order marked paid.
            paid = json.is_object() && json.value("ret", -1) == 0 && json.contains("data") &&
                   json["data"].is_object() && json["data"].value("status", "") == "paid";
        }
        if (!paid) {
            KLog::Warning(kTag, "the provider did not take the payment");
        }
        finish(paid);
    });
}

void DesktopWeChatPayScript::Cancel() {
    // Once a confirmation is under way its own answer decides the result, so a cancel is ignored
    // and the order does not get two.
    if (_confirming || _finished) {
        return;
    }
    Fail(PayResultState::ERR_USER_CANCEL);
    Close();
}

void DesktopWeChatPayScript::Close() {
    // Destruction waits for the end of the frame, so the flag is what stops another tap on either
    // button until then.
    _finished = true;
    engine::GameObject::Destroy(&gameObject());
}

// Takes hundredths and drops needless zeros: 600 gives "￥6", 650 gives "￥6.5" and 605 gives
// "￥6.05".
std::string DesktopWeChatPayScript::PriceText(int64_t fen) {
    std::string text = "￥" + std::to_string(fen / 100);
    const int64_t cents = fen % 100;
    if (cents != 0) {
        text += '.';
        text += static_cast<char>('0' + cents / 10);
        if (cents % 10 != 0) {
            text += static_cast<char>('0' + cents % 10);
        }
    }
    return text;
}

// ---- registration ----

void RegisterDesktopWeChatPay() {
    // OpenPage looks for this script on the page built from the resource, so the name must be
    // known to the factory before the first payment.
    engine::ComponentFactory::Register<DesktopWeChatPayScript>("DesktopWeChatPayScript");
    auto& bridge = engine::Bridge::Instance();
    bridge.Define(AndroidWeChatPay::kClassName).Ctor([](const JArgs&) {
        auto methods = std::make_shared<engine::MethodTable>();
        // The same bridge class also carries the desktop login methods, so both sets go into one
        // table.
        AddDesktopLoginMethods(*methods);
        methods->Def("weChatPay", WeChatPay);
        return methods;
    });
    bridge.Define(WeChatPayHelper::kClassName).Ctor([](const JArgs&) {
        auto methods = std::make_shared<engine::MethodTable>();
        methods->Def("setWeChatPayCallBack", [](const JArgs& args) -> JValue {
            std::shared_ptr<engine::JProxy> listener;
            if (!args.empty()) {
                // An argument of another type leaves `listener` null. The null is stored as well,
                // replacing the previous listener, and later results are then logged and dropped.
                if (auto* p = std::get_if<std::shared_ptr<engine::JProxy>>(&args[0])) {
                    listener = *p;
                }
            }
            if (!listener) {
                KLog::Error(kTag, "setWeChatPayCallBack without a listener");
            }
            Answers().SetListener(std::move(listener));
            return {};
        });
        return methods;
    });
}

// Null when no payment page is open.
DesktopWeChatPayScript* OpenDesktopPayPage() {
    return CurrentPage().get();
}

void WaitForDesktopPayAnswers() {
    Answers().Wait();
}

}  // namespace oru
