/*
 * Reads the payment order and verification answers from JSON, and writes the order types back. The
 * ret and msg inherited from BaseResultBean are neither read nor written here, so they do not
 * survive a round trip through these functions.
 */
#include "business/model/recharge_beans.h"

#include "business/network/http_result.h"

namespace oru {

using json = nlohmann::json;
using http_json::Read;

void to_json(json& j, const PayOrderArgsBean& v) {
    j = {{"appid", v.appid},         {"noncestr", v.noncestr},   {"package", v.package},
         {"partnerid", v.partnerid}, {"prepayid", v.prepayid},   {"sign", v.sign},
         {"timestamp", v.timestamp}, {"product_id", v.productId}};
}

void from_json(const json& j, PayOrderArgsBean& v) {
    http_json::RequireObject(j);
    Read(j, "appid", v.appid);
    Read(j, "noncestr", v.noncestr);
    Read(j, "package", v.package);
    Read(j, "partnerid", v.partnerid);
    Read(j, "prepayid", v.prepayid);
    Read(j, "sign", v.sign);
    Read(j, "timestamp", v.timestamp);
    Read(j, "product_id", v.productId);
}

void to_json(json& j, const PayOrderBean& v) {
    // The args are nested through their own hook, and orderId travels as "transaction_id".
    j = {{"args", v.args}, {"redirectUri", v.redirectUri}, {"transaction_id", v.orderId}};
}

void from_json(const json& j, PayOrderBean& v) {
    http_json::RequireObject(j);
    Read(j, "args", v.args);
    Read(j, "redirectUri", v.redirectUri);
    Read(j, "transaction_id", v.orderId);
}

void from_json(const json& j, VerifyOrderbean& v) {
    http_json::RequireObject(j);
    Read(j, "status", v.status);
    Read(j, "transaction_id", v.orderId);
}

// Differs from the VerifyOrderbean reader in taking status as a string instead of an integer; the
// type names differ only in the case of one letter.
void from_json(const json& j, VerifyOrderBean& v) {
    http_json::RequireObject(j);
    Read(j, "status", v.status);
    Read(j, "transaction_id", v.transactionId);
}

}  // namespace oru
