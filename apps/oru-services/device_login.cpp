// The device-login service: "/6/cgi/device_register" and "/6/cgi/device_login".
//
// Both take a form POST with the headers "appid" (the client id), "sid" and
// "sig" (the URL-safe, unpadded Base64 HMAC-SHA1 of the sid keyed with the app
// salt) and the fields "did" (32 lower-case hex digits), "type" ("1" Android,
// "0" iOS) and "extra" ("getuser" asks for the user record). Register proves
// the device with "key" = did + login key suffix; login with "sign" =
// MD5(hex HMAC-SHA256(did, did + suffix)).
//
// Answers are JSON {"ret", "msg", "data"}:
//   1      success; data.extra.user_info carries the user and a fresh
//          "access_token" (32 lower-case hex digits), which becomes the
//          user's only valid token;
//   12005  register of a device that is already registered (no data);
//   65532  the request is refused: wrong appid or sig, not a form, a field
//          missing or malformed, wrong key or sign, login of an unknown device;
//   65535  the service failed (database).
#include <httplib.h>

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "context.h"
#include "crypto.h"
#include "http_server.h"

namespace services {

namespace {

constexpr int kRetSuccess = 1;
constexpr int kRetUserExists = 12005;
constexpr int kRetApiError = 65532;
constexpr int kRetServiceError = 65535;

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = crypto::HexValue(text[i + 1]);
            const int low = crypto::HexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(high << 4 | low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The fields of an "application/x-www-form-urlencoded" body. None when an
// escape is broken or a name comes twice (which of the two would count is
// not ours to guess).
std::optional<std::map<std::string, std::string>> ParseForm(std::string_view body) {
    std::map<std::string, std::string> fields;
    while (!body.empty()) {
        const size_t amp = body.find('&');
        const std::string_view pair = body.substr(0, amp);
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const size_t eq = pair.find('=');
        auto name = PercentDecode(pair.substr(0, eq));
        auto value =
            PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name || !value || !fields.emplace(std::move(*name), std::move(*value)).second) {
            return std::nullopt;
        }
    }
    return fields;
}

namespace {

bool IsDigest(const std::string& did) {
    if (did.size() != 32) {
        return false;
    }
    for (char c : did) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

void Answer(httplib::Response& res, int ret, const std::string& msg) {
    SendJson(res, nlohmann::json{{"ret", ret}, {"msg", msg}});
}

nlohmann::json UserInfo(const UserRecord& user, const std::string& token) {
    return nlohmann::json{
        {"avatar", ""},
        {"birthday", ""},
        {"ctime", std::to_string(user.created)},
        {"education", ""},
        {"email", ""},
        {"mobile", ""},
        {"name", user.nickname},
        {"remark", ""},
        {"sign", ""},
        {"access_token", token},
        {"location", ""},
        {"fullname", ""},
        {"nickname", user.nickname},
        {"open_id", user.openId},
        {"open_idx", ""},
        {"gender", "0"},
        {"has_pwd", "0"},
        {"is_active", "1"},
        {"is_email", "0"},
        {"is_mobile", "0"},
        {"is_zombies", "0"},
        {"mcc", ""},
        {"profession", ""},
    };
}

void AnswerUser(httplib::Response& res, const UserRecord& user, const std::string& token,
                bool withUser, const std::string& sid) {
    nlohmann::json data{{"sid", sid},
                        {"sso_token", token},
                        // The token lives until the next login replaces it.
                        {"expires_in", 0},
                        {"login_type", "device"}};
    if (withUser) {
        data["extra"] = {{"user_info", UserInfo(user, token)},
                         {"bind_info", nlohmann::json::array()}};
    }
    SendJson(res, nlohmann::json{{"ret", kRetSuccess}, {"msg", "success"}, {"data", data}});
}

struct DeviceForm {
    std::map<std::string, std::string> fields;
    std::string did;
    std::string sid;
    bool withUser = false;
};

// Checks what both paths share; answers the refusal itself.
std::optional<DeviceForm> ReadDeviceForm(const ServiceContext& context, const httplib::Request& req,
                                         httplib::Response& res) {
    if (req.get_header_value("appid") != context.settings.client_id) {
        Answer(res, kRetApiError, "unknown appid");
        return std::nullopt;
    }
    const std::string sid = req.get_header_value("sid");
    if (sid.empty() ||
        !crypto::ConstantTimeEquals(req.get_header_value("sig"),
                                    crypto::HeaderSig(sid, context.settings.app_salt))) {
        Answer(res, kRetApiError, "bad sig");
        return std::nullopt;
    }
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
        Answer(res, kRetApiError, "not a form");
        return std::nullopt;
    }
    auto fields = ParseForm(req.body);
    if (!fields) {
        Answer(res, kRetApiError, "malformed form");
        return std::nullopt;
    }
    DeviceForm form;
    form.fields = std::move(*fields);
    form.did = form.fields["did"];
    form.sid = sid;
    if (!IsDigest(form.did)) {
        Answer(res, kRetApiError, "bad did");
        return std::nullopt;
    }
    const std::string& type = form.fields["type"];
    if (type != "1" && type != "0") {
        Answer(res, kRetApiError, "bad type");
        return std::nullopt;
    }
    form.withUser = form.fields["extra"] == "getuser";
    return form;
}

}  // namespace

void AddDeviceLoginRoutes(HttpRouter& server, const ServiceContext& context) {
    server.Post("/6/cgi/device_register",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    auto form = ReadDeviceForm(context, req, res);
                    if (!form) {
                        return;
                    }
                    const std::string want = form->did + context.settings.login_key_suffix;
                    if (!crypto::ConstantTimeEquals(form->fields["key"], want)) {
                        Answer(res, kRetApiError, "bad key");
                        return;
                    }
                    const std::string token = crypto::RandomHex(16);
                    const std::string openId = crypto::RandomHex(16);
                    if (token.empty() || openId.empty()) {
                        Answer(res, kRetServiceError, "service error");
                        return;
                    }
                    auto user = context.store->Register(form->did, openId, token, context.Now());
                    if (user.status == StoreStatus::kConflict) {
                        Answer(res, kRetUserExists, "device already registered");
                    } else if (!user.ok()) {
                        Answer(res, kRetServiceError, "service error");
                    } else {
                        AnswerUser(res, user.value, token, form->withUser, form->sid);
                    }
                });

    server.Post("/6/cgi/device_login",
                [&context](const httplib::Request& req, httplib::Response& res) {
                    auto form = ReadDeviceForm(context, req, res);
                    if (!form) {
                        return;
                    }
                    const std::string key = form->did + context.settings.login_key_suffix;
                    const std::string want = crypto::Md5Hex(crypto::HmacSha256Hex(form->did, key));
                    if (!crypto::ConstantTimeEquals(form->fields["sign"], want)) {
                        Answer(res, kRetApiError, "bad sign");
                        return;
                    }
                    const std::string token = crypto::RandomHex(16);
                    if (token.empty()) {
                        Answer(res, kRetServiceError, "service error");
                        return;
                    }
                    auto user = context.store->Login(form->did, token);
                    if (user.status == StoreStatus::kNotFound) {
                        Answer(res, kRetApiError, "device not registered");
                    } else if (!user.ok()) {
                        Answer(res, kRetServiceError, "service error");
                    } else {
                        AnswerUser(res, user.value, token, form->withUser, form->sid);
                    }
                });
}

}  // namespace services
