#include "net/app_records.h"

namespace oru {

using json_read::Field;

void from_json(const nlohmann::json& j, FrozenData& v) {
    Field(j, "Interval", v.Interval);
    Field(j, "today_last_time", v.today_last_time);
}

void from_json(const nlohmann::json& j, UpGradeAddCoins& v) {
    Field(j, "coin", v.coin);
    Field(j, "pim_level", v.pimLevel);
    Field(j, "cool_time", v.coolTime);
    Field(j, "order_id", v.orderId);
}

void from_json(const nlohmann::json& j, CoolingTimeAdStart& v) {
    Field(j, "view_id", v.id);
}

void from_json(const nlohmann::json& j, CoolingTimeAdEnd& v) {
    Field(j, "today_left", v.reduceTimes);
    Field(j, "coin", v.coin);
}

void from_json(const nlohmann::json& j, Coins& v) {
    Field(j, "type", v.coinsType);
    Field(j, "count", v.count);
}

void from_json(const nlohmann::json& j, UserMessageBean& v) {
    Field(j, "open_id", v.openId);
    Field(j, "nickname", v.nickname);
    Field(j, "avatar", v.avatar);
    Field(j, "user_type", v.userType);
    Field(j, "coin_list", v.coinsList);
}

void from_json(const nlohmann::json& j, UserProducts& v) {
    auto it = j.find("list");
    v.hasList = it != j.end() && it->is_array();
    if (v.hasList) {
        it->get_to(v.list);
    }
}

void from_json(const nlohmann::json& j, ResBean& v) {
    Field(j, "id", v.id);
    Field(j, "name", v.name);
    Field(j, "link", v.link);
    Field(j, "size", v.size);
    Field(j, "md5", v.md5);
    Field(j, "NeedUpdate", v.NeedUpdate);
    Field(j, "LocalPath", v.LocalPath);
    Field(j, "HadDeployed", v.HadDeployed);
}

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

std::string ResBean::ToString() const {
    return "id: " + std::to_string(id) + ", name: " + name + ", link: " + link +
           ", size: " + std::to_string(size) + ", md5: " + md5 +
           ", NeedUpdate: " + (NeedUpdate ? "True" : "False");
}

}  // namespace oru
