#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/bridge.h"
#include "platform/android_object.h"

namespace oru {

// The shell's pay object: runs the WeChat payment with the order's
// arguments. Its result arrives at the listener of WeChatPayHelper.
class AndroidWeChatPay : public BaseAndroidObject {
  public:
    static constexpr const char* kClassName = "com.logic.MainActivity";

    // False when the shell refused the call or has no such class.
    bool weChatPay(const std::string& appId, const std::string& partnerId,
                   const std::string& prepayId, const std::string& nonceStr,
                   const std::string& timeStamp, const std::string& sign, int32_t productId);

  protected:
    std::shared_ptr<engine::JObject> getBaseObject() override;
};

// The shell's result object, which passes the WeChat payment's outcome to a
// listener, possibly on a thread of its own.
class WeChatPayHelper : public BaseAndroidObject {
  public:
    static constexpr const char* kClassName = "com.quill.vela.wxapi.WXPayEntryActivity";
    static constexpr const char* kListenerInterface = "com.logic.interfaces.WeChatPayListener";
    static constexpr const char* kSuccess = "weChatPaySuccess";
    static constexpr const char* kFailed = "weChatPayFailed";

    // Hands the result object a new listener. The functions run on the
    // thread the shell calls from.
    void setWeChatPayCallBack(std::function<void(int32_t productId)> onSuccess,
                              std::function<void(int32_t erroCode)> onFailed);

  protected:
    std::shared_ptr<engine::JObject> getBaseObject() override;
};

}  // namespace oru
