// The app server: POST "/1/api/..." with a body that is the lower-case hex
// text of AES-128-CBC (key and IV: the business secret, PKCS#7) of a JSON
// object: the common parameters "token", "appid", "version", "channel",
// "xaid", "brand", "ts" and each path's own. The answer is JSON
// {"ret", "msg", "data"}, "data" being the same encryption of the answer
// record; refusals carry no "data".
//
// ret codes:
//   0      success
//   10001  "token" missing, empty or not the user's current token
//   10002  a parameter of the path is missing, not an integer or out of range
//   10003  unknown order or view id (or one of another user, or of the other
//          kind of video)
//   10004  already used: the order was doubled, the view was finished
//   10005  no reward-video views left today
//   10006  a cooling time of the user runs: the claim is not paid
//   10007  claim not due: its "exp" is not above the last paid claim's, and
//          that claim was paid 600 s ago or less
//   10008  replayed request: this very request was served before
//   65532  the body does not decrypt to a JSON object, or "appid" is not
//          the client id
//   65535  the server failed
//
// Choices:
// - "/1/api/upgrade" pays 10 coins per claim (one full gauge), and only
//   while no cooling time of the user runs. Every paid claim but the user's
//   first starts a cooling time of 600 s on the server's clock (the app
//   collects its first fill without freezing). "exp" must be an integer from
//   0 up and is kept with the order; a claim whose "exp" is not above the
//   last paid claim's is paid only when that claim lies more than 600 s
//   back: the app's experience goes back at level 0 restarts, so a lower
//   value is no proof of a replay, but a claim made anew for a fill already
//   paid gets at most one payment per 600 s. "pim_level" is the number of
//   claims paid so far; "cool_time" the cooling time this claim started (0
//   or 600); "order_id" names the claim.
// - The paying routes (upgrade, double finish, cool finish) serve a request
//   once: the SHA-256 of the route and the decrypted parameters (so the
//   spelling of the hex and of the JSON does not matter) is kept in the
//   transaction that pays, and the same request again is refused (10008)
//   before any other rule is looked at. "ts" makes each of the app's
//   requests differ from the ones before. The rules are checked in the
//   transaction that pays, so claims sent at once are paid as if sent one
//   after another.
// - "/1/api/cool_time": "Interval" is the seconds of cooling time left (0
//   when none), "today_last_time" the views left today.
// - One allowance of views per user and local day (5 unless set) counts
//   both kinds of video; a view counts when it is finished. A start with no
//   views left is refused as well, so the app does not show a video it
//   cannot be paid for.
// - "/1/api/ad/double/start" needs an order of the user not yet doubled;
//   "/1/api/ad/double/finish" pays that order's coins once more (answer
//   "coin" = the extra coins, "today_left" = views left afterwards). Several
//   views may start for one order; only the first to finish pays.
// - "/1/api/ad/cool/start" needs no cooling time to be running (the app's
//   own count may still run when the server's has ended); its finish ends
//   any cooling time at once and answers "coin" 0. It does not let a claim
//   of an "exp" already paid through sooner.
// - "/1/api/me": "user_type" 1 (a device user), "avatar" empty, "coin_list"
//   holds one entry, type 1 (coins).
// - "/1/api/res_list": the list in <data dir>/res_list.json, else the one
//   in the packaged folder, a JSON array of pack records (or an object with
//   "list"), read at every request; empty when neither file is there,
//   refused (65535) when it is not such JSON. A "link" that is a path ("/"
//   first) is answered as "http://" + the request's Host header + the path,
//   so that a list shipped with the services points at them on any port.
//
// The remote configuration, GET "/1/config/nimbo?appid=<client id>", is read
// before any login, so it takes no token and is not encrypted: it holds
// switches, no secrets. The answer is {"ret", "msg", "data"} with "data" the
// configuration itself, {"section": {"key": value}}: the object in
// <data dir>/remote_config.json, read at every request, or, without that
// file, the development values, which turn on both reward-video switches.
// An unknown appid is refused (65532), a file that is no object of section
// objects too (65535).
#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "context.h"
#include "crypto.h"
#include "http_server.h"
#include "upgrade_rules.h"

