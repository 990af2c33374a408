// What the app reports about its use: the batches of its analytics queue and
// the ad reports of its reward videos.
//
// POST "/tallyx/v1/rows", a JSON body
//   {"device_id": text, "app_version": text, "dropped": int,
//    "rows": [{"id": int64, "table": text, "data": text, "force": bool,
//              "time": int64}, ...]}
// at most 500 rows and 1 MiB, "table" of [a-z0-9_]{1,64}, "data" at most
// 64 KiB, "device_id" 1 to 128 printable ASCII characters, "dropped" from 0
// up, no id twice. Answer 200 {"ret":0,"data":{"stored":[ids]}}: every id of
// the batch, since all of them are stored once it is answered, those stored
// by an earlier copy of the batch included (the queue deletes exactly these).
// A malformed batch is answered 400 {"ret":1,"msg"}, logged, and nothing of
// it is stored; a failure of the store 500 {"ret":1,"msg"}, which the queue
// retries.
//
// POST "/rp/", a form body percent-encoded as a whole: the public pairs
// (key=value joined by "&"), then "&attach=" and a JSON array of item
// objects. "v", "ac" and "mid" must be there and be decimal integers, as
// must "ad_click", "lp", "qxver", "channelid" and "g_pg" when present; a
// name may come once; an item's "sug" and "res" are integers, "pkg" a text
// or null, "des" a text. The report is stored with its items in one
// transaction and answered 200 with an empty body (the app does not read
// it); a malformed one 400 with the reason as text, logged, nothing stored.
#include <httplib.h>

#include <charconv>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "context.h"
#include "http_server.h"
#include "store.h"

namespace services {

namespace {

constexpr size_t kMaxBatchBytes = 1 << 20;
constexpr size_t kMaxRows = 500;
constexpr size_t kMaxDataBytes = 64 * 1024;
constexpr size_t kMaxTableName = 64;
constexpr size_t kMaxDeviceId = 128;

template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string reason;  // set when value is not
};

std::optional<int64_t> JsonInt64(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>();
    }
    return std::nullopt;
}

bool IsTableName(const std::string& name) {
    if (name.empty() || name.size() > kMaxTableName) {
        return false;
    }
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

bool IsDeviceId(const std::string& id) {
    if (id.empty() || id.size() > kMaxDeviceId) {
        return false;
    }
    for (char c : id) {
        if (c < 0x20 || c > 0x7e) {
            return false;
        }
    }
    return true;
}

Parsed<AnalyticsBatch> ParseBatch(const std::string& body) {
    auto refuse = [](std::string reason) {
        return Parsed<AnalyticsBatch>{std::nullopt, std::move(reason)};
    };
    if (body.size() > kMaxBatchBytes) {
        return refuse("the body is over 1 MiB");
    }
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) {
        return refuse("the body is not a JSON object");
    }
    AnalyticsBatch batch;
    const auto device = json.find("device_id");
    if (device == json.end() || !device->is_string() ||
        !IsDeviceId(device->get_ref<const std::string&>())) {
        return refuse("\"device_id\" is not 1 to 128 printable ASCII characters");
    }
    batch.deviceId = device->get<std::string>();
    const auto version = json.find("app_version");
    if (version == json.end() || !version->is_string()) {
        return refuse("\"app_version\" is not a text");
    }
    batch.appVersion = version->get<std::string>();
    const auto dropped = json.find("dropped");
    const auto droppedCount = dropped == json.end() ? std::nullopt : JsonInt64(*dropped);
    if (!droppedCount || *droppedCount < 0) {
        return refuse("\"dropped\" is not an integer from 0 up");
    }
    batch.dropped = *droppedCount;
    const auto rows = json.find("rows");
    if (rows == json.end() || !rows->is_array()) {
        return refuse("\"rows\" is not an array");
    }
    if (rows->size() > kMaxRows) {
        return refuse("more than 500 rows");
    }
    std::set<int64_t> ids;
    for (size_t i = 0; i < rows->size(); ++i) {
        const nlohmann::json& item = (*rows)[i];
        const std::string at = "row " + std::to_string(i) + ": ";
        if (!item.is_object()) {
            return refuse(at + "not an object");
        }
        AnalyticsRow row;
        const auto id = item.find("id");
        const auto idValue = id == item.end() ? std::nullopt : JsonInt64(*id);
        if (!idValue) {
            return refuse(at + "\"id\" is not a 64-bit integer");
        }
        row.id = *idValue;
        if (!ids.insert(row.id).second) {
            return refuse(at + "id " + std::to_string(row.id) + " comes twice");
        }
        const auto table = item.find("table");
        if (table == item.end() || !table->is_string() ||
            !IsTableName(table->get_ref<const std::string&>())) {
            return refuse(at + "\"table\" is not 1 to 64 of a-z, 0-9 and _");
        }
        row.table = table->get<std::string>();
        const auto data = item.find("data");
        if (data == item.end() || !data->is_string()) {
            return refuse(at + "\"data\" is not a text");
        }
        if (data->get_ref<const std::string&>().size() > kMaxDataBytes) {
            return refuse(at + "\"data\" is over 64 KiB");
        }
        row.data = data->get<std::string>();
        const auto force = item.find("force");
        if (force == item.end() || !force->is_boolean()) {
            return refuse(at + "\"force\" is not a boolean");
        }
        row.force = force->get<bool>();
        const auto time = item.find("time");
        const auto timeValue = time == item.end() ? std::nullopt : JsonInt64(*time);
        if (!timeValue) {
            return refuse(at + "\"time\" is not a 64-bit integer");
        }
        row.time = *timeValue;
        batch.rows.push_back(std::move(row));
    }
    return Parsed<AnalyticsBatch>{std::move(batch), {}};
}

