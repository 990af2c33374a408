/*
 * Plain records for the app server's answers, with the JSON functions that fill them. Members
 * start at zero, false or empty. The list records carry hasList beside the list, so a caller can
 * tell an answer without a list from one whose list is empty. ResBean also holds local progress
 * marks, which the resource checker resets and then updates while it deploys packs.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/model/base_result_bean.h"

namespace oru {

// The answers of the app server, by request. JSON keys follow the fields
// except where noted.

// "/1/api/cool_time"
struct FrozenData : BaseResultBean {
    int32_t Interval = 0;
    int32_t today_last_time = 0;
};

// "/1/api/upgrade"
struct UpGradeAddCoins : BaseResultBean {
    int64_t coin = 0;
    int32_t pimLevel = 0;  // "pim_level"
    int32_t coolTime = 0;  // "cool_time"
    int64_t orderId = 0;   // "order_id"
};

// "/1/api/ad/double/start", "/1/api/ad/cool/start"
struct CoolingTimeAdStart : BaseResultBean {
    int64_t id = 0;  // "view_id"
};

// "/1/api/ad/double/finish", "/1/api/ad/cool/finish"
struct CoolingTimeAdEnd : BaseResultBean {
    int32_t reduceTimes = 0;  // "today_left"
    int32_t coin = 0;
};

struct Coins {
    int32_t coinsType = 0;  // "type"
    int64_t count = 0;
};

// "/1/api/me"
struct UserMessageBean : BaseResultBean {
    std::string openId;  // "open_id"
    std::string nickname;
    std::string avatar;
    int32_t userType = 0;          // "user_type"
    std::vector<Coins> coinsList;  // "coin_list"
};

// "/1/api/user_product"
struct UserProducts : BaseResultBean {
    bool hasList = false;
    std::vector<std::string> list;
};

// One downloadable resource pack.
struct ResBean {
    int32_t id = 0;
    std::string name;
    std::string link;
    int64_t size = 0;
    std::string md5;
    // Check() overwrites this from the saved configuration, whatever the server sent.
    bool NeedUpdate = false;
    std::string LocalPath;
    // Set once a pack's archive has been unpacked, on each list entry with the same MD5.
    bool HadDeployed = false;

    // Packs are told apart by their MD5.
    bool operator==(const ResBean& other) const { return md5 == other.md5; }
    std::string ToString() const;
};

// "/1/api/res_list"
struct ResListBean : BaseResultBean {
    bool hasList = false;
    std::vector<ResBean> list;
    // False for an absent list and for an empty one; both mean there is nothing to fetch.
    bool HasRes() const { return hasList && !list.empty(); }
};

void from_json(const nlohmann::json& j, FrozenData& v);
void from_json(const nlohmann::json& j, UpGradeAddCoins& v);
void from_json(const nlohmann::json& j, CoolingTimeAdStart& v);
void from_json(const nlohmann::json& j, CoolingTimeAdEnd& v);
void from_json(const nlohmann::json& j, Coins& v);
void from_json(const nlohmann::json& j, UserMessageBean& v);
void from_json(const nlohmann::json& j, UserProducts& v);
void from_json(const nlohmann::json& j, ResBean& v);
void from_json(const nlohmann::json& j, ResListBean& v);
void to_json(nlohmann::json& j, const ResBean& v);

}  // namespace oru

// Hashes the MD5 alone, as operator== compares it alone, so equal packs share a hash, as unordered
// containers require. Both are case-sensitive: "AB" and "ab" count as different packs.
template <>
struct std::hash<oru::ResBean> {
    size_t operator()(const oru::ResBean& bean) const {
        return bean.md5.empty() ? 0 : std::hash<std::string>()(bean.md5);
    }
};
