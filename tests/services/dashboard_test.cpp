// The report page shows what the store holds: the tour's funnel by devices,
// taps per element, the reward videos and the coins paid per local day, and
// only to those it may.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "analytics_client.h"
#include "context.h"
#include "dashboard.h"

namespace svctest {
namespace {

using nlohmann::json;
using services::DashboardAccess;

// In seconds, the unit of _now, so adding it moves the test's clock on by one day.
constexpr int64_t kDay = 24 * 3600;

// Fills the store in two ways: Send posts batches over HTTP as a device would, while User and
// Claim call the store directly with _now as the time. The time passed in decides on which local
// day the coins fall.
class DashboardTest : public AnalyticsTest {
  protected:
    // Row ids run up by one from firstId. Calls for one device start at 1, 100 and 200 so that
    // their ranges stay apart, while different devices may use the same ids. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    void Send(const std::string& device, int64_t firstId, const std::string& table,
              const std::vector<std::string>& data, int64_t dropped = 0) {
        json rows = json::array();
        int64_t id = firstId;
        for (const std::string& text : data) {
            rows.push_back(Row(id++, table, text));
        }
        const json batch = {
            {"device_id", device}, {"app_version", "1.0"}, {"dropped", dropped}, {"rows", rows}};
        ASSERT_EQ(PostBatch(batch).status, 200);
    }

    // EXPECT is used because gtest's ASSERT macros need a function that returns void. After a
    // failed registration the test therefore goes on with whatever id the result holds.
    int64_t User(const std::string& name) {
        auto user =
            _services.store()->Register(Md5(name), Md5("open-" + name), "t-" + name, _now.load());
        EXPECT_TRUE(user.ok());
        return user.value.id;
    }

    // The static counter gives every claim in the process its own digest (claim-1, claim-2 and so
    // on), even when several tests call Fixture. Each claim is for 10 coins, and the returned
    // order id is what a doubling view is started on.
    int64_t Claim(int64_t userId, int64_t exp) {
        static int request = 0;
        auto paid =
            _services.store()->Upgrade({.userId = userId,
                                        .exp = exp,
                                        .coins = 10,
                                        .coolSeconds = 0,
                                        .repeatSeconds = 600,
                                        .now = _now.load(),
                                        .requestDigest = "claim-" + std::to_string(++request)});
        EXPECT_TRUE(paid.ok());
        return paid.value.orderId;
    }

