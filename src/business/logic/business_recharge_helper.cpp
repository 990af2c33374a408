/*
 * Runs a WeChat recharge from wallet order to verification, and fetches the list of coin packages.
 * RechargeMoney records the callback in one mutex-guarded State, asks the wallet for an order and
 * hands the decrypted order arguments to the WeChat payment. The payment comes back later through
 * OnPaySuccess or OnPayFailed, which find the callback in that State. Verification is a separate
 * call, made afterwards with the order id. BusinessRechargeHelper forwards recharge and
 * verification to these static methods and sends the list request itself.
 */
#include "business/logic/business_recharge_helper.h"

#include <exception>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "business/logic/request_server.h"
#include "business/login/login_manager.h"
#include "business/network/network_imp.h"
#include "business/network/single_ton.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"RechargeHelper"};

// The clear text of a wallet answer's data; empty for no answer, no data
// or data that does not decrypt.
std::string WalletClearText(const std::optional<HttpStringResult>& answer) {
    if (!answer || answer->data.empty()) {
        return {};
    }
    return RequestServerHelper::Decrypt(NetworkImp::TYPE_REQUEST_WALLET, answer->data);
}

template <typename T>
std::optional<T> ReadRecord(const std::string& clear) {
    // parse throws on malformed or empty text and get throws on a JSON type mismatch. Both become
    // nullopt, so callers test one value and neither exception escapes into a network callback.
    try {
        return nlohmann::json::parse(clear).get<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

RechargeResult Failure(const char* message) {
    RechargeResult result;
    result.isRechargeSuccess = false;
    result.message = message;
    return result;
}

}  // namespace

RechargeHelper::State& RechargeHelper::Statics() {
    static State state;
    return state;
}

void RechargeHelper::RechargeMoney(int productId, RechargeAction callback) {
    auto helper = std::make_shared<WeChatPayHelper>();
    {
        // This scope must end before PayByRequest below: without an access token the answer
        // handler runs inside that call and locks the same mutex, which is not recursive. Clearing
        // orderId keeps an earlier order from being reported with this recharge.
        State& s = Statics();
        std::lock_guard lock(s.lock);
        s.mCallback = std::move(callback);
        s.mWeChatPayHelper = helper;
        s.productIdWithInt = productId;
        s.orderId.clear();
    }
    helper->setWeChatPayCallBack(&RechargeHelper::OnPaySuccess, &RechargeHelper::OnPayFailed);

    BusinessHttpManager::PayByRequest(productId, [productId](
                                                     std::optional<HttpStringResult> answer) {
        // Copies the callback under the lock but calls it after the release, so a receiver may
        // call OrderId or start another recharge without deadlocking. OnPaySuccess and OnPayFailed
        // do the same.
        auto fail = [](const char* message) {
            RechargeAction callback;
            {
                State& s = Statics();
                std::lock_guard lock(s.lock);
                callback = s.mCallback;
            }
            if (callback) {
                callback(Failure(message));
            }
        };
        if (!answer || answer->data.empty()) {
            fail(kResultNull);
            return;
        }
        const std::string clear = WalletClearText(answer);
        if (clear.empty()) {
            fail(kJsonNull);
            return;
        }
        const auto order = ReadRecord<PayOrderBean>(clear);
        if (!order) {
            fail(kOrderNull);
            return;
        }
        {
            // The order id must be in the state before weChatPay starts, because OnPaySuccess is
            // given only the product id and takes the order id from here.
            State& s = Statics();
            std::lock_guard lock(s.lock);
            s.orderId = order->orderId;
        }
        const PayOrderArgsBean& a = order->args;
        AndroidWeChatPay pay;
        if (a.appid.empty() || a.partnerid.empty() || a.prepayid.empty() || a.noncestr.empty() ||
            a.timestamp.empty() || a.sign.empty()) {
            KLog::Error(kTag, "微信支付所需参数为空");
            return;
        }
        {
            State& s = Statics();
            std::lock_guard lock(s.lock);
            s.token = UserInfoManager::getAccessToken();
        }
        pay.weChatPay(a.appid, a.partnerid, a.prepayid, a.noncestr, a.timestamp, a.sign, productId);
    });
}

void RechargeHelper::OnPaySuccess(int32_t productId) {
    RechargeAction callback;
    RechargeResult result;
    {
        State& s = Statics();
        std::lock_guard lock(s.lock);
        callback = s.mCallback;
        result.orderId = s.orderId;
    }
    result.isRechargeSuccess = true;
    result.message = kPaySuccess;
    result.productIdWithInt = productId;
    // Success here means that the payment went through, not that the wallet has confirmed it; this
    // code tells the receiver to go on to verification with result.orderId.
    result.RechargeErrorCode = NEED_VERIFY_ORDER;
    if (callback) {
        callback(std::move(result));
    }
}

void RechargeHelper::OnPayFailed(int32_t errorCode) {
    // The error code goes only to the log; the receiver gets kPayFail whatever the code was.
    KLog::Info(kTag, "weChatPayFailed {0}", errorCode);
    RechargeAction callback;
    {
        State& s = Statics();
        std::lock_guard lock(s.lock);
        callback = s.mCallback;
    }
    if (callback) {
        callback(Failure(kPayFail));
    }
}

void RechargeHelper::verifyOrder(const std::string& orderId, int productIdWithInt,
                                 const std::string& msg, VerifyAction action) {
    (void)productIdWithInt;
    if (orderId.empty()) {
        if (action) {
            action(false, kPayFail);
        }
        return;
    }
    BusinessHttpManager::VerifyOrderByRequest(
        orderId, msg, [action = std::move(action)](std::optional<HttpStringResult> answer) {
            if (!action) {
                return;
            }
            const std::string clear = WalletClearText(answer);
            // A missing answer, empty data, failed decryption and JSON that does not read as a
            // VerifyOrderbean all end in the same kVerifyFail.
            if (clear.empty() || !ReadRecord<VerifyOrderbean>(clear)) {
                action(false, kVerifyFail);
                return;
            }
            action(true, kVerified);
        });
}

std::string RechargeHelper::OrderId() {
    State& s = Statics();
    std::lock_guard lock(s.lock);
    return s.orderId;
}

std::string RechargeHelper::Token() {
    State& s = Statics();
    std::lock_guard lock(s.lock);
    return s.token;
}

void RechargeHelper::ResetForTests() {
    State& s = Statics();
    std::lock_guard lock(s.lock);
    s.mCallback = nullptr;
    s.mWeChatPayHelper.reset();
    s.token.clear();
    s.orderId.clear();
    s.productIdWithInt = 0;
    s.message.clear();
}

// ---- BusinessRechargeHelper ----

BusinessRechargeHelper& BusinessRechargeHelper::Get() {
    return SingleTon<BusinessRechargeHelper>::Instance();
}

void BusinessRechargeHelper::GetRechargeList(const std::string& coinType,
                                             RechargeListAction action) {
    mGetRechargeListCallback = std::move(action);
    // The lambda holds its own copy of the callback, so a later call that replaces the member does
    // not redirect an answer still under way. The copy comes from the member because `action` has
    // already been moved from.
    BusinessHttpManager::GetPayListByRequest(
        coinType, [action = mGetRechargeListCallback](std::optional<HttpStringResult> answer) {
            const std::string clear = WalletClearText(answer);
            // A failed request ends as quietly as an empty list does, so a caller must not wait
            // for `action`.
            if (clear.empty()) {
                return;
            }
            auto list = ReadRecord<std::vector<ProductBean>>(clear);
            if (!list) {
                KLog::Warning(kTag, "the pay list is not a list of packages");
                return;
            }
            if (list->empty() || !action) {
                return;
            }
            action(std::move(*list));
        });
}

void BusinessRechargeHelper::Recharge(int productId, RechargeAction action) {
    // Copy first, move second: the other way round, the member would be left with a moved-from
    // callback.
    mRechargeCallback = action;
    RechargeHelper::RechargeMoney(productId, std::move(action));
}

void BusinessRechargeHelper::VerifyOrder(const std::string& orderId, int productIdWithInt,
                                         const std::string& message, VerifyAction action) {
    RechargeHelper::verifyOrder(orderId, productIdWithInt, message, std::move(action));
}

}  // namespace oru
