// The analytics endpoint keeps one row per device and queue id, whatever
// batches bring them, and refuses a malformed batch whole; "/rp/" keeps a
// report with its items, or nothing of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics_client.h"

namespace svctest {
namespace {

using nlohmann::json;

// at() throws when "data" or "stored" is missing, which fails the test; operator[] on a const
// object has no defined result for a missing key. Call it on an answer whose status has been
// checked.
std::vector<int64_t> Ids(const BatchAnswer& answer) {
    return answer.body.at("data").at("stored").get<std::vector<int64_t>>();
}

TEST_F(AnalyticsTest, StoresEachRowOnceWhateverBatchesBringIt) {
    auto first = PostBatch(Batch("dev-a", {1, 2, 3}));
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.body["ret"], 0);
    EXPECT_EQ(Ids(first), (std::vector<int64_t>{1, 2, 3}));

    // The answer was lost: the same batch again answers the same ids.
    auto again = PostBatch(Batch("dev-a", {1, 2, 3}));
    ASSERT_EQ(again.status, 200);
    // The answer names rows that were already held as well as new ones, so a queue that missed the
    // first answer still learns which ids it may let go.
    EXPECT_EQ(Ids(again), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_EQ(Count("analytics_rows"), 3);

    // A later batch overlaps: a stored row keeps what it was stored with.
    json overlap = Batch("dev-a", {2, 3, 4, 5});
    // Only the resent row 2 differs from what is stored. The query below must still read "n=2",
    // which tells keeping the old row apart from overwriting it.
    overlap["rows"][0]["data"] = "n=changed";
    auto third = PostBatch(overlap);
    ASSERT_EQ(third.status, 200);
    EXPECT_EQ(Ids(third), (std::vector<int64_t>{2, 3, 4, 5}));
    EXPECT_EQ(Column("SELECT data FROM analytics_rows WHERE device_id = 'dev-a' ORDER BY id"),
              (std::vector<std::string>{"n=1", "n=2", "n=3", "n=4", "n=5"}));

    // Ids are the queue's, per device: another device's id 1 is its own row.
    ASSERT_EQ(PostBatch(Batch("dev-b", {1})).status, 200);
    // Five rows of dev-a and one of dev-b. If the id alone were the key, dev-b's row would be lost
    // and the count would stay at 5.
    EXPECT_EQ(Count("analytics_rows"), 6);
    EXPECT_EQ(Count("analytics_devices"), 2);
}

TEST_F(AnalyticsTest, KeepsARowExactlyAsSent) {
    // "&" and "=" inside a value, Chinese text and a bool as 1 are the row's
    // own business: the text is kept byte for byte.
    const std::string data = "action=4&item=2&item_txt=喝水提醒&day_repeat=2&note=a&b=c";
    json batch = {{"device_id", "dev-a"},
                  {"app_version", "2.3.1"},
                  {"dropped", 0},
                  {"rows", {Row(7, "vela_cn_reminder_edit", data, true, 1715680812345)}}};
    ASSERT_EQ(PostBatch(batch).status, 200);
    // SQLite's || turns numbers into text, so one string compares the whole row: `force` true
    // reads as 1, and the millisecond time, too large for 32 bits, must come back with all its
    // digits.
    EXPECT_EQ(Column("SELECT tbl || '|' || data || '|' || force || '|' || time || '|' ||"
                     " app_version FROM analytics_rows"),
              std::vector<std::string>{"vela_cn_reminder_edit|" + data + "|1|1715680812345|2.3.1"});
}

TEST_F(AnalyticsTest, CountsDroppedRowsOncePerBatchSentAgain) {
    // The queue repeats its count until a batch is acknowledged.
    ASSERT_EQ(PostBatch(Batch("dev-a", {5, 6}, "vela_cn_mainpage", 4)).status, 200);
    // This batch shares ids 5 and 6 with the one before, so its count of 4 is the same 4 repeated,
    // although row 7 is new.
    ASSERT_EQ(PostBatch(Batch("dev-a", {5, 6, 7}, "vela_cn_mainpage", 4)).status, 200);
    // Acknowledged; the next batch counts afresh.
    ASSERT_EQ(PostBatch(Batch("dev-a", {20}, "vela_cn_mainpage", 2)).status, 200);
    ASSERT_EQ(PostBatch(Batch("dev-b", {1}, "vela_cn_mainpage", 1)).status, 200);
    // dev-a comes to 4 + 2 = 6; adding the repeated count again would make 10. The total below
    // adds dev-b's 1 and gives 7.
    EXPECT_EQ(Column("SELECT SUM(dropped) FROM analytics_drops WHERE device_id = 'dev-a'"),
              std::vector<std::string>{"6"});
    EXPECT_EQ(Column("SELECT SUM(dropped) FROM analytics_drops"), std::vector<std::string>{"7"});
}

// The largest batch that must be accepted: a device_id of 128 characters, 500 rows, table names of
// 64 and one data text of 64 KiB. The refusal test goes one past each of these, so a changed limit
// has to be changed in both tests.
TEST_F(AnalyticsTest, TakesBatchesAtTheLimits) {
    json batch = Batch(std::string(128, 'd'), {});
    for (int64_t id = 1; id <= 500; ++id) {
        batch["rows"].push_back(Row(id, std::string(64, 't'), "k=v"));
    }
    // Only one row carries the full 64 KiB. In all 500 they would pass the one-mebibyte limit on
    // the body, and the batch would be refused for its size instead.
    batch["rows"][0]["data"] = std::string(64 * 1024, 'x');
    // Ids are 64-bit and time is any 64-bit number.
    batch["rows"][1]["id"] = INT64_MAX;
    // The edits touch different rows, and the new id INT64_MAX repeats none of the others, so all
    // 500 ids stay distinct.
    batch["rows"][2]["time"] = -1;
    auto answer = PostBatch(batch);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(Ids(answer).size(), 500u);
    EXPECT_EQ(Count("analytics_rows"), 500);
}

TEST_F(AnalyticsTest, RefusesAMalformedBatchWholeAndStoresNothing) {
    // Two good rows before the fault in most cases: none of them may stay.
    auto with = [](const std::function<void(json&)>& change) {
        // Each case starts from a fresh batch, so one change cannot leak into the next. The change
        // is made before dump(), and the finished text is what gets posted.
        json batch = Batch("dev-a", {1, 2});
        batch["rows"].push_back(Row(3, "vela_cn_chat", "a=1"));
        change(batch);
        return batch.dump();
    };
    // Edits the third row, after two good ones. The types survive dump(): 3.0 is written with its
    // point and stays a fraction, and UINT64_MAX is written in full. Setting the id to 1 repeats
    // the first row's id.
    auto lastRow = [&with](const char* key, json value) {
        return with([key, value](json& b) { b["rows"][2][key] = value; });
    };
    const struct {
        const char* name;
        std::string body;
    } cases[] = {
        {"not JSON", "{\"device_id\":"},
        {"an array", "[]"},
        {"no device_id", with([](json& b) { b.erase("device_id"); })},
        {"empty device_id", with([](json& b) { b["device_id"] = ""; })},
        {"device_id of 129", with([](json& b) { b["device_id"] = std::string(129, 'd'); })},
        {"device_id not ASCII", with([](json& b) { b["device_id"] = "设备"; })},
        {"device_id with a line break", with([](json& b) { b["device_id"] = "a\nb"; })},
        {"device_id a number", with([](json& b) { b["device_id"] = 5; })},
        {"no app_version", with([](json& b) { b.erase("app_version"); })},
        {"app_version a number", with([](json& b) { b["app_version"] = 1; })},
        {"no dropped", with([](json& b) { b.erase("dropped"); })},
        {"dropped negative", with([](json& b) { b["dropped"] = -1; })},
        {"dropped a fraction", with([](json& b) { b["dropped"] = 1.5; })},
        {"dropped a text", with([](json& b) { b["dropped"] = "0"; })},
        {"rows an object", with([](json& b) { b["rows"] = json::object(); })},
        {"501 rows", with([](json& b) {
             // Ids 4 to 501 are 498 more rows on top of the three already there, which makes 501,
             // one above the accepted 500. The ids stay distinct, so the number of rows is the
             // only fault.
             for (int64_t id = 4; id <= 501; ++id) {
                 b["rows"].push_back(Row(id, "t", "k=v"));
             }
         })},
        {"row not an object", with([](json& b) { b["rows"][2] = 3; })},
        {"id missing", with([](json& b) { b["rows"][2].erase("id"); })},
        {"id a text", lastRow("id", "3")},
        {"id a fraction", lastRow("id", 3.0)},
        {"id above 64 bits", lastRow("id", UINT64_MAX)},
        {"id twice", lastRow("id", 1)},
        {"table upper case", lastRow("table", "Vela")},
        {"table with a dot", lastRow("table", "vela.chat")},
        {"table empty", lastRow("table", "")},
        {"table of 65", lastRow("table", std::string(65, 't'))},
        {"data not a text", lastRow("data", json::object())},
        {"data over 64 KiB", lastRow("data", std::string(64 * 1024 + 1, 'x'))},
        {"force a number", lastRow("force", 1)},
        {"force missing", with([](json& b) { b["rows"][2].erase("force"); })},
        {"time a text", lastRow("time", "now")},
        {"time missing", with([](json& b) { b["rows"][2].erase("time"); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = PostBatch(c.body);
        EXPECT_EQ(answer.status, 400);
        // Stops the test here, because the lookups below need an object and a null body has no
        // "ret" to compare.
        ASSERT_TRUE(answer.body.is_object());
        EXPECT_EQ(answer.body["ret"], 1);
        // value() gives "" when "msg" is missing, so a missing message and an empty one both fail
        // here.
        EXPECT_FALSE(answer.body.value("msg", "").empty());
        EXPECT_FALSE(answer.body.contains("data"));
    }
    // Counted once, after all the cases, so a row left by any of them shows. The device and drop
    // tables are checked too, since a refused batch must not even register its device.
    EXPECT_EQ(Count("analytics_rows"), 0);
    EXPECT_EQ(Count("analytics_devices"), 0);
    EXPECT_EQ(Count("analytics_drops"), 0);
}

TEST_F(AnalyticsTest, StoresNothingOfABodyOverOneMebibyte) {
    json batch = Batch("dev-a", {});
    // 17 rows of 64 KiB make 1088 KiB of data, above the 1024 KiB of a mebibyte. Each row and the
    // number of rows are within their own limits, so only the total size can be the reason for a
    // refusal.
    for (int64_t id = 1; id <= 17; ++id) {
        batch["rows"].push_back(Row(id, "t", std::string(64 * 1024, 'x')));
    }
    auto answer = PostBatch(batch);
    // Any 4xx status will do. The body is not looked at, so an answer that is not JSON passes as
    // well.
    EXPECT_GE(answer.status, 400);
    EXPECT_LT(answer.status, 500);
    EXPECT_EQ(Count("analytics_rows"), 0);
}

// The public text of a show of the cooling-time video, as the app writes it.
std::string ShowReport(const std::string& item) {
    // `item` goes between the brackets of "attach" as it is, so it must be JSON text already.
    // "attach" comes last, and several fields before it are left empty on purpose of the format,
    // such as "ext" and "imei1".
    return "v=26&ac=50&pos=3785100&fbpos=927342289&mid=3785&lan=zh_CN&ext=&qxver=10203"
           "&mcc=460&mnc=00&pl=2&channelid=7&lp=0&aid=abc123&apk_iid=0&imei1="
           "&download_type=tovka&attach=[" +
           item + "]";
}

TEST_F(AnalyticsTest, StoresAnAdReportWithItsItems) {
    const std::string show = ShowReport(R"({"pkg":null,"sug":-1,"res":8009,"des":""})");
    ASSERT_EQ(PostReport(show), 200);
    // In SQL, joining NULL to a text gives NULL, so IFNULL keeps a missing ad_click from wiping
    // out the whole line. The body column must hold the report as it was before encoding.
    EXPECT_EQ(Column("SELECT v || '|' || ac || '|' || pos || '|' || fbpos || '|' || mid || '|' ||"
                     " IFNULL(ad_click, 'none') || '|' || aid || '|' || body FROM ad_reports"),
              std::vector<std::string>{"26|50|3785100|927342289|3785|none|abc123|" + show});
    // A JSON null in "pkg" is stored as SQL NULL and not as an empty text. "des" is empty, which
    // is why the expected line ends in "|".
    EXPECT_EQ(Column("SELECT IFNULL(pkg, 'null') || '|' || sug || '|' || res || '|' || des"
                     " FROM ad_report_items"),
              std::vector<std::string>{"null|-1|8009|"});

    // A click: "ad_click" is kept; a description with "&", "=", a space and
    // "]" survives the encoding, as does a second item.
    const std::string click =
        "v=26&ac=60&pos=3785100&fbpos=927342289&mid=3785&lan=&lp=0&ad_click=0&attach=["
        R"({"pkg":"a_b","sug":-1,"res":8009,"des":"x&y=1 [z]"},{"pkg":null,"sug":2,"res":1,"des":"二"}])";
    ASSERT_EQ(PostReport(click), 200);
    EXPECT_EQ(Column("SELECT ad_click FROM ad_reports WHERE ac = 60"),
              std::vector<std::string>{"0"});
    // The inner query finds the click by its ac of 60, the only report with that value, and
    // ordering by position checks that the items keep the order they were sent in.
    EXPECT_EQ(Column("SELECT IFNULL(pkg, 'null') || '|' || des FROM ad_report_items"
                     " WHERE report_id = (SELECT id FROM ad_reports WHERE ac = 60)"
                     " ORDER BY position"),
              (std::vector<std::string>{"a_b|x&y=1 [z]", "null|二"}));

    // With no items nothing follows the public text.
    ASSERT_EQ(PostReport("v=26&ac=50&pos=1&fbpos=2&mid=3785"), 200);
    EXPECT_EQ(Count("ad_reports"), 3);
    // The show brought one item, the click two and the last report none.
    EXPECT_EQ(Count("ad_report_items"), 3);
}

TEST_F(AnalyticsTest, RefusesAMalformedAdReportAndStoresNothing) {
    // A well-formed item, so the cases that use it fail for the fault they name and not for the
    // item.
    const std::string item = R"({"pkg":null,"sug":-1,"res":8009,"des":""})";
    const struct {
        const char* name;
        std::string text;
        // The last two cases are posted as written, because FormEncode would turn each "%" into
        // "%25" and so mend the very escapes they test. The others leave this at true.
        bool encode = true;
    } cases[] = {
        {"no v", "ac=50&pos=1&mid=3785&attach=[" + item + "]"},
        {"no ac", "v=26&pos=1&mid=3785&attach=[" + item + "]"},
        {"no mid", "v=26&ac=50&pos=1&attach=[" + item + "]"},
        {"v not a number", "v=26a&ac=50&mid=3785"},
        {"ac empty", "v=26&ac=&mid=3785"},
        {"mid a fraction", "v=26&ac=50&mid=37.85"},
        {"ad_click not a number", "v=26&ac=60&mid=3785&ad_click=no"},
        {"lp not a number", "v=26&ac=60&mid=3785&lp=x"},
        {"v twice", "v=26&ac=50&mid=3785&v=27"},
        {"attach an object", "v=26&ac=50&mid=3785&attach=" + item},
        {"attach cut short", "v=26&ac=50&mid=3785&attach=[" + item},
        {"attach of numbers", "v=26&ac=50&mid=3785&attach=[1]"},
        {"item sug a text", R"(v=26&ac=50&mid=3785&attach=[{"pkg":null,"sug":"-1","res":8009}])"},
        {"item pkg a number", R"(v=26&ac=50&mid=3785&attach=[{"pkg":3,"sug":-1,"res":8009}])"},
        {"a broken escape", "v%3d26%26ac%3d50%26mid%3d3785%2", false},
        {"an escape of no hex", "v%3d26%26ac%3d50%26mid%3d3785%zz", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Posts directly instead of through PostReport, which encodes whatever it is given.
        auto res = Client().Post("/rp/", c.encode ? FormEncode(c.text) : c.text,
                                 "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
    }
    // Looked at after all the cases: neither a report nor an item on its own may be left behind by
    // a refused one.
    EXPECT_EQ(Count("ad_reports"), 0);
    EXPECT_EQ(Count("ad_report_items"), 0);
}

}  // namespace
}  // namespace svctest