    // A small first day of three devices, a second day, and the coins the
    // services paid on both.
    void Fixture() {
        // a: the whole tour, its user-info step reported twice and once with
        // the keys the other way round, which is still one device.
        Send("dev-a", 1, "vela_guide_flow",
             {"guide_type=1&value=1", "guide_type=1&value=1", "value=1&guide_type=1",
              "guide_type=1&value=2", "guide_type=2&value=1", "guide_type=2&value=2",
              "guide_type=3&value=1", "guide_type=3&value=2", "guide_type=4&value=1",
              "guide_type=5&value=1"});
        // b: gave up at the alarm.
        Send("dev-b", 1, "vela_guide_flow",
             {"guide_type=1&value=1", "guide_type=1&value=2", "guide_type=2&value=1",
              "guide_type=2&value=3"});
        // c: cancelled the user information, went on as far as the clothes.
        Send("dev-c", 1, "vela_guide_flow",
             {"guide_type=1&value=1", "guide_type=1&value=3", "guide_type=2&value=1",
              "guide_type=2&value=2", "guide_type=3&value=1"},
             3);
        // Taps are counted by row, not by device: click=2 comes twice here and once from dev-b,
        // which gives taps-2 the value 3. The three rows of click=7 from this one device count as
        // 3 as well.
        Send("dev-a", 100, "vela_cn_mainpage",
             {"click=1", "click=2", "click=2", "click=3", "click=7", "click=7", "click=7",
              "click=12"});
        Send("dev-b", 100, "vela_cn_mainpage", {"click=2", "click=8"});
        // Actions 3 and 6 come twice, actions 1 and 4 once. The page must show 2 videos shown, 1
        // clicked and 2 completed, although a single device sent all six rows.
        Send("dev-a", 200, "vela_cn_adsdk_view_video",
             {"network=2&action=1&posid=3785100", "network=2&action=3&posid=3785100",
              "network=2&action=4&posid=3785100", "network=2&action=6&posid=3785100",
              "network=2&action=3&posid=3785100", "network=2&action=6&posid=3785100"});
        // Begins with & because it is appended to each report body as the last parameter. The raw
        // string keeps the JSON quotes readable.
        const std::string item = R"(&attach=[{"pkg":null,"sug":-1,"res":8009,"des":""}])";
        ASSERT_EQ(PostReport("v=26&ac=50&pos=3785100&fbpos=9&mid=3785" + item), 200);
        // The same body as the post before. Both are counted, so position 3785100 has 2 shows; the
        // ac=60 report after it adds the 1 click.
        ASSERT_EQ(PostReport("v=26&ac=50&pos=3785100&fbpos=9&mid=3785" + item), 200);
        ASSERT_EQ(PostReport("v=26&ac=60&pos=3785100&fbpos=9&mid=3785&ad_click=0" + item), 200);
        // A position made of markup and both kinds of quotes. It makes the third show and the
        // fourth report, and later proves that the page escapes stored text.
        ASSERT_EQ(PostReport("v=26&ac=50&pos=<b>\"x'&fbpos=9&mid=3785" + item), 200);

        // Day one: two claims of 10; a doubling video of the first is started
        // then and finished on day two, which is when it paid.
        _day1 = services::ServiceContext::LocalDay(_now.load());
        const int64_t u = User("u");
        // The order is kept because the doubling view below belongs to this claim. Together with
        // the claim of w it makes day one 10 + 10 = 20 coins, all from upgrades.
        const int64_t order = Claim(u, 100);
        Claim(User("w"), 100);
        auto view = _services.store()->StartView(u, services::ViewKind::kDouble, order, _now.load(),
                                                 _day1, 5);
        ASSERT_TRUE(view.ok());
        // The clock has to move before FinishView and the last Claim, or their coins would fall on
        // day one. _day1 was taken before this step for the same reason.
        _now += kDay;
        _day2 = services::ServiceContext::LocalDay(_now.load());
        ASSERT_TRUE(_services.store()
                        ->FinishView(u, services::ViewKind::kDouble, view.value, _now.load(), _day2,
                                     5, "finish-1")
                        .ok());
        // Adds 10 upgrade coins to the 10 from the finished view, so day two also totals 20, but
        // split into 10 and 10.
        Claim(u, 200);
    }

    // Without headers the request comes straight from loopback and is let in with no key. The
    // result is empty when the connection fails, so callers test it before they read the status or
    // body.
    httplib::Result GetPage(const httplib::Headers& headers = {}) const {
        return Client().Get("/dashboard", headers);
    }

