/*
 * Fills the server's answer records from JSON and turns a resource pack back into JSON or log
 * text. The nlohmann library finds these functions by argument type, so a call such as get_to on a
 * list of packs runs the ResBean reader for each element. The readers set only the fields their
 * own record declares; those inherited from BaseResultBean are not touched here.
 */
#include "net/app_records.h"

#include "business/network/http_result.h"

namespace oru {

using http_json::Read;

void from_json(const nlohmann::json& j, FrozenData& v) {
    Read(j, "Interval", v.Interval);
    Read(j, "today_last_time", v.today_last_time);
}

void from_json(const nlohmann::json& j, UpGradeAddCoins& v) {
    Read(j, "coin", v.coin);
    Read(j, "pim_level", v.pimLevel);
    Read(j, "cool_time", v.coolTime);
    Read(j, "order_id", v.orderId);
}

void from_json(const nlohmann::json& j, CoolingTimeAdStart& v) {
    Read(j, "view_id", v.id);
}

void from_json(const nlohmann::json& j, CoolingTimeAdEnd& v) {
    Read(j, "today_left", v.reduceTimes);
    Read(j, "coin", v.coin);
}

void from_json(const nlohmann::json& j, Coins& v) {
    Read(j, "type", v.coinsType);
    Read(j, "count", v.count);
}

void from_json(const nlohmann::json& j, UserMessageBean& v) {
    Read(j, "open_id", v.openId);
    Read(j, "nickname", v.nickname);
    Read(j, "avatar", v.avatar);
    Read(j, "user_type", v.userType);
    Read(j, "coin_list", v.coinsList);
}

// The result tells a missing list from an empty one: {"list": []} gives hasList true with no
// items, while a missing key, null or a non-array gives false and leaves v.list as it was.
void from_json(const nlohmann::json& j, UserProducts& v) {
    auto it = j.find("list");
    v.hasList = it != j.end() && it->is_array();
    if (v.hasList) {
        it->get_to(v.list);
    }
}

void from_json(const nlohmann::json& j, ResBean& v) {
    Read(j, "id", v.id);
    Read(j, "name", v.name);
    Read(j, "link", v.link);
    Read(j, "size", v.size);
    Read(j, "md5", v.md5);
    Read(j, "NeedUpdate", v.NeedUpdate);
    Read(j, "LocalPath", v.LocalPath);
    Read(j, "HadDeployed", v.HadDeployed);
}

// Writes the same eight keys the ResBean reader takes, so a new field belongs in both.
void to_json(nlohmann::json& j, const ResBean& v) {
    j = {{"id", v.id},
         {"name", v.name},
         {"link", v.link},
         {"size", v.size},
         {"md5", v.md5},
         {"NeedUpdate", v.NeedUpdate},
         {"LocalPath", v.LocalPath},
         {"HadDeployed", v.HadDeployed}};
}

void from_json(const nlohmann::json& j, ResListBean& v) {
    auto it = j.find("list");
    v.hasList = it != j.end() && it->is_array();
    if (v.hasList) {
        it->get_to(v.list);
    }
}

// LocalPath and HadDeployed are left out of this text.
std::string ResBean::ToString() const {
    return "id: " + std::to_string(id) + ", name: " + name + ", link: " + link +
           ", size: " + std::to_string(size) + ", md5: " + md5 +
           ", NeedUpdate: " + (NeedUpdate ? "True" : "False");
}

}  // namespace oru
