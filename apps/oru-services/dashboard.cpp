// GET "/dashboard": the read-only report page of what the app reported and
// what the services paid. Loopback peers are answered; anyone else only with
// the deployment's dashboard key (HTTP Basic, any user name, the key as the
// password): 401 with a WWW-Authenticate header without it, 403 when no key
// is set. The page is drawn on the server as HTML and SVG, with no script.
#include "dashboard.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "crypto.h"
#include "http_server.h"

namespace services {

bool IsLoopbackPeer(std::string_view address) {
    // inet_pton needs NUL-terminated text, which a string_view does not promise.
    const std::string text(address);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        return false;
    }
    if (IN6_IS_ADDR_LOOPBACK(&v6)) {
        return true;
    }
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The password of an "Authorization: Basic ..." header; none for any other.
std::optional<std::string> BasicPassword(std::string_view header) {
    while (!header.empty() && header.front() == ' ') {
        header.remove_prefix(1);
    }
    const size_t space = header.find(' ');
    // The scheme name is compared without regard to case, as HTTP requires, so "basic" and "BASIC"
    // both pass.
    if (space == std::string_view::npos || Lower(header.substr(0, space)) != "basic") {
        return std::nullopt;
    }
    std::string_view token = header.substr(space + 1);
    while (!token.empty() && token.front() == ' ') {
        token.remove_prefix(1);
    }
    while (!token.empty() && token.back() == ' ') {
        token.remove_suffix(1);
    }
    auto credentials = crypto::Base64Decode(token);
    if (!credentials) {
        return std::nullopt;
    }
    // The first colon ends the user name, and the password may contain more of them: "any:a:b"
    // gives "a:b".
    const size_t colon = credentials->find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return credentials->substr(colon + 1);
}

}  // namespace

DashboardAccess DashboardAccessFor(const httplib::Request& req, const std::string& key) {
    // A proxy on this machine would make every client look like loopback.
    const bool forwarded = req.has_header("Forwarded") || req.has_header("X-Forwarded-For") ||
                           req.has_header("X-Real-IP");
    // A forwarding header does not refuse the request. It just takes away the loopback shortcut,
    // and the request goes on to the key check like a remote one.
    if (!forwarded && IsLoopbackPeer(req.remote_addr)) {
        return DashboardAccess::kGranted;
    }
    // This has to come before the password is compared: with no key set, an empty password would
    // otherwise match the empty key.
    if (key.empty()) {
        return DashboardAccess::kForbidden;
    }
    const auto password = BasicPassword(req.get_header_value("Authorization"));
    // Digests of equal length, so the comparison tells nothing of the key's.
    if (password &&
        crypto::ConstantTimeEquals(crypto::Sha256Hex(*password), crypto::Sha256Hex(key))) {
        return DashboardAccess::kGranted;
    }
    return DashboardAccess::kNeedsKey;
}

