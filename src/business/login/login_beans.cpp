/*
 * Converts the login and wallet records to and from JSON through the to_json and from_json hooks
 * that nlohmann::json finds by argument type. Nested records and lists use the same hooks, so
 * reading a DataBean runs on into ExtraBean, UserInfoBean and BindInfoBean. UserInfoBean uses one
 * table for both directions; the other records spell their keys out in both functions, so a
 * changed key must be changed in both.
 */
#include "business/login/login_beans.h"

#include "business/network/http_result.h"

namespace oru {

namespace {

using json = nlohmann::json;

using http_json::Read;

struct TextField {
    const char* key;
    // Points only at std::string members; a field of another type cannot go into the table and
    // needs its own line in both functions.
    std::string UserInfoBean::*member;
};

// A new row is both written and read. Renaming a key makes records stored under the old one load
// with that field at its default.
constexpr TextField kUserInfoFields[] = {
    {"avatar", &UserInfoBean::avatar},
    {"birthday", &UserInfoBean::birthday},
    {"ctime", &UserInfoBean::ctime},
    {"education", &UserInfoBean::education},
    {"email", &UserInfoBean::email},
    {"mobile", &UserInfoBean::mobile},
    {"name", &UserInfoBean::name},
    {"remark", &UserInfoBean::remark},
    {"sign", &UserInfoBean::sign},
    {"access_token", &UserInfoBean::accessToken},
    {"location", &UserInfoBean::location},
    {"fullname", &UserInfoBean::fullname},
    {"nickname", &UserInfoBean::nickname},
    {"open_id", &UserInfoBean::openId},
    {"open_idx", &UserInfoBean::openIdx},
    {"gender", &UserInfoBean::gender},
    {"has_pwd", &UserInfoBean::hasPwd},
    {"is_active", &UserInfoBean::isActive},
    {"is_email", &UserInfoBean::isEmail},
    {"is_mobile", &UserInfoBean::isMobile},
    {"is_zombies", &UserInfoBean::isZombies},
    {"mcc", &UserInfoBean::mcc},
    {"profession", &UserInfoBean::profession},
};

}  // namespace

void to_json(json& j, const UserInfoBean& v) {
    j = json::object();
    for (const auto& field : kUserInfoFields) {
        j[field.key] = v.*field.member;
    }
}

void from_json(const json& j, UserInfoBean& v) {
    for (const auto& field : kUserInfoFields) {
        Read(j, field.key, v.*field.member);
    }
}

void to_json(json& j, const BindInfoBean& v) {
    j = {{"name", v.name}, {"openid", v.openid}, {"plat", v.plat}, {"unionid", v.unionid}};
}

void from_json(const json& j, BindInfoBean& v) {
    Read(j, "name", v.name);
    Read(j, "openid", v.openid);
    Read(j, "plat", v.plat);
    Read(j, "unionid", v.unionid);
}

void to_json(json& j, const ExtraBean& v) {
    j = {{"bind_info", v.bindInfo}};
    // Left out when unset, so that reading the JSON back gives hasUserInfo false instead of a
    // record of empty strings.
    if (v.hasUserInfo) {
        j["user_info"] = v.userInfo;
    }
}

void from_json(const json& j, ExtraBean& v) {
    auto it = j.find("user_info");
    // An explicit null counts as absent. The flag is assigned on every read, so a reused bean does
    // not keep an old true.
    v.hasUserInfo = it != j.end() && !it->is_null();
    if (v.hasUserInfo) {
        it->get_to(v.userInfo);
    }
    Read(j, "bind_info", v.bindInfo);
}

void to_json(json& j, const DataBean& v) {
    j = {{"sid", v.sid},
         {"sso_token", v.ssoToken},
         {"expires_in", v.expiresIn},
         {"login_type", v.loginType}};
    if (v.hasExtra) {
        j["extra"] = v.extra;
    }
}

void from_json(const json& j, DataBean& v) {
    Read(j, "sid", v.sid);
    Read(j, "sso_token", v.ssoToken);
    Read(j, "expires_in", v.expiresIn);
    Read(j, "login_type", v.loginType);
    auto it = j.find("extra");
    // Stricter than the test for user_info: only an object counts, so an extra that is a string,
    // an array or null is passed over without failing the read.
    v.hasExtra = it != j.end() && it->is_object();
    if (v.hasExtra) {
        it->get_to(v.extra);
    }
}

void to_json(json& j, const CoinBean& v) {
    // A coin of type 2 with count 30 becomes {"count":30,"type":2}.
    j = {{"type", v.type}, {"count", v.count}};
}

void from_json(const json& j, CoinBean& v) {
    Read(j, "type", v.type);
    Read(j, "count", v.count);
}

void to_json(json& j, const AssertBean& v) {
    j = {{"id", v.id},         {"name", v.name},
         {"desc", v.desc},     {"category_id", v.categoryId},
         {"images", v.images}, {"end_time", v.endTime},
         {"extra", v.extra}};
}

// images and extra are read as plain strings; JSON text inside them stays unparsed.
void from_json(const json& j, AssertBean& v) {
    Read(j, "id", v.id);
    Read(j, "name", v.name);
    Read(j, "desc", v.desc);
    Read(j, "category_id", v.categoryId);
    Read(j, "images", v.images);
    Read(j, "end_time", v.endTime);
    Read(j, "extra", v.extra);
}

void to_json(json& j, const UserMoneyBean& v) {
    j = {{"open_id", v.openId},
         {"coin_list", v.coinList},
         {"assert_list", v.assertList},
         {"extra", v.extra}};
}

// The two lists are converted element by element through the CoinBean and AssertBean hooks.
void from_json(const json& j, UserMoneyBean& v) {
    Read(j, "open_id", v.openId);
    Read(j, "coin_list", v.coinList);
    Read(j, "assert_list", v.assertList);
    Read(j, "extra", v.extra);
}

}  // namespace oru
