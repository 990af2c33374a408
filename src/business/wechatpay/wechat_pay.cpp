/*
 * Starts a WeChat payment through one bridge object and hears its outcome through another.
 * setWeChatPayCallBack wraps two functions in a listener proxy and hands it to the result object;
 * weChatPay then passes the order to the pay object. The two share no state here, so a caller that
 * wants the result sets the listener before it pays.
 */
#include "business/wechatpay/wechat_pay.h"

#include <utility>

#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"WeChatPay"};
}  // namespace

std::shared_ptr<engine::JObject> AndroidWeChatPay::getBaseObject() {
    auto object = engine::Bridge::Instance().New(kClassName);
    if (object) {
        // The context goes in before the object is handed out; when New gives nothing, the null is
        // returned for weChatPay to report.
        object->Call("initContext", {AndroidContextUtils::GetCurrentActivityContext()});
    }
    return object;
}

bool AndroidWeChatPay::weChatPay(const std::string& appId, const std::string& partnerId,
                                 const std::string& prepayId, const std::string& nonceStr,
                                 const std::string& timeStamp, const std::string& sign,
                                 int32_t productId) {
    const auto& object = AndroidObject();
    if (!object || object->IsNull()) {
        KLog::Error(kTag, "no pay object");
        return false;
    }
    object->Call("weChatPay", {appId, partnerId, prepayId, nonceStr, timeStamp, sign, productId});
    // True means only that the order was handed over, not that it was paid.
    return true;
}

std::shared_ptr<engine::JObject> WeChatPayHelper::getBaseObject() {
    return engine::Bridge::Instance().New(kClassName);
}

void WeChatPayHelper::setWeChatPayCallBack(std::function<void(int32_t)> onSuccess,
                                           std::function<void(int32_t)> onFailed) {
    auto listener = std::make_shared<engine::JProxy>(
        kListenerInterface,
        [onSuccess = std::move(onSuccess), onFailed = std::move(onFailed)](
            const std::string& method, const engine::JArgs& args) -> engine::JValue {
            // A call without arguments counts as value 0.
            const int32_t value = args.empty() ? 0 : engine::JAs<int32_t>(args[0]);
            if (method == kSuccess) {
                if (onSuccess) {
                    onSuccess(value);
                }
            } else if (method == kFailed) {
                if (onFailed) {
                    onFailed(value);
                }
            } else {
                KLog::Warning(kTag, "unknown listener call {0}", method);
            }
            // The listener methods have no result, so the shell gets an empty value.
            return {};
        });
    const auto& object = AndroidObject();
    if (!object || object->IsNull()) {
        KLog::Error(kTag, "no pay result object");
        return;
    }
    object->Call("setWeChatPayCallBack", {listener});
}

}  // namespace oru
