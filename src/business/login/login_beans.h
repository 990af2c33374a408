#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace oru {

// Records of the device-login service and of the user's wallet. Read from
// JSON by key: unknown keys are skipped, absent ones keep their defaults, a
// member of the wrong type fails the whole read.

struct UserInfoBean {
    std::string avatar, birthday, ctime, education, email, mobile, name, remark, sign;
    std::string accessToken;  // "access_token"
    std::string location, fullname, nickname;
    std::string openId;   // "open_id"
    std::string openIdx;  // "open_idx"
    std::string gender;
    std::string hasPwd;     // "has_pwd"
    std::string isActive;   // "is_active"
    std::string isEmail;    // "is_email"
    std::string isMobile;   // "is_mobile"
    std::string isZombies;  // "is_zombies"
    std::string mcc, profession;
};

struct BindInfoBean {
    std::string name, openid, plat, unionid;
};

struct ExtraBean {
    bool hasUserInfo = false;            // "user_info" was present
    UserInfoBean userInfo;               // "user_info"
    std::vector<BindInfoBean> bindInfo;  // "bind_info"
};

struct DataBean {
    std::string sid;
    std::string ssoToken;   // "sso_token"
    int32_t expiresIn = 0;  // "expires_in"
    std::string loginType;  // "login_type"
    bool hasExtra = false;
    ExtraBean extra;
};

struct CoinBean {
    int32_t type = 0;
    int32_t count = 0;
};

struct AssertBean {
    std::string id, name, desc;
    std::string categoryId;  // "category_id"
    std::string images;
    std::string endTime;  // "end_time"
    std::string extra;
};

struct UserMoneyBean {
    std::string openId;                  // "open_id"
    std::vector<CoinBean> coinList;      // "coin_list"
    std::vector<AssertBean> assertList;  // "assert_list"
    std::string extra;
};

void to_json(nlohmann::json& j, const UserInfoBean& v);
void from_json(const nlohmann::json& j, UserInfoBean& v);
void to_json(nlohmann::json& j, const BindInfoBean& v);
void from_json(const nlohmann::json& j, BindInfoBean& v);
void to_json(nlohmann::json& j, const ExtraBean& v);
void from_json(const nlohmann::json& j, ExtraBean& v);
void to_json(nlohmann::json& j, const DataBean& v);
void from_json(const nlohmann::json& j, DataBean& v);
void to_json(nlohmann::json& j, const CoinBean& v);
void from_json(const nlohmann::json& j, CoinBean& v);
void to_json(nlohmann::json& j, const AssertBean& v);
void from_json(const nlohmann::json& j, AssertBean& v);
void to_json(nlohmann::json& j, const UserMoneyBean& v);
void from_json(const nlohmann::json& j, UserMoneyBean& v);

}  // namespace oru