// A reason names what the client sent; control characters would let it
// write lines of its own into the log.
std::string LogLine(const std::string& what, const std::string& reason) {
    std::string line = "oru-services: " + what + ": ";
    for (char c : reason) {
        line.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    }
    return line + "\n";
}

void AnswerBatch(httplib::Response& res, int status, const std::string& msg) {
    res.status = status;
    SendJson(res, nlohmann::json{{"ret", 1}, {"msg", msg}});
}

std::optional<int64_t> DecimalInt(std::string_view text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

Parsed<AdReport> ParseAdReport(const std::string& body) {
    auto refuse = [](std::string reason) {
        return Parsed<AdReport>{std::nullopt, std::move(reason)};
    };
    // The app encodes the whole body, its "&" and "=" too, so the pairs can
    // only be told apart once it is decoded.
    auto decoded = PercentDecode(body);
    if (!decoded) {
        return refuse("a broken percent escape");
    }
    AdReport report;
    report.body = *decoded;
    std::string_view publicText = *decoded;
    std::string_view attach;
    bool hasAttach = false;
    constexpr std::string_view kAttach = "&attach=";
    if (const size_t at = publicText.find(kAttach); at != std::string_view::npos) {
        attach = publicText.substr(at + kAttach.size());
        publicText = publicText.substr(0, at);
        hasAttach = true;
    }
    std::map<std::string, std::string, std::less<>> fields;
    while (!publicText.empty()) {
        const size_t amp = publicText.find('&');
        const std::string_view pair = publicText.substr(0, amp);
        publicText =
            amp == std::string_view::npos ? std::string_view() : publicText.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const size_t eq = pair.find('=');
        std::string name(pair.substr(0, eq));
        std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!fields.emplace(name, std::move(value)).second) {
            return refuse("\"" + name + "\" comes twice");
        }
    }
    auto number = [&fields](std::string_view name, bool required, int64_t* out,
                            std::string* reason) {
        const auto it = fields.find(name);
        if (it == fields.end()) {
            if (required) {
                *reason = "no \"" + std::string(name) + "\"";
            }
            return !required;
        }
        const auto value = DecimalInt(it->second);
        if (!value) {
            *reason = "\"" + std::string(name) + "\" is not a number";
            return false;
        }
        if (out != nullptr) {
            *out = *value;
        }
        return true;
    };
    std::string reason;
    int64_t adClick = 0;
    if (!number("v", true, &report.v, &reason) || !number("ac", true, &report.ac, &reason) ||
        !number("mid", true, &report.mid, &reason) ||
        !number("ad_click", false, &adClick, &reason) || !number("lp", false, nullptr, &reason) ||
        !number("qxver", false, nullptr, &reason) ||
        !number("channelid", false, nullptr, &reason) || !number("g_pg", false, nullptr, &reason)) {
        return refuse(reason);
    }
    if (fields.count("ad_click") != 0) {
        report.adClick = adClick;
    }
    report.pos = fields["pos"];
    report.fbpos = fields["fbpos"];
    report.aid = fields["aid"];
    if (!hasAttach) {
        return Parsed<AdReport>{std::move(report), {}};
    }
    const auto items = nlohmann::json::parse(attach, nullptr, false);
    if (!items.is_array()) {
        return refuse("\"attach\" is not a JSON array");
    }
    for (size_t i = 0; i < items.size(); ++i) {
        const nlohmann::json& item = items[i];
        const std::string at = "item " + std::to_string(i) + ": ";
        if (!item.is_object()) {
            return refuse(at + "not an object");
        }
        AdReportItem stored;
        stored.json = item.dump();
        if (const auto pkg = item.find("pkg"); pkg != item.end()) {
            if (pkg->is_string()) {
                stored.pkg = pkg->get<std::string>();
            } else if (!pkg->is_null()) {
                return refuse(at + "\"pkg\" is neither a text nor null");
            }
        }
        for (const auto& [name, field] :
             {std::pair{"sug", &stored.sug}, std::pair{"res", &stored.res}}) {
            if (const auto value = item.find(name); value != item.end()) {
                *field = JsonInt64(*value);
                if (!*field) {
                    return refuse(at + "\"" + name + "\" is not an integer");
                }
            }
        }
        if (const auto des = item.find("des"); des != item.end()) {
            if (!des->is_string()) {
                return refuse(at + "\"des\" is not a text");
            }
            stored.des = des->get<std::string>();
        }
        report.items.push_back(std::move(stored));
    }
    return Parsed<AdReport>{std::move(report), {}};
}

}  // namespace

