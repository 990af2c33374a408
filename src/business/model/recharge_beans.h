#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "business/model/base_result_bean.h"

namespace oru {

// The WeChat payment request arguments of an order.
struct PayOrderArgsBean {
    std::string appid, noncestr, package, partnerid, prepayid, sign, timestamp;
    std::string productId;  // "product_id"
};
void to_json(nlohmann::json& j, const PayOrderArgsBean& v);
void from_json(const nlohmann::json& j, PayOrderArgsBean& v);

// The wallet's answer to an order.
struct PayOrderBean : BaseResultBean {
    PayOrderArgsBean args;
    std::string redirectUri;
    std::string orderId;  // "transaction_id"
};
void to_json(nlohmann::json& j, const PayOrderBean& v);
void from_json(const nlohmann::json& j, PayOrderBean& v);

// The wallet's answer to a verification.
struct VerifyOrderbean : BaseResultBean {
    int32_t status = 0;
    std::string orderId;  // "transaction_id"
};
void from_json(const nlohmann::json& j, VerifyOrderbean& v);

// An older form of the verification answer; nothing reads it.
struct VerifyOrderBean : BaseResultBean {
    std::string status;
    std::string transactionId;  // "transaction_id"
};
void from_json(const nlohmann::json& j, VerifyOrderBean& v);

enum RECHARGE_ERROR_CODE : int32_t {
    RECHARGE_NONE = 0,
    ORDER_FAIL = 50000,
    VERIFY_ORDER_FAIL = 50001,
    NEED_VERIFY_ORDER = 60001,
    CANCEL_RECHARGE = 70001,
};

// The WeChat payment result codes the shell passes on.
struct PayResultState {
    static constexpr int32_t ERR_OK = 0;
    static constexpr int32_t ERR_COMM = -1;
    static constexpr int32_t ERR_USER_CANCEL = -2;
    static constexpr int32_t ERR_SENT_FAILED = -3;
    static constexpr int32_t ERR_AUTH_DENIED = -4;
    static constexpr int32_t ERR_UNSUPPORT = -5;
};

// What a recharge reports to the app.
struct RechargeResult {
    bool isRechargeSuccess = false;
    std::string message;
    std::string orderId;
    int32_t productIdWithInt = 0;
    std::string platform;
    RECHARGE_ERROR_CODE RechargeErrorCode = RECHARGE_NONE;
};

}  // namespace oru
