/*
 * Checks how ad events become report requests, from the adapter down to the bytes on the wire. An
 * event is held in a record; the reporter builds the public text for its kind, appends one JSON
 * item per record as "attach", encodes the whole line and posts it to "/rp/" on the configured
 * host, while tracking addresses in the record are fetched with GET. The fixture runs the engine
 * against a loopback server that notes each request it gets. Sending is asynchronous, so a test
 * has to call Settle before it reads what the server saw. The later tests check the text builders
 * without the network.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/ad_business_rpt_adapter.h"
#include "analytics/buiness_data_reporter.h"
#include "analytics/buiness_public_data.h"
#include "analytics/business_report_data.h"
#include "analytics/business_reporter.h"
#include "business/network/network_manager.h"
#include "business/utils/http_utils.h"
#include "engine/log.h"
#include "engine/settings_store.h"
#include "engine/web.h"
#include "engine_fixture.h"
#include "loopback_server.h"
#include "platform/deployment.h"
#include "storage/prefs.h"

namespace oru {
namespace {

using buiness_report::report::BuinessDataReporter;
using business_report::bean::BuinessDataItem;
using business_report::bean::BuinessPublicData;
using business_report::bean::BusinessReportData;
using business_report::impl::BusinessReportBase;
using business_report::impl::BusinessReporterImp;
using business_report::logic::AdBusinessRptAdapter;

// SetUp installs this as the Android id and the next value as the stored IMEI; the reports carry
// them as aid and imei1.
constexpr const char* kDeviceId = "a1b2c3d4e5f60718";
constexpr const char* kImei = "860123456789012";
// The cooling-time video's placement and the position its reports name.
constexpr const char* kCoolingPlacement = "927342289";
// The expected mid follows from the position: 3785100 gives mid=3785.
constexpr const char* kPosition = "3785100";
constexpr int kRes = 8009;

// What this device's public text holds between "lan=" and "&aid=".
const std::string kDeviceMiddle = "zh_cn&ext=&qxver=0&mcc=&mnc=&pl=2&channelid=10086&lp=0";

// Undoes the form encoding so that the tests can compare readable text: "%26" becomes "&". A
// percent sign without two characters after it is copied as it stands. A plus sign is left alone,
// since the encoder writes a space as "%20".
std::string PercentDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// One request as the server got it. The path comes without the query, so "/imp?n=1" and "/imp?n=2"
// are both noted as "/imp".
struct Seen {
    std::string method, path, contentType, body;
};

// The ad-report host on loopback: "/rp/" answers with `status`, anything
// else is an outside tracking address.
class AdReportTest : public EngineTest {
  protected:
    // Process-wide state outlives a single test, so the settings, the device cache and the adapter
    // are reset before use. Handlers are registered before the server starts, and the report host
    // is set last because its port is known just then.
    void SetUp() override {
        EngineTest::SetUp();
        engine::EngineConfig config;
        config.ioWaitMilliseconds = 10;
        engine::Engine::Reset(config);
        engine::Dispatcher::Instance().RecordMainThread();
        engine::SettingsStore::ResetForTests();
        HttpUtils::SetAndroidIdSource([] { return std::string(kDeviceId); });
        Prefs::SetString(PrefsKeys::ANDROID_IMEI, kImei);
        // Cleared after the id source and the IMEI are in place, so that device values cached by
        // an earlier test do not end up in these reports.
        BuinessPublicData::ResetDeviceCacheForTests();
        AdBusinessRptAdapter::ResetForTests();

        // Runs on the server's threads while the test runs on its own, hence the lock around the
        // shared list.
        auto note = [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(_mutex);
            _seen.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body});
            // The report path answers with whatever the test has chosen; tracking addresses
            // succeed regardless, so a test can fail the reports alone.
            res.status = req.path == "/rp/" ? status : 200;
            res.set_content("ok", "text/plain");
        };
        _server.Post(".*", note);
        _server.Get(".*", note);
        _running.emplace(_server);
        ASSERT_GT(_running->Port(), 0);
        UseHost(_running->Url(""));
    }
    // The web client is reset before the server it talks to stops, and the base fixture goes last,
    // as it came first in SetUp.
    void TearDown() override {
        engine::WebClient::ResetForTests();
        _running.reset();
        AdBusinessRptAdapter::ResetForTests();
        BuinessPublicData::ResetDeviceCacheForTests();
        HttpUtils::SetAndroidIdSource(nullptr);
        Deployment::ResetForTests();
        engine::SettingsStore::ResetForTests();
        EngineTest::TearDown();
    }

    // Replaces the whole deployment with the development settings plus this host, so a later call
    // redirects the reports that follow.
    static void UseHost(const std::string& host) {
        DeploymentSettings settings = DeploymentSettings::Development();
        settings.report_host = host;
        Deployment::Set(settings);
    }
    std::string Url(const std::string& path) const { return _running->Url(path); }

    // Runs frames until nothing is in flight, and a few more so that a
    // retry, if there were one, would have been sent.
    void Settle() {
        // One frame runs before the first busy check, to let work queued by the test get started.
        // The loop is capped at 3000 frames so that a stuck request ends in a failure and not in a
        // hang.
        E().RunFrame();
        for (int i = 0; i < 3000 && E().IsBusy(); ++i) {
            E().RunFrame();
        }
        // A fatal assertion leaves just this function; the calling test goes on and is marked as
        // failed.
        ASSERT_FALSE(E().IsBusy());
        E().AdvanceFrames(30);
    }
    // Returns a copy made under the lock, so callers can walk through it while the server may
    // still be adding requests.
    std::vector<Seen> SeenRequests() {
        std::lock_guard lock(_mutex);
        return _seen;
    }
    // Keeps the posts to the report path, in order of arrival, and drops the tracking requests.
    std::vector<Seen> Reports() {
        std::vector<Seen> reports;
        for (auto& seen : SeenRequests()) {
            if (seen.path == "/rp/") {
                reports.push_back(seen);
            }
        }
        return reports;
    }

    int status = 200;

  private:
    std::mutex _mutex;
    std::vector<Seen> _seen;
    httplib::Server _server;
    // Optional, because constructing it starts the server, which has to wait until SetUp has
    // registered the handlers. Declared after _server, so it is also destroyed before it.
    std::optional<RunningServer> _running;
};

// Joins the parts of a public line: head ends with "lan=", and tail holds what follows the IMEI.
std::string PublicLine(const std::string& head, const std::string& tail) {
    return head + kDeviceMiddle + "&aid=" + kDeviceId + "&apk_iid=0&imei1=" + kImei + tail;
}

TEST_F(AdReportTest, CoolingVideoShowAndClickArriveAsTheHostReadsThem) {
    // The empty first argument is the package name; it shows up in the item as "pkg":null and not
    // as an empty string.
    AdBusinessRptAdapter::Instance().reportThirdShow("", kPosition, kCoolingPlacement, kRes);
    AdBusinessRptAdapter::Instance().reportThirdClick("", kPosition, kCoolingPlacement, kRes, 0);
    Settle();

    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 2u);
    const std::string item = R"(&attach=[{"pkg":null,"sug":-1,"res":8009,"des":""}])";
    const std::string show =
        PublicLine("v=26&ac=50&pos=3785100&fbpos=927342289&mid=3785&lan=", "&download_type=tovka");
    const std::string click = PublicLine("v=26&ac=60&pos=3785100&fbpos=927342289&mid=3785&lan=",
                                         "&download_type=tovka&ad_click=0");
    // Both are in flight at once and may arrive in either order.
    std::vector<std::string> decoded;
    const Seen* rawShow = nullptr;
    for (const auto& report : reports) {
        EXPECT_EQ(report.method, "POST");
        EXPECT_EQ(report.contentType, "application/x-www-form-urlencoded");
        decoded.push_back(PercentDecode(report.body));
        // Picks the show report by its ac value, as its place in the list is not fixed. The
        // pointer stays valid because reports is not changed after this.
        if (decoded.back().find("&ac=50&") != std::string::npos) {
            rawShow = &report;
        }
    }
    // The two lines first differ at ac=50 against ac=60, so after sorting the show comes first.
    std::sort(decoded.begin(), decoded.end());
    EXPECT_EQ(decoded, (std::vector<std::string>{show + item, click + item}));
    // The whole line is encoded, separators included, in lower-case hex.
    ASSERT_NE(rawShow, nullptr);
    // rfind with position 0 can match just at the start, which makes this a prefix check.
    EXPECT_EQ(rawShow->body.rfind("v%3d26%26ac%3d50%26pos%3d3785100%26", 0), 0u) << rawShow->body;
    EXPECT_NE(rawShow->body.find("%5b%7b%22pkg%22%3anull%2c%22sug%22%3a-1%2c"), std::string::npos)
        << rawShow->body;
    EXPECT_EQ(SeenRequests().size(), 2u) << "the records carry no tracking addresses";
}

// Each case breaks the sending in another way, then checks for one error line and no second
// attempt. The server's list and the changes made by arrange carry over from case to case. The
// status of 500 left by the first does not matter in the second, whose reports go to another port.
TEST_F(AdReportTest, FailedReportIsLoggedOnceAndNotSentAgain) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<std::string()> logged;
        size_t reportsSeen;
    };
    const int closedPort = UnusedLoopbackPort();
    const std::vector<Case> cases = {
        {"the host answers 500", [this] { status = 500; },
         [] { return std::string("response code500 mesage"); }, 1},
        {"nobody listens",
         [closedPort] { UseHost("http://127.0.0.1:" + std::to_string(closedPort)); },
         [closedPort] {
             return "url = http://127.0.0.1:" + std::to_string(closedPort) + "/rp/请求出错";
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests of earlier cases are still in the list, so the check below uses the difference.
        const size_t before = Reports().size();
        c.arrange();
        // Started after arrange and before the report, so that it holds this case's lines and the
        // error count is not mixed with another's.
        engine::LogCapture log;
        AdBusinessRptAdapter::Instance().reportThirdShow("", kPosition, kCoolingPlacement, kRes);
        Settle();
        // Far more frames than Settle adds, to give a delayed retry time to show up.
        E().AdvanceFrames(200);
        EXPECT_TRUE(log.Contains(c.logged())) << c.logged();
        int errors = 0;
        for (const auto& line : log.Lines()) {
            errors += line.level == engine::LogLevel::Error ? 1 : 0;
        }
        EXPECT_EQ(errors, 1);
        EXPECT_EQ(Reports().size() - before, c.reportsSeen);
    }
}

TEST_F(AdReportTest, OutsideTrackingFollowsTheReportKind) {
    auto record = AdBusinessRptAdapter::createThirdRptData("", kPosition, kCoolingPlacement, kRes);
    // Three entries, the middle one without a url: it is passed over, and the other two give two
    // GET requests.
    record->setThirdImpUrl(R"([{"url":")" + Url("/imp?n=1") + R"("},{},{"url":")" +
                           Url("/imp?n=2") + R"("}])");
    record->setThirdClickUrl(R"([{"url":")" + Url("/clk") + R"("}])");
    // Tracking lists that give no address: the text "null" and a JSON array that breaks off.
    // Neither may stop the report itself from going out.
    auto silent = AdBusinessRptAdapter::createThirdRptData("", kPosition, kCoolingPlacement, kRes);
    silent->setThirdImpUrl("null");
    silent->setThirdClickUrl("[{\"url\":");

    auto& reporter = AdBusinessRptAdapter::Instance().reporter();
    reporter.reportShow(record);
    Settle();
    // Requests in flight together arrive in any order.
    auto paths = [this] {
        std::vector<std::string> seen;
        for (const auto& s : SeenRequests()) {
            seen.push_back(s.method + " " + s.path);
        }
        // Sorting puts the GET lines before the POST lines, so the expected lists are written in
        // that order.
        std::sort(seen.begin(), seen.end());
        return seen;
    };
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /imp", "GET /imp", "POST /rp/"}));

    reporter.reportClick(record);
    reporter.reportShow(silent);
    reporter.reportClick(silent);
    reporter.reportShow(nullptr);
    Settle();
    // The list has grown since the first check. The click on record adds one GET and one POST,
    // silent adds two POSTs, and the null record adds nothing: three GETs and four POSTs in all.
    EXPECT_EQ(paths(), (std::vector<std::string>{"GET /clk", "GET /imp", "GET /imp", "POST /rp/",
                                                 "POST /rp/", "POST /rp/", "POST /rp/"}));
}

// The public part is taken from the first record, p1 and f1; the second adds just its item, so its
// position and placement do not appear in the expected text. The null entry is skipped without
// leaving a gap in the array.
TEST_F(AdReportTest, BatchSendsOneReportWithAnItemPerRecord) {
    auto first = AdBusinessRptAdapter::createThirdRptData("com.a&b", "p1", "f1", kRes);
    auto second = AdBusinessRptAdapter::createThirdRptData("com.c", "p2", "f2", 7);
    second->setAdDes("奖励 \"视频\"");
    AdBusinessRptAdapter::Instance().reporter().batchReportShow({first, nullptr, second});
    Settle();
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string body = PercentDecode(reports[0].body);
    EXPECT_EQ(body.rfind("v=26&ac=50&pos=p1&fbpos=f1&", 0), 0u) << body;
    // The "&" in the first package name has become "_", since "&" separates the pairs of the line.
    // Quotes in the description are escaped as in any JSON string.
    const std::string items = R"(&attach=[{"pkg":"com.a_b","sug":-1,"res":8009,"des":""},)"
                              R"({"pkg":"com.c","sug":-1,"res":7,"des":"奖励 \"视频\""}])";
    // Compares the end of the body. The min keeps the start from wrapping below zero when the body
    // is shorter than the expected items, so a failure prints the body and does not throw.
    EXPECT_EQ(body.substr(body.size() - std::min(body.size(), items.size())), items) << body;
}

// The public text of each kind, without the network.
TEST_F(AdReportTest, EachKindBuildsItsPublicText) {
    // The pieces of the expected line that vary by kind; the loop below puts them into the text
    // all kinds share.
    struct Case {
        int kind;
        std::function<void(BusinessReportData&)> fill;
        std::string head;  // up to and with "lan="
        std::string lp;    // "lp=..."
        std::string tail;  // after imei1
        std::string rf;    // "" or "&rf=..." after qxver
    };
    auto none = [](BusinessReportData&) {};
    // Sets values that several kinds ignore. A show with these still has lp=0 and
    // download_type=tovka, and a download success has lp=0 but download_type=miui; both carry
    // rf=g.
    auto landing = [](BusinessReportData& r) {
        r.setCommon("lp", 3);
        r.setCommon("is_miui_shop_card", true);
        r.setRptRf("g");
    };
    // A click takes lp from the common values and adds ad_click, which is 1 once the click has
    // been reported. Install writes "&rf=" even with no value, while the other kinds here leave
    // the pair out when it is not set. The last case shows that v is the record's request version.
    const std::vector<Case> cases = {
        {BusinessReportBase::BUS_RPT_TYPE_SHOW, none, "v=26&ac=50", "lp=0", "&download_type=tovka",
         ""},
        {BusinessReportBase::BUS_RPT_TYPE_CLICK, none, "v=26&ac=60", "lp=0",
         "&download_type=tovka&ad_click=0", ""},
        {BusinessReportBase::BUS_RPT_TYPE_CLICK,
         [](BusinessReportData& r) {
             r.setCommon("lp", 3);
             r.setClickReported(1);
         },
         "v=26&ac=60", "lp=3", "&download_type=tovka&ad_click=1", ""},
        {BusinessReportBase::BUS_RPT_TYPE_SHOW, landing, "v=26&ac=50", "lp=0",
         "&download_type=tovka", "&rf=g"},
        {BusinessReportBase::BUS_RPT_TYPE_SHOW_DETAIL, none, "v=26&ac=51", "lp=0",
         "&download_type=tovka", ""},
        {BusinessReportBase::BUS_RPT_TYPE_CLICK_DETAIL, none, "v=26&ac=61", "lp=0",
         "&download_type=tovka", ""},
        {BusinessReportBase::BUS_RPT_TYPE_DOWNLOAD_SUCCESS, landing, "v=26&ac=36", "lp=0",
         "&download_type=miui", "&rf=g"},
        {BusinessReportBase::BUS_RPT_TYPE_INSTALL, none, "v=26&ac=38", "lp=0",
         "&download_type=tovka", "&rf="},
        {BusinessReportBase::BUS_RPT_TYPE_CLICK_JUMP_TO_DETAIL, none, "v=26&ac=71", "lp=0",
         "&download_type=tovka", ""},
        {BusinessReportBase::BUS_RPT_TYPE_VIEW_PAGE_SHOW, none, "v=26&ac=50", "lp=0",
         "&download_type=tovka", ""},
        {BusinessReportBase::BUS_RPT_TYPE_VAST_PARSE_END,
         [](BusinessReportData& r) { r.setRequestVersion(27); }, "v=27&ac=111", "lp=0",
         "&download_type=tovka", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        BusinessReportData record;
        record.setPosId(kPosition);
        record.setFbpos(kCoolingPlacement);
        c.fill(record);
        const auto data = BusinessReportBase(c.kind).build(record);
        ASSERT_TRUE(data);
        std::string middle = kDeviceMiddle;
        // Replacing zero characters inserts: with rf set, the text reads "&qxver=0&rf=g&mcc=".
        middle.replace(middle.find("&mcc="), 0, c.rf);
        // Searched after the insertion, so the shift does not matter, and from the end, where the
        // device text has its lp pair.
        middle.replace(middle.rfind("lp=0"), 4, c.lp);
        EXPECT_EQ(data->toReportString(),
                  c.head + "&pos=3785100&fbpos=927342289&mid=3785&lan=" + middle +
                      "&aid=" + kDeviceId + "&apk_iid=0&imei1=" + kImei + c.tail);
    }
    BusinessReportData record;
    // The common kind and an unknown number such as 12 build nothing, and the empty result is what
    // tells the caller.
    EXPECT_FALSE(BusinessReportBase(BusinessReportBase::BUS_RPT_TYPE_COMMON).build(record));
    EXPECT_FALSE(BusinessReportBase(12).build(record));

    // Without an IMEI the pair stays, empty; without common values lp is 0.
    Prefs::SetString(PrefsKeys::ANDROID_IMEI, "");
    // Here ac and mid are given as 257 and 300, so mid does not come from the position. The
    // record's position and placement are empty, and their keys stay in the line without a value.
    const std::string text = BusinessReportBase::buildCommon(record, 257, 300).toReportString();
    EXPECT_EQ(text, std::string("v=26&ac=257&pos=&fbpos=&mid=300&lan=") + kDeviceMiddle +
                        "&aid=" + kDeviceId + "&apk_iid=0&imei1=&download_type=tovka");
}

// A placement id alone does not appear, and neither does a seq of -1. With placement, raw JSON and
// seq 2 together, fbpos, fbmeta and seq all follow; the raw JSON goes in as an escaped string, not
// as a nested object.
TEST(AdReportText, ItemTextHasItsOptionalKeysOnlyWhenSet) {
    struct Case {
        std::function<void(BuinessDataItem&)> fill;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[](BuinessDataItem&) {}, R"({"pkg":null,"sug":0,"res":0,"des":""})"},
        {[](BuinessDataItem& i) { i.mPkgName = "a&b"; },
         R"({"pkg":"a&b","sug":0,"res":0,"des":""})"},
        {[](BuinessDataItem& i) { i.mPlacementId = "f"; },
         R"({"pkg":null,"sug":0,"res":0,"des":""})"},
        {[](BuinessDataItem& i) {
             i.mPlacementId = "f";
             i.mRawJson = R"({"k":1})";
             i.mSeq = 2;
         },
         R"({"pkg":null,"sug":0,"res":0,"des":"","fbpos":"f","fbmeta":"{\"k\":1}","seq":2})"},
        {[](BuinessDataItem& i) { i.mSeq = -1; }, R"({"pkg":null,"sug":0,"res":0,"des":""})"},
    };
    for (const auto& c : cases) {
        BuinessDataItem item;
        c.fill(item);
        EXPECT_EQ(item.toReportString(), c.text);
    }
    BusinessReportData record;
    // An item filled directly keeps "a&b", but one made from a record has each "&" replaced, so
    // "a&b&&c" turns into "a_b__c" with its length unchanged.
    record.setRptPkgName("a&b&&c");
    record.setRptSugType(-1);
    EXPECT_EQ(BuinessDataItem::FromRecord(record).toReportString(),
              R"({"pkg":"a_b__c","sug":-1,"res":0,"des":""})");
}

// Letters, digits and -._~()* pass through; the other characters tried here turn into lower-case
// hex, byte by byte, so the three UTF-8 bytes of 喝 give "%e5%96%9d". The host gets this exact
// form, so a library encoder with another list or upper-case digits would change the reports.
TEST(AdReportText, FormEncodingEscapesExactlyItsList) {
    EXPECT_EQ(BuinessDataReporter::FormEncode("AZaz09-._~()*"), "AZaz09-._~()*");
    EXPECT_EQ(BuinessDataReporter::FormEncode(" "), "%20");
    EXPECT_EQ(BuinessDataReporter::FormEncode("@&;:<>=?'/\\!#%+$,{}|^[]\"`"),
              "%40%26%3b%3a%3c%3e%3d%3f%27%2f%5c%21%23%25%2b%24%2c%7b%7d%7c%5e%5b%5d%22%60");
    EXPECT_EQ(BuinessDataReporter::FormEncode("喝\n\x7f"), "%e5%96%9d%0a%7f");
    EXPECT_EQ(BuinessDataReporter::FormEncode(""), "");
}

TEST(AdReportText, RecordKeepsCommonValuesAndPlacementThroughClear) {
    BusinessReportData record;
    record.setCommon("lp", 2);
    record.setCommon("is_miui_shop_card", false);
    // Setting a key again replaces its value, 2 by 5. The text below lists the keys
    // alphabetically, not in the order they were set.
    record.setCommon("lp", 5);
    EXPECT_EQ(record.getCommonJson(), R"({"is_miui_shop_card":false,"lp":5})");
    record.setFbpos("f");
    record.setPosId("p");
    record.setRequestVersion(30);
    record.setClickReported(1);
    // Clearing resets the position, the version, back to its default of 26, and the click mark.
    // The placement and the common values survive, so a reused record still carries them into its
    // next report.
    record.clear();
    EXPECT_EQ(record.getPosId(), "");
    EXPECT_EQ(record.getRequestVersion(), 26);
    EXPECT_FALSE(record.isClickReported());
    EXPECT_EQ(record.getFbpos(), "f");
    EXPECT_EQ(record.getCommon("lp"), nlohmann::json(5));
    // A key that was not set gives an empty result, which differs from a stored false such as
    // is_miui_shop_card above.
    EXPECT_FALSE(record.getCommon("missing"));
}

}  // namespace
}  // namespace oru