void AddAnalyticsRoutes(HttpRouter& server, const ServiceContext& context) {
    server.Post("/tallyx/v1/rows", [&context](const httplib::Request& req, httplib::Response& res) {
        auto parsed = ParseBatch(req.body);
        if (!parsed.value) {
            std::cerr << LogLine("analytics: refused a batch", parsed.reason);
            AnswerBatch(res, 400, parsed.reason);
            return;
        }
        const AnalyticsBatch& batch = *parsed.value;
        if (!context.store->AddAnalyticsBatch(batch, context.Now()).ok()) {
            AnswerBatch(res, 500, "the store failed");
            return;
        }
        nlohmann::json stored = nlohmann::json::array();
        for (const AnalyticsRow& row : batch.rows) {
            stored.push_back(row.id);
        }
        SendJson(res, nlohmann::json{{"ret", 0}, {"data", {{"stored", std::move(stored)}}}});
    });
}

void AddAdReportRoutes(HttpRouter& server, const ServiceContext& context) {
    server.Post("/rp/", [&context](const httplib::Request& req, httplib::Response& res) {
        auto parsed = ParseAdReport(req.body);
        if (!parsed.value) {
            std::cerr << LogLine("ad report: refused", parsed.reason);
            res.status = 400;
            res.set_content(parsed.reason + "\n", "text/plain; charset=utf-8");
            return;
        }
        if (!context.store->AddAdReport(*parsed.value, context.Now()).ok()) {
            res.status = 500;
            return;
        }
        res.status = 200;
    });
}

}  // namespace services