namespace {

// Escapes both kinds of quote as well, so the result fits element text and quoted attribute values
// alike. Apply it once per text; a second pass would turn "&lt;" into "&amp;lt;".
std::string Html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string Num(int64_t value) {
    return std::to_string(value);
}

// SVG lengths with one decimal: 86.666 becomes "86.7".
std::string Px(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// "2024-05-14" of 20240514.
std::string DayText(int64_t day) {
    char text[16];
    // For 20240514, the division by 10000 gives 2024, 202405 % 100 gives 5, and the last two
    // digits give 14.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(day / 10000),
                  static_cast<int>(day / 100 % 100), static_cast<int>(day % 100));
    return text;
}

// Each card is this wide inside; two cards side by side leave the page
// narrower than 1280 pixels with a scroll bar.
constexpr int kChartWidth = 568;
// Sizes in pixels. The bars within one row start kBarHeight + kBarGap = 18 apart, and kRowGap
// separates the rows.
constexpr int kBarHeight = 14;
constexpr int kBarGap = 4;
constexpr int kRowGap = 12;
constexpr int kLegendHeight = 24;
// Room after the longest bar for its figure.
constexpr int kFigureRoom = 70;

// The cards share these colors: kShownColor also paints the clicks in VideosCard and the upgrade
// part in CoinsCard.
const char* const kShownColor = "#4c78a8";
const char* const kSuccessColor = "#54a24b";
const char* const kTapColor = "#f58518";
const char* const kReportColor = "#b279a2";
const char* const kDoubledColor = "#eeca3b";

// A missing value and a zero both draw a bar of no length, but BarChart writes "—" for the first
// and "0" for the second.
struct Bar {
    std::optional<int64_t> value;  // none: not reported for this row
    const char* color;
    std::string figure;  // the data-figure name
};

struct BarRow {
    std::string label;
    std::vector<Bar> bars;
};

struct LegendEntry {
    std::string name;
    const char* color;
};

// Returns a bare SVG fragment, to be placed inside the caller's svg element. It occupies the top
// kLegendHeight pixels, so the caller has to start its bars below that.
std::string Legend(const std::vector<LegendEntry>& entries) {
    std::string svg;
    int x = 0;
    for (const LegendEntry& entry : entries) {
        // The text starts 18 pixels after the swatch. A name of two characters has 6 bytes and is
        // counted as 6 / 3 + 1 = 3 characters, so the next entry starts 18 + 42 + 24 = 84 pixels
        // further on.
        svg += "<rect x=\"" + Num(x) + "\" y=\"4\" width=\"12\" height=\"12\" fill=\"" +
               entry.color + "\"/><text x=\"" + Num(x + 18) + "\" y=\"14\" class=\"legend\">" +
               Html(entry.name) + "</text>";
        // The names are Chinese: three bytes and about 14 pixels a character.
        x += 18 + 14 * static_cast<int>(entry.name.size() / 3 + 1) + 24;
    }
    return svg;
}

// Horizontal bars, one group per row: the label on the left, each bar with
// its figure after it. One scale for the whole chart.
std::string BarChart(const std::vector<BarRow>& rows, const std::vector<LegendEntry>& legend,
                     int labelWidth, const std::string& title) {
    // Starting at 1 keeps the division below defined when all values are zero or missing.
    int64_t top = 1;
    for (const BarRow& row : rows) {
        for (const Bar& bar : row.bars) {
            top = std::max(top, bar.value.value_or(0));
        }
    }
    // Without a legend the first row moves up to the top edge.
    const int top0 = legend.empty() ? 0 : kLegendHeight;
    // The pixels that the largest value fills. With a label width of 110 this is 568 - 110 - 8 -
    // 70 = 380, so a value of 50 under a maximum of 200 gets 95.
    const double span = kChartWidth - labelWidth - 8 - kFigureRoom;
    std::string body;
    int y = top0;
    for (const BarRow& row : rows) {
        const int count = static_cast<int>(row.bars.size());
        // Gaps lie between bars, so there is one fewer than bars: two bars take 2 * 14 + 4 = 32
        // pixels, one takes 14.
        const int height = count * kBarHeight + (count - 1) * kBarGap;
        // The label is centred on its group of bars. SVG places text by its baseline, so 5 pixels
        // are added to the middle. The stylesheet anchors labels at their end, which makes
        // labelWidth - 8 the right edge of the text.
        body += "<text x=\"" + Num(labelWidth - 8) + "\" y=\"" + Px(y + height / 2.0 + 5) +
                "\" class=\"label\">" + Html(row.label) + "</text>";
        int by = y;
        for (const Bar& bar : row.bars) {
            const double length =
                bar.value ? span * static_cast<double>(*bar.value) / static_cast<double>(top) : 0;
            body += "<rect x=\"" + Num(labelWidth) + "\" y=\"" + Num(by) + "\" width=\"" +
                    Px(length) + "\" height=\"" + Num(kBarHeight) + "\" fill=\"" + bar.color +
                    "\"/>";
            // The figure follows the end of its own bar, which is why kFigureRoom is kept free
            // beside the longest one.
            body += "<text x=\"" + Px(labelWidth + length + 6) + "\" y=\"" +
                    Num(by + kBarHeight - 2) + "\" class=\"figure\" data-figure=\"" +
                    Html(bar.figure) + "\">" + (bar.value ? Num(*bar.value) : "—") + "</text>";
            by += kBarHeight + kBarGap;
        }
        y += height + kRowGap;
    }
    // Takes off the gap after the last row: five rows of two bars under a legend give 24 + 5 * 44
    // - 12 = 232. With no rows the subtraction would go below the legend's height, so that is the
    // minimum.
    const int total = std::max(y - kRowGap, top0);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"" + Html(title) +
           "\" width=\"" + Num(kChartWidth) + "\" height=\"" + Num(total) + "\" viewBox=\"0 0 " +
           Num(kChartWidth) + " " + Num(total) + "\">" + Legend(legend) + body + "</svg>";
}

// A code that was not reported has no entry and counts as 0. The lookup leaves the map as it is.
int64_t Get(const std::map<int64_t, int64_t>& counts, int64_t key) {
    const auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

std::string FunnelCard(const DashboardFigures& f) {
    // The tour's steps in the order the first day goes through them; the
    // memory and chat lessons report only that they were shown.
    struct Step {
        // The first half of the key in guideDevices, and also the number shown in the label and
        // used in the data-figure names.
        int type;
        const char* name;
        bool reportsSuccess;
    };
    constexpr std::array<Step, 5> kSteps{{{1, "个人信息", true},
                                          {2, "闹钟", true},
                                          {3, "换装", true},
                                          {4, "回忆", false},
                                          {5, "聊天", false}}};
    // The second half of the key is 1 for shown and 2 for successful. A pair with no entry counts
    // as 0 devices.
    auto devices = [&f](int type, int value) {
        const auto it = f.guideDevices.find({type, value});
        return it == f.guideDevices.end() ? int64_t{0} : it->second;
    };
    std::vector<BarRow> rows;
    for (const Step& step : kSteps) {
        // Type 3 yields "funnel-3-shown" and "funnel-3-successful". These names identify the
        // figures in the finished page, so changing one changes what a reader of the attributes
        // has to look for.
        const std::string key = "funnel-" + Num(step.type);
        rows.push_back(
            {std::to_string(step.type) + " " + step.name,
             {{devices(step.type, 1), kShownColor, key + "-shown"},
              {step.reportsSuccess ? std::optional<int64_t>(devices(step.type, 2)) : std::nullopt,
               kSuccessColor, key + "-successful"}}});
    }
    const std::string title = "首日引导漏斗";
    return "<section class=\"card\"><h2>" + title +
           "</h2><p class=\"hint\">到达每一步的设备数（“vela_guide_flow”）；—：这一步不报成功</p>" +
           BarChart(rows, {{"展示", kShownColor}, {"成功", kSuccessColor}}, 110, title) +
           "</section>";
}

std::string TapsCard(const DashboardFigures& f) {
    constexpr std::array<const char*, 8> kNames{"主页展示", "点击人物", "点击 Pim", "点击空白处",
                                                "回忆按钮", "礼物",     "聊天按钮", "换装入口"};
    std::vector<BarRow> rows;
    // The eight named codes get a row even when their count is zero, so the chart keeps its order
    // from one load to the next. Names are listed from code 1, hence kNames[code - 1].
    for (int code = 1; code <= 8; ++code) {
        rows.push_back({std::to_string(code) + " " + kNames[code - 1],
                        {{Get(f.mainpageTaps, code), kTapColor, "taps-" + Num(code)}}});
    }
    // Codes without a name follow in ascending order, so their counts still appear: code 9 becomes
    // the row "9 其他" with the figure "taps-9".
    for (const auto& [code, count] : f.mainpageTaps) {
        if (code < 1 || code > 8) {
            rows.push_back(
                {std::to_string(code) + " 其他", {{count, kTapColor, "taps-" + Num(code)}}});
        }
    }
    const std::string title = "主页各元素的点击";
    return "<section class=\"card\"><h2>" + title +
           "</h2><p class=\"hint\">上报行数（“vela_cn_mainpage”，按 click 代码）</p>" +
           BarChart(rows, {}, 130, title) + "</section>";
}

std::string VideosCard(const DashboardFigures& f) {
    const std::string title = "激励视频";
    // The rows come from two separate counts, videoActions and adActions, but share one chart and
    // therefore one scale, so their lengths can be compared directly.
    std::vector<BarRow> rows{
        {"展示 (3)", {{Get(f.videoActions, 3), kShownColor, "video-shown"}}},
        {"点击 (4)", {{Get(f.videoActions, 4), kShownColor, "video-clicked"}}},
        {"看完 (6)", {{Get(f.videoActions, 6), kSuccessColor, "video-completed"}}},
        {"/rp/ 展示 (ac=50)", {{Get(f.adActions, 50), kReportColor, "rp-shows"}}},
        {"/rp/ 点击 (ac=60)", {{Get(f.adActions, 60), kReportColor, "rp-clicks"}}},
    };
    std::string html = "<section class=\"card\"><h2>" + title +
                       "</h2><p class=\"hint\">“vela_cn_adsdk_view_video”的行数（按 action）"
                       "与广告上报数</p>" +
                       BarChart(rows, {}, 140, title);
    if (!f.adPositions.empty()) {
        html += "<table><tr><th>广告位 (pos)</th><th>展示上报</th><th>点击上报</th></tr>";
        for (size_t i = 0; i < f.adPositions.size(); ++i) {
            const AdPosition& p = f.adPositions[i];
            // The figures are named by position in the list and not by the pos text, so "rp-pos-0"
            // is whichever entry comes first in adPositions. The text itself goes through Html
            // because it is data.
            const std::string key = "rp-pos-" + std::to_string(i);
            html += "<tr><td data-figure=\"" + key + "\">" + Html(p.pos) +
                    "</td><td data-figure=\"" + key + "-shows\">" + Num(p.shows) +
                    "</td><td data-figure=\"" + key + "-clicks\">" + Num(p.clicks) + "</td></tr>";
        }
        html += "</table>";
    }
    return html + "</section>";
}

// Counts entries of f.coins, not calendar days: a day without an entry takes no row and does not
// use up one of the 14.
constexpr size_t kCoinDays = 14;

std::string CoinsCard(const DashboardFigures& f) {
    const std::string title = "每日发放的金币";
    std::string html = "<section class=\"card\"><h2>" + title +
                       "</h2><p class=\"hint\">升级领取与看视频翻倍，按本地日期";
    // With 20 entries this is 6, and entries 6 to 19 are drawn. The hint calls them the latest
    // days, so f.coins has to be in ascending order of day.
    const size_t first = f.coins.size() > kCoinDays ? f.coins.size() - kCoinDays : 0;
    if (first > 0) {
        html += "（最近 " + std::to_string(kCoinDays) + " 天）";
    }
    html += "</p>";
    if (f.coins.empty()) {
        return html + "<p class=\"empty\">还没有发放金币</p></section>";
    }
    constexpr int kLabelWidth = 100;
    // The figure and its parts need more room than a single number.
    constexpr int kNoteRoom = 190;
    // The two parts are stacked in one bar, so the scale follows their sum and not the larger
    // part. Days left out by the limit do not affect it. The minimum of 1 avoids dividing by zero.
    int64_t top = 1;
    for (size_t i = first; i < f.coins.size(); ++i) {
        top = std::max(top, f.coins[i].upgrades + f.coins[i].doubled);
    }
    // 568 - 100 - 8 - 190 = 270 pixels for the highest total. If that is 90 coins, a day with 60
    // from upgrades and 30 doubled gets parts of 180 and 90 pixels.
    const double span = kChartWidth - kLabelWidth - 8 - kNoteRoom;
    std::string body = Legend({{"升级", kShownColor}, {"翻倍", kDoubledColor}});
    int y = kLegendHeight;
    for (size_t i = first; i < f.coins.size(); ++i) {
        const CoinsDay& day = f.coins[i];
        const int64_t total = day.upgrades + day.doubled;
        const double up = span * static_cast<double>(day.upgrades) / static_cast<double>(top);
        const double dbl = span * static_cast<double>(day.doubled) / static_cast<double>(top);
        const std::string key = "coins-" + Num(day.day);
        body += "<text x=\"" + Num(kLabelWidth - 8) + "\" y=\"" + Num(y + kBarHeight - 2) +
                "\" class=\"label\">" + DayText(day.day) + "</text>";
        body += "<rect x=\"" + Num(kLabelWidth) + "\" y=\"" + Num(y) + "\" width=\"" + Px(up) +
                "\" height=\"" + Num(kBarHeight) + "\" fill=\"" + kShownColor + "\"/>";
        // Starts where the upgrade part ends, so both together show the day's total.
        body += "<rect x=\"" + Px(kLabelWidth + up) + "\" y=\"" + Num(y) + "\" width=\"" + Px(dbl) +
                "\" height=\"" + Num(kBarHeight) + "\" fill=\"" + kDoubledColor + "\"/>";
        // The total and its two parts each sit in a tspan with its own data-figure name, such as
        // "coins-20240514-doubled", so that each number can be found apart from the text around
        // it.
        body += "<text x=\"" + Px(kLabelWidth + up + dbl + 6) + "\" y=\"" +
                Num(y + kBarHeight - 2) + "\" class=\"figure\"><tspan data-figure=\"" + key +
                "\">" + Num(total) + "</tspan>（升级 <tspan data-figure=\"" + key + "-upgrades\">" +
                Num(day.upgrades) + "</tspan>，翻倍 <tspan data-figure=\"" + key + "-doubled\">" +
                Num(day.doubled) + "</tspan>）</text>";
        y += kBarHeight + kRowGap;
    }
    // An empty list has already returned, so at least one row was drawn and no minimum is needed
    // as in BarChart. One day gives 24 + 26 - 12 = 38.
    const int height = y - kRowGap;
    return html + "<svg xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-label=\"" +
           Html(title) + "\" width=\"" + Num(kChartWidth) + "\" height=\"" + Num(height) +
           "\" viewBox=\"0 0 " + Num(kChartWidth) + " " + Num(height) + "\">" + body +
           "</svg></section>";
}

// The card's 600 pixels include 16 of padding on either side, which leaves the 568 of kChartWidth;
// change them together. The fixed table layout and "overflow-wrap" keep a long ad position from
// widening its card.
constexpr const char* kStyle =
    "body{margin:16px;background:#f4f5f7;color:#222;"
    "font-family:'WenQuanYi Micro Hei','Noto Sans CJK SC','Noto Sans SC',sans-serif}"
    "h1{font-size:22px;margin:0 0 6px}"
    "h2{font-size:17px;margin:0 0 2px}"
    ".summary{margin:0 0 12px;font-size:14px}"
    ".summary b{margin-right:14px}"
    ".grid{display:flex;flex-wrap:wrap;gap:16px}"
    ".card{box-sizing:border-box;width:600px;background:#fff;border-radius:8px;"
    "padding:12px 16px;box-shadow:0 1px 3px rgba(0,0,0,.12)}"
    ".hint{margin:0 0 10px;font-size:12px;color:#666}"
    ".empty{font-size:14px;color:#666}"
    "svg{display:block;overflow:visible}"
    "svg text{font-size:12px;fill:#222}"
    "svg .label{text-anchor:end;font-size:13px}"
    "svg .legend{font-size:12px}"
    "table{margin-top:10px;border-collapse:collapse;font-size:12px;width:100%;"
    "table-layout:fixed}"
    "th,td{border-bottom:1px solid #e3e3e3;padding:3px 6px;text-align:left;"
    "overflow-wrap:anywhere}"
    "th:first-child{width:60%}";

}  // namespace

// Builds the page from the given figures alone, without touching the store or the request. The
// cards return complete section elements, so their order on the page is the order in which they
// are joined below.
std::string RenderDashboard(const DashboardFigures& f) {
    std::string html =
        "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
        "<title>Oru 数据报表</title><style>";
    // The styles are part of the page itself, which is why the route's Content-Security-Policy has
    // to allow 'unsafe-inline' for style-src.
    html += kStyle;
    html += "</style></head><body><h1>Oru 数据报表</h1><p class=\"summary\">";
    html += "<b>设备 <span data-figure=\"devices\">" + Num(f.devices) + "</span></b>";
    html += "<b>统计行 <span data-figure=\"rows\">" + Num(f.rows) + "</span></b>";
    html += "<b>队列丢弃 <span data-figure=\"dropped\">" + Num(f.dropped) + "</span></b>";
    html += "<b>广告上报 <span data-figure=\"ad-reports\">" + Num(f.adReports) + "</span></b>";
    html += "</p><div class=\"grid\">";
    html += FunnelCard(f) + TapsCard(f) + VideosCard(f) + CoinsCard(f);
    html += "</div></body></html>";
    return html;
}

void AddDashboardRoutes(HttpRouter& server, const ServiceContext& context) {
    // The handler keeps a reference to the context, so the context must outlive the server.
    server.Get("/dashboard", [&context](const httplib::Request& req, httplib::Response& res) {
        // Set before the access check, so that the refusals and the store error carry it as well
        // as the page.
        res.set_header("Cache-Control", "no-store");
        // Access is decided before the store is read, so a refused request causes no database
        // work.
        switch (DashboardAccessFor(req, context.settings.dashboard_key)) {
            case DashboardAccess::kGranted:
                break;
            case DashboardAccess::kNeedsKey:
                res.status = 401;
                // This header makes a browser ask for a user name and password and send the
                // request again. The 403 below leaves it out, since with no key set there is no
                // password that would help.
                res.set_header("WWW-Authenticate",
                               "Basic realm=\"oru-services report\", charset=\"UTF-8\"");
                res.set_content("the report page needs the dashboard key\n",
                                "text/plain; charset=utf-8");
                return;
            case DashboardAccess::kForbidden:
                res.status = 403;
                res.set_content("the report page answers loopback only\n",
                                "text/plain; charset=utf-8");
                return;
        }
        const auto figures = context.store->ReadDashboard();
        if (!figures.ok()) {
            res.status = 500;
            res.set_content("the store failed\n", "text/plain; charset=utf-8");
            return;
        }
        // No script runs on the page; a policy that forbids it keeps a
        // stored text that slipped its escaping from running either.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'");
        // Keeps the browser to the declared content type instead of guessing one from the body.
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(RenderDashboard(figures.value), "text/html; charset=utf-8");
    });
}

}  // namespace services
