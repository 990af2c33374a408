#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "business/model/recharge_beans.h"
#include "business/model/shop_beans.h"
#include "business/wechatpay/wechat_pay.h"

namespace oru {

using RechargeListAction = std::function<void(std::vector<ProductBean>)>;
using RechargeAction = std::function<void(RechargeResult)>;
using VerifyAction = std::function<void(bool verified, std::string message)>;

class IBusinessRecharge {
  public:
    virtual ~IBusinessRecharge() = default;
    virtual void Init() = 0;
    // `action` gets the packages; it is not called when there are none.
    virtual void GetRechargeList(const std::string& coinType, RechargeListAction action) = 0;
    virtual void Recharge(int productId, RechargeAction action) = 0;
    virtual void VerifyOrder(const std::string& orderId, int productIdWithInt,
                             const std::string& message, VerifyAction action) = 0;
};

// The recharge sequence: order at the wallet, pay through the shell's
// WeChat payment, then verify. One recharge at a time: a new one replaces
// the callback and the order of the one before.
class RechargeHelper {
  public:
    static constexpr const char* kPaySuccess = "pay success";
    static constexpr const char* kPayFail = "pay fail";
    static constexpr const char* kResultNull = "result is null";
    static constexpr const char* kJsonNull = "json is null";
    static constexpr const char* kOrderNull = "payOrderBean is null";
    static constexpr const char* kVerifyFail = "校验订单 失败";
    static constexpr const char* kVerified = "成功";

    // The payment's outcome arrives from the shell's thread, and `callback`
    // is called there: its receiver moves the work to the main thread.
    static void RechargeMoney(int productId, RechargeAction callback);
    static void verifyOrder(const std::string& orderId, int productIdWithInt,
                            const std::string& msg, VerifyAction action);

    // The running recharge's order and the token it was paid with.
    static std::string OrderId();
    static std::string Token();
    // Forgets the running recharge (tests).
    static void ResetForTests();

  private:
    static void OnPaySuccess(int32_t productId);
    static void OnPayFailed(int32_t errorCode);

    struct State {
        std::mutex lock;
        RechargeAction mCallback;
        std::shared_ptr<WeChatPayHelper> mWeChatPayHelper;
        std::string token;
        std::string orderId;
        int productIdWithInt = 0;
        std::string message;
    };
    static State& Statics();
};

class BusinessRechargeHelper : public IBusinessRecharge {
  public:
    static BusinessRechargeHelper& Get();

    void Init() override {}
    void GetRechargeList(const std::string& coinType, RechargeListAction action) override;
    void Recharge(int productId, RechargeAction action) override;
    void VerifyOrder(const std::string& orderId, int productIdWithInt, const std::string& message,
                     VerifyAction action) override;

  private:
    RechargeListAction mGetRechargeListCallback;
    RechargeAction mRechargeCallback;
};

// Where the charge page was opened from (an older recharge scene's value;
// only ever 1).
struct RechargeGlobalData {
    enum ENUM_RECHARGE_LOAD_SCENE {
        SCENE_MAIN = 1,
        SCENE_LIST = 2,
        SCENE_MAIN_DRESS = 3,
        SCENE_ROOM = 4,
        SCENE_SECONDARY_LINE = 5,
        SCENE_SECOND_CHAPTER = 6,
    };
    inline static int LoadRechargeFromScene = SCENE_MAIN;
};

}  // namespace oru