namespace services {

namespace {

constexpr int kRetOk = 0;
constexpr int kRetBadToken = 10001;
constexpr int kRetBadParam = 10002;
constexpr int kRetUnknownId = 10003;
constexpr int kRetUsed = 10004;
constexpr int kRetNoViewsLeft = 10005;
constexpr int kRetCooling = 10006;
constexpr int kRetNotDue = 10007;
constexpr int kRetReplayed = 10008;
constexpr int kRetApiError = 65532;
constexpr int kRetServiceError = 65535;

constexpr int64_t kRepeatSeconds = 600;
constexpr int kCoinTypeCoins = 1;
constexpr int kUserTypeDevice = 1;

struct Reply {
    int ret = kRetOk;
    std::string msg = "success";
    std::optional<nlohmann::json> data;
};

Reply Refuse(int ret, std::string msg) {
    return Reply{ret, std::move(msg), std::nullopt};
}

Reply Data(nlohmann::json data) {
    return Reply{kRetOk, "success", std::move(data)};
}

Reply FromStatus(StoreStatus status) {
    switch (status) {
        case StoreStatus::kNotFound:
            return Refuse(kRetUnknownId, "unknown id");
        case StoreStatus::kConflict:
            return Refuse(kRetUsed, "already used");
        case StoreStatus::kExhausted:
            return Refuse(kRetNoViewsLeft, "no views left today");
        case StoreStatus::kCooling:
            return Refuse(kRetCooling, "cooling time running");
        case StoreStatus::kNotDue:
            return Refuse(kRetNotDue, "claim not due");
        case StoreStatus::kReplayed:
            return Refuse(kRetReplayed, "replayed request");
        case StoreStatus::kNotEnough:
        case StoreStatus::kUnpaid:
        case StoreStatus::kOk:
        case StoreStatus::kFailed:
            break;
    }
    return Refuse(kRetServiceError, "service error");
}

// An integer parameter in [min, max]; floats and texts are not integers.
std::optional<int64_t> IntParam(const nlohmann::json& params, const char* key, int64_t min,
                                int64_t max) {
    auto it = params.find(key);
    if (it == params.end()) {
        return std::nullopt;
    }
    int64_t value = 0;
    if (it->is_number_unsigned()) {
        const uint64_t u = it->get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        value = static_cast<int64_t>(u);
    } else if (it->is_number_integer()) {
        value = it->get<int64_t>();
    } else {
        return std::nullopt;
    }
    if (value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

struct Call {
    const ServiceContext& context;
    const UserRecord& user;
    const nlohmann::json& params;
    int64_t now;
    int64_t day;
    // The request's "Host" header: the address the client reached us at.
    const std::string& host;
};

using Handler = std::function<Reply(const Call&)>;

}  // namespace

std::optional<nlohmann::json> DecryptBody(const ServiceContext& context, const std::string& body) {
    auto cipher = crypto::HexDecode(body);
    if (!cipher) {
        return std::nullopt;
    }
    auto clear =
        crypto::AesDecrypt(*cipher, context.settings.business_secret, crypto::AesMode::kCbc);
    if (!clear) {
        return std::nullopt;
    }
    auto json = nlohmann::json::parse(*clear, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    return json;
}

namespace {

Reply Dispatch(const ServiceContext& context, const httplib::Request& req, const Handler& handler) {
    auto params = DecryptBody(context, req.body);
    if (!params) {
        return Refuse(kRetApiError, "request does not decrypt");
    }
    auto appid = params->find("appid");
    if (appid == params->end() || !appid->is_string() ||
        appid->get<std::string>() != context.settings.client_id) {
        return Refuse(kRetApiError, "unknown appid");
    }
    auto token = params->find("token");
    if (token == params->end() || !token->is_string() || token->get<std::string>().empty()) {
        return Refuse(kRetBadToken, "token refused");
    }
    auto user = context.store->UserByToken(token->get<std::string>());
    if (user.status == StoreStatus::kNotFound) {
        return Refuse(kRetBadToken, "token refused");
    }
    if (!user.ok()) {
        return Refuse(kRetServiceError, "service error");
    }
    const int64_t now = context.Now();
    const std::string host = req.get_header_value("Host");
    return handler(Call{context, user.value, *params, now, ServiceContext::LocalDay(now), host});
}

void Route(HttpRouter& server, const ServiceContext& context, const char* path, Handler handler) {
    server.Post(path, [&context, handler = std::move(handler)](const httplib::Request& req,
                                                               httplib::Response& res) {
        Reply reply = Dispatch(context, req, handler);
        nlohmann::json envelope{{"ret", reply.ret}, {"msg", reply.msg}};
        if (reply.data) {
            auto cipher = crypto::AesEncrypt(reply.data->dump(), context.settings.business_secret,
                                             crypto::AesMode::kCbc);
            if (!cipher) {
                envelope = {{"ret", kRetServiceError}, {"msg", "service error"}};
            } else {
                envelope["data"] = crypto::HexEncode(*cipher);
            }
        }
        SendJson(res, envelope);
    });
}

// Names a paying request by what it asks, not by how it is spelled.
std::string RequestDigest(const char* route, const nlohmann::json& params) {
    return crypto::Sha256Hex(std::string(route) + "\n" +
                             params.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

int64_t CoolLeft(const UserRecord& user, int64_t now) {
    return user.coolUntil > now ? user.coolUntil - now : 0;
}

Reply Me(const Call& call) {
    return Data({{"open_id", call.user.openId},
                 {"nickname", call.user.nickname},
                 {"avatar", ""},
                 {"user_type", kUserTypeDevice},
                 {"coin_list", nlohmann::json::array(
                                   {{{"type", kCoinTypeCoins}, {"count", call.user.coins}}})}});
}

Reply UserProduct(const Call& call) {
    auto goods = call.context.store->OwnedGoods(call.user.id);
    if (!goods.ok()) {
        return FromStatus(goods.status);
    }
    return Data({{"list", goods.value}});
}

Reply Upgrade(const Call& call) {
    auto exp = IntParam(call.params, "exp", 0, std::numeric_limits<int32_t>::max());
    if (!exp) {
        return Refuse(kRetBadParam, "bad exp");
    }
    auto paid =
        call.context.store->Upgrade({.userId = call.user.id,
                                     .exp = *exp,
                                     .coins = kCoinsPerUpgrade,
                                     .coolSeconds = kCoolSeconds,
                                     .repeatSeconds = kRepeatSeconds,
                                     .now = call.now,
                                     .requestDigest = RequestDigest("upgrade", call.params)});
    if (!paid.ok()) {
        return FromStatus(paid.status);
    }
    return Data({{"coin", kCoinsPerUpgrade},
                 {"pim_level", paid.value.upgrades},
                 {"cool_time", paid.value.coolSeconds},
                 {"order_id", paid.value.orderId}});
}

Reply CoolTime(const Call& call) {
    return Data(
        {{"Interval", CoolLeft(call.user, call.now)},
         {"today_last_time", Store::ViewsLeft(call.user, call.day, call.context.viewsPerDay)}});
}

Reply StartView(const Call& call, ViewKind kind) {
    int64_t orderId = 0;
    if (kind == ViewKind::kDouble) {
        auto id = IntParam(call.params, "order_id", 1, std::numeric_limits<int64_t>::max());
        if (!id) {
            return Refuse(kRetBadParam, "bad order_id");
        }
        orderId = *id;
    }
    auto view = call.context.store->StartView(call.user.id, kind, orderId, call.now, call.day,
                                              call.context.viewsPerDay);
    if (!view.ok()) {
        return FromStatus(view.status);
    }
    return Data({{"view_id", view.value}});
}

Reply FinishView(const Call& call, ViewKind kind) {
    auto id = IntParam(call.params, "view_id", 1, std::numeric_limits<int64_t>::max());
    if (!id) {
        return Refuse(kRetBadParam, "bad view_id");
    }
    const char* route = kind == ViewKind::kDouble ? "ad/double/finish" : "ad/cool/finish";
    auto done =
        call.context.store->FinishView(call.user.id, kind, *id, call.now, call.day,
                                       call.context.viewsPerDay, RequestDigest(route, call.params));
    if (!done.ok()) {
        return FromStatus(done.status);
    }
    return Data({{"today_left", done.value.todayLeft}, {"coin", done.value.extraCoins}});
}

// A Host header fit to be put in front of a path: a name or an address,
// with a port. Anything else leaves the link as it is written.
bool IsPlainHost(const std::string& host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    });
}

Reply ResList(const Call& call) {
    std::error_code ec;
    auto path = call.context.dataDir / "res_list.json";
    if (!std::filesystem::exists(path, ec)) {
        if (call.context.packagedDir.empty()) {
            return Data({{"list", nlohmann::json::array()}});
        }
        path = call.context.packagedDir / "res_list.json";
        if (!std::filesystem::exists(path, ec)) {
            return Data({{"list", nlohmann::json::array()}});
        }
    }
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    auto json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (json.is_object() && json.contains("list")) {
        json = json["list"];
    }
    if (!in || json.is_discarded() || !json.is_array()) {
        std::cerr << "oru-services: " << path.string() << " is not a list of packs\n";
        return Refuse(kRetServiceError, "service error");
    }
    for (auto& pack : json) {
        if (!pack.is_object()) {
            std::cerr << "oru-services: " << path.string() << " holds a pack that is no object\n";
            return Refuse(kRetServiceError, "service error");
        }
        // The packaged list cannot know the port: its links are paths of
        // this very host, completed with the address the request came to.
        auto link = pack.find("link");
        if (link != pack.end() && link->is_string()) {
            const std::string value = link->get<std::string>();
            if (!value.empty() && value.front() == '/' && IsPlainHost(call.host)) {
                *link = "http://" + call.host + value;
            }
        }
    }
    return Data({{"list", json}});
}

// What a deployment without a configuration file of its own gets: every
// reward video on, so that a fresh install shows all it can.
nlohmann::json DevelopmentRemoteConfig() {
    return {{"vela_ad_status", {{"double_coin", 1}, {"unlock_time", 1}}}};
}

nlohmann::json RemoteConfig(const ServiceContext& context, const std::string& appid) {
    if (appid != context.settings.client_id) {
        return {{"ret", kRetApiError}, {"msg", "unknown appid"}};
    }
    const auto path = context.dataDir / "remote_config.json";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return {{"ret", kRetOk}, {"msg", "success"}, {"data", DevelopmentRemoteConfig()}};
    }
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    auto config = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    const bool sections =
        in && config.is_object() &&
        std::all_of(config.begin(), config.end(), [](const auto& s) { return s.is_object(); });
    if (!sections) {
        std::cerr << "oru-services: " << path.string() << " is not an object of sections\n";
        return {{"ret", kRetServiceError}, {"msg", "service error"}};
    }
    return {{"ret", kRetOk}, {"msg", "success"}, {"data", config}};
}

}  // namespace

void AddAppServerRoutes(HttpRouter& server, const ServiceContext& context) {
    Route(server, context, "/1/api/me", Me);
    Route(server, context, "/1/api/user_product", UserProduct);
    Route(server, context, "/1/api/upgrade", Upgrade);
    Route(server, context, "/1/api/cool_time", CoolTime);
    Route(server, context, "/1/api/ad/double/start",
          [](const Call& call) { return StartView(call, ViewKind::kDouble); });
    Route(server, context, "/1/api/ad/double/finish",
          [](const Call& call) { return FinishView(call, ViewKind::kDouble); });
    Route(server, context, "/1/api/ad/cool/start",
          [](const Call& call) { return StartView(call, ViewKind::kCool); });
    Route(server, context, "/1/api/ad/cool/finish",
          [](const Call& call) { return FinishView(call, ViewKind::kCool); });
    Route(server, context, "/1/api/res_list", ResList);
    server.Get("/1/config/nimbo", [&context](const httplib::Request& req, httplib::Response& res) {
        SendJson(res, RemoteConfig(context, req.get_param_value("appid")));
    });
}

}  // namespace services