    // The local days of the two halves of Fixture, 0 until it has run. The tests build figure
    // names such as coins-<day> from them.
    int64_t _day1 = 0;
    int64_t _day2 = 0;
};

TEST_F(DashboardTest, ShowsWhatTheStoreHolds) {
    Fixture();
    auto res = GetPage();
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // With no script in the page, the figures have to stand in the HTML as it is sent.
    EXPECT_EQ(res->body.find("<script"), std::string::npos);
    const auto figures = PageFigures(res->body);
    const std::string d1 = "coins-" + std::to_string(_day1);
    const std::string d2 = "coins-" + std::to_string(_day2);
    // Funnel steps count devices: step 1 is shown to a, b and c (3), and only a and b report
    // value=2 (2). Steps 4 and 5 get no such row and show a dash, whereas an element without taps
    // shows 0. The row total is read from the table, so it follows whatever the batches and
    // reports stored.
    const std::map<std::string, std::string> expected{
        {"devices", "3"},
        {"rows", std::to_string(Count("analytics_rows"))},
        {"dropped", "3"},
        {"ad-reports", "4"},
        {"funnel-1-shown", "3"},
        {"funnel-1-successful", "2"},
        {"funnel-2-shown", "3"},
        {"funnel-2-successful", "2"},
        {"funnel-3-shown", "2"},
        {"funnel-3-successful", "1"},
        {"funnel-4-shown", "1"},
        {"funnel-4-successful", "—"},
        {"funnel-5-shown", "1"},
        {"funnel-5-successful", "—"},
        {"taps-1", "1"},
        {"taps-2", "3"},
        {"taps-3", "1"},
        {"taps-4", "0"},
        {"taps-5", "0"},
        {"taps-6", "0"},
        {"taps-7", "3"},
        {"taps-8", "1"},
        {"taps-12", "1"},
        {"video-shown", "2"},
        {"video-clicked", "1"},
        {"video-completed", "2"},
        {"rp-shows", "3"},
        {"rp-clicks", "1"},
        // Positions in text order: "3785100" before "<".
        {"rp-pos-0", "3785100"},
        {"rp-pos-0-shows", "2"},
        {"rp-pos-0-clicks", "1"},
        {"rp-pos-1", "&lt;b&gt;&quot;x&#39;"},
        {"rp-pos-1-shows", "1"},
        {"rp-pos-1-clicks", "0"},
        {d1, "20"},
        {d1 + "-upgrades", "20"},
        {d1 + "-doubled", "0"},
        {d2, "20"},
        {d2 + "-upgrades", "10"},
        {d2 + "-doubled", "10"},
    };
    // Comparing whole maps also fails on a figure that is missing or one too many, such as a third
    // day of coins.
    EXPECT_EQ(figures, expected);
    // The stored position text is escaped wherever it stands.
    EXPECT_EQ(res->body.find("<b>\""), std::string::npos);
    // The table keeps the text exactly as it was posted, which shows that escaping is done when
    // the page is written and not when the report is stored.
    EXPECT_EQ(Column("SELECT pos FROM ad_reports WHERE pos LIKE '<%'"),
              std::vector<std::string>{"<b>\"x'"});
}

TEST_F(DashboardTest, ShowsZerosForAnEmptyStore) {
    auto res = GetPage();
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const auto figures = PageFigures(res->body);
    // at() throws when a name is absent, so a figure left out of the page fails the test just as a
    // wrong value does.
    EXPECT_EQ(figures.at("devices"), "0");
    EXPECT_EQ(figures.at("funnel-1-shown"), "0");
    EXPECT_EQ(figures.at("rp-shows"), "0");
    // The Chinese text says that no coins have been paid out yet.
    EXPECT_NE(res->body.find("还没有发放金币"), std::string::npos);
}

// Builds a request without a connection, so a case can name any peer address, including ones that
// could not reach a server listening on loopback.
httplib::Request From(const std::string& peer, const httplib::Headers& headers = {}) {
    httplib::Request req;
    req.remote_addr = peer;
    req.headers = headers;
    return req;
}

// Takes user and password already joined by a colon, so a case can also leave the colon out or put
// in more than one.
std::string Basic(const std::string& credentials) {
    return "Basic " + Base64(credentials);
}

TEST(DashboardAccess, LetsInLoopbackAndTheKeyOnly) {
    const std::string key = "k3y-of-sixteen-chars";
    // Each case brings its own key, since an empty one changes the answer: a refused peer gets
    // kForbidden when no key is set and kNeedsKey when there is one. The user name ends at the
    // first colon, so "u:a:k3y..." carries the password "a:k3y...". A forwarding header takes away
    // the free pass of loopback but not the use of the key.
    const struct {
        const char* name;
        httplib::Request req;
        std::string key;
        DashboardAccess expected;
    } cases[] = {
        {"IPv4 loopback", From("127.0.0.1"), "", DashboardAccess::kGranted},
        {"all of 127/8", From("127.8.9.10"), "", DashboardAccess::kGranted},
        {"IPv6 loopback", From("::1"), "", DashboardAccess::kGranted},
        {"IPv4-mapped loopback", From("::ffff:127.0.0.1"), "", DashboardAccess::kGranted},
        {"loopback needs no key", From("127.0.0.1"), key, DashboardAccess::kGranted},
        {"other peer, no key set", From("10.0.0.5"), "", DashboardAccess::kForbidden},
        {"other peer with a password, no key set",
         From("10.0.0.5", {{"Authorization", Basic("op:")}}), "", DashboardAccess::kForbidden},
        {"IPv4-mapped other peer", From("::ffff:10.0.0.1"), "", DashboardAccess::kForbidden},
        {"unknown peer", From(""), "", DashboardAccess::kForbidden},
        {"other peer without credentials", From("192.168.1.2"), key, DashboardAccess::kNeedsKey},
        {"the key", From("192.168.1.2", {{"Authorization", Basic("op:" + key)}}), key,
         DashboardAccess::kGranted},
        {"any user name", From("2001:db8::1", {{"Authorization", Basic(":" + key)}}), key,
         DashboardAccess::kGranted},
        {"scheme in lower case",
         From("10.0.0.5", {{"Authorization", "basic " + Base64("u:" + key)}}), key,
         DashboardAccess::kGranted},
        {"a colon in the key", From("10.0.0.5", {{"Authorization", Basic("u:a:" + key)}}),
         "a:" + key, DashboardAccess::kGranted},
        {"the key as user name", From("10.0.0.5", {{"Authorization", Basic(key + ":x")}}), key,
         DashboardAccess::kNeedsKey},
        {"a prefix of the key", From("10.0.0.5", {{"Authorization", Basic("u:" + key.substr(1))}}),
         key, DashboardAccess::kNeedsKey},
        {"the key and more", From("10.0.0.5", {{"Authorization", Basic("u:" + key + "x")}}), key,
         DashboardAccess::kNeedsKey},
        {"another scheme", From("10.0.0.5", {{"Authorization", "Bearer " + key}}), key,
         DashboardAccess::kNeedsKey},
        {"no colon", From("10.0.0.5", {{"Authorization", Basic(key)}}), key,
         DashboardAccess::kNeedsKey},
        {"not Base64", From("10.0.0.5", {{"Authorization", "Basic %%%"}}), key,
         DashboardAccess::kNeedsKey},
        // A proxy on this machine forwards others' requests from loopback.
        {"forwarded, no key set", From("127.0.0.1", {{"X-Forwarded-For", "203.0.113.9"}}), "",
         DashboardAccess::kForbidden},
        {"forwarded without the key", From("127.0.0.1", {{"Forwarded", "for=203.0.113.9"}}), key,
         DashboardAccess::kNeedsKey},
        {"forwarded with the key",
         From("::1", {{"X-Real-IP", "203.0.113.9"}, {"Authorization", Basic("u:" + key)}}), key,
         DashboardAccess::kGranted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(services::DashboardAccessFor(c.req, c.key), c.expected);
    }
}

TEST_F(DashboardTest, AnswersWhomItMayNotWithItsStatus) {
    // The server listens on loopback only; a forwarding header stands for a
    // peer elsewhere.
    const httplib::Headers elsewhere{{"X-Forwarded-For", "203.0.113.9"}};
    // No key is set yet, so there is nothing the caller could supply and the answer is 403 rather
    // than 401.
    auto forbidden = GetPage(elsewhere);
    ASSERT_TRUE(forbidden);
    EXPECT_EQ(forbidden->status, 403);
    // Figures are marked with data-figure in the page; a refusal must not carry any of them in its
    // body.
    EXPECT_EQ(forbidden->body.find("data-figure"), std::string::npos);

    _settings.dashboard_key = "an-operator-key-0123";
    // The services are started again so that they run with the key just put into _settings; from
    // here on the same request is asked for credentials.
    Restart();
    auto asked = GetPage(elsewhere);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 401);
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // realm's name open. Browsers ask for a password on seeing this header.
    EXPECT_EQ(asked->get_header_value("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
    EXPECT_EQ(asked->body.find("data-figure"), std::string::npos);

    // The forwarding header stays in, so it is the key that opens the page and not the loopback
    // address.
    httplib::Headers withKey = elsewhere;
    withKey.emplace("Authorization", Basic("operator:an-operator-key-0123"));
    auto granted = GetPage(withKey);
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->status, 200);
    EXPECT_TRUE(PageFigures(granted->body).count("devices"));
}

// The size of a PNG from its header; 0 x 0 when it is none.
std::pair<int, int> PngSize(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // 24 bytes reach just far enough: 8 of signature, 4 of chunk length, 4 of chunk type, then
    // width at 16 and height at 20, 4 bytes each.
    std::string head(24, '\0');
    // A missing or shorter file fails the read, and another format fails the signature; both end
    // as 0 x 0.
    if (!in.read(head.data(), 24) || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
        return {0, 0};
    }
    // PNG stores numbers with the highest byte first: 900 is 00 00 03 84, so 3 << 8 gives 768 and
    // 0x84 adds 132. Without the cast, a signed char would turn 0x84 into -124 and spoil the sum.
    auto be = [&head](size_t at) {
        return (static_cast<unsigned char>(head[at]) << 24) |
               (static_cast<unsigned char>(head[at + 1]) << 16) |
               (static_cast<unsigned char>(head[at + 2]) << 8) |
               static_cast<unsigned char>(head[at + 3]);
    };
    return {static_cast<int>(be(16)), static_cast<int>(be(20))};
}

TEST_F(DashboardTest, OpensInHeadlessChromium) {
    constexpr const char* kChromium = "/usr/bin/chromium";
    // Skips before anything is stored or started, so a machine without the browser reports a
    // skipped test and not a failed one.
    if (!std::filesystem::exists(kChromium)) {
        GTEST_SKIP() << kChromium << " is missing (Debian's chromium package; "
                     << "scripts/install-deps.sh installs it)";
    }
    Fixture();
    const std::string url = _services.BaseUrl() + "/dashboard";
    const auto shot = _dir / "dashboard.png";
    const auto dom = _dir / "dom.html";
    // A profile of its own, so runs side by side do not share one; root
    // needs --no-sandbox.
    const std::string common = std::string("timeout 90 ") + kChromium +
                               " --headless --no-sandbox --disable-gpu --hide-scrollbars"
                               " --no-first-run --user-data-dir=" +
                               (_dir / "profile").string() + " --window-size=1280,900 ";
    // system gives 0 only when the whole command succeeds. A browser that hangs is ended by
    // timeout after 90 seconds, which returns a nonzero status and fails here instead of blocking
    // the run.
    ASSERT_EQ(
        std::system(
            (common + "--screenshot=" + shot.string() + " " + url + " >/dev/null 2>&1").c_str()),
        0);
    // The picture must have the size asked for with --window-size. An absent or broken file gives
    // 0 x 0 and fails too.
    EXPECT_EQ(PngSize(shot.string()), (std::pair<int, int>{1280, 900}));
    // Setting the variable to a path keeps the screenshot there for a look by eye, replacing an
    // earlier one.
    if (const char* keep = std::getenv("ORU_DASHBOARD_SHOT")) {
        std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
    }

    // A second run, after the first has ended, since both use the same profile. It prints the
    // parsed document to stdout; stderr is dropped separately so that browser messages do not mix
    // with the HTML.
    ASSERT_EQ(
        std::system((common + "--dump-dom " + url + " >" + dom.string() + " 2>/dev/null").c_str()),
        0);
    std::ifstream in(dom);
    // The extra parentheses around the first iterator matter: without them C++ could read the line
    // as the declaration of a function named html.
    const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto figures = PageFigures(html);
    // A sample from each section is enough here, as the full set is compared in
    // ShowsWhatTheStoreHolds. These values show that the page keeps its figures after a real
    // browser has parsed it.
    EXPECT_EQ(figures.at("funnel-1-shown"), "3");
    EXPECT_EQ(figures.at("funnel-3-successful"), "1");
    EXPECT_EQ(figures.at("taps-7"), "3");
    EXPECT_EQ(figures.at("video-completed"), "2");
    EXPECT_EQ(figures.at("rp-shows"), "3");
    EXPECT_EQ(figures.at("coins-" + std::to_string(_day2) + "-doubled"), "10");
    // What the browser parsed holds no element a stored text brought in.
    EXPECT_EQ(html.find("<b>\""), std::string::npos);
}

}  // namespace
}  // namespace svctest
