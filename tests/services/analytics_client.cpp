/*
 * Sends analytics batches and ad reports to the services over HTTP and reads the outcome back from
 * the SQLite file. Row and Batch build the JSON that PostBatch sends, while PostReport runs its
 * text through FormEncode first. Column opens the database afresh on each call, so it sees what
 * earlier posts stored, and Count is built on it. A failed request or query is recorded against
 * the running test, and the caller still gets a value back.
 */
#include "analytics_client.h"

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <string_view>

namespace svctest {

std::string FormEncode(const std::string& text) {
    constexpr std::string_view kReserved = "@&;:<>=?'/\\!#%+$,{}|^[]\"`";
    std::string out;
    char hex[4];
    // Bytes are read unsigned so that UTF-8 text lands above 0x7f instead of turning negative: "a
    // =é" becomes "a%20%3d%c3%a9".
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f || kReserved.find(static_cast<char>(c)) != std::string::npos) {
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::map<std::string, std::string> PageFigures(const std::string& html) {
    static const std::regex kFigure(R"re(data-figure="([^"]+)"[^>]*>([^<]*)<)re");
    std::map<std::string, std::string> figures;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), kFigure);
         it != std::sregex_iterator(); ++it) {
        // emplace keeps the first text of a repeated name, so the map stays usable after the
        // failure is recorded.
        const bool fresh = figures.emplace((*it)[1].str(), (*it)[2].str()).second;
        EXPECT_TRUE(fresh) << "figure " << (*it)[1].str() << " twice on the page";
    }
    return figures;
}

BatchAnswer AnalyticsTest::PostBatch(const std::string& body) const {
    BatchAnswer answer;
    auto res = Client().Post("/tallyx/v1/rows", body, "application/json");
    if (!res) {
        ADD_FAILURE() << "no answer: " << httplib::to_string(res.error());
        return answer;
    }
    answer.status = res->status;
    answer.body = nlohmann::json::parse(res->body, nullptr, false);
    // Parsing with exceptions off marks bad text as discarded; null takes its place, so callers
    // can still test its type or print it.
    if (answer.body.is_discarded()) {
        answer.body = nullptr;
    }
    return answer;
}

nlohmann::json AnalyticsTest::Row(int64_t id, const std::string& table, const std::string& data,
                                  bool force, int64_t time) {
    return {{"id", id}, {"table", table}, {"data", data}, {"force", force}, {"time", time}};
}

nlohmann::json AnalyticsTest::Batch(const std::string& device, const std::vector<int64_t>& ids,
                                    const std::string& table, int64_t dropped) {
    // Starts as an array so that an empty `ids` gives [] and not null.
    nlohmann::json rows = nlohmann::json::array();
    for (int64_t id : ids) {
        rows.push_back(Row(id, table, "n=" + std::to_string(id)));
    }
    return {{"device_id", device}, {"app_version", "1.0.0"}, {"dropped", dropped}, {"rows", rows}};
}

int AnalyticsTest::PostReport(const std::string& text) const {
    auto res = Client().Post("/rp/", FormEncode(text), "application/x-www-form-urlencoded");
    if (!res) {
        ADD_FAILURE() << "no answer: " << httplib::to_string(res.error());
        return 0;
    }
    if (res->status == 200) {
        EXPECT_EQ(res->body, "");
    }
    return res->status;
}

std::vector<std::string> AnalyticsTest::Column(const std::string& sql) const {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open((_dir / "services.db").c_str(), &raw), SQLITE_OK);
    // Owns the handle even after a failed open. It closes on return, after the statement is
    // finalized, because sqlite3_close refuses while one is still open.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw);
        return {};
    }
    std::vector<std::string> values;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(stmt, 0);
        values.push_back(text == nullptr ? "NULL"
                                         : std::string(reinterpret_cast<const char*>(text),
                                                       sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return values;
}

int64_t AnalyticsTest::Count(const std::string& table) const {
    const auto values = Column("SELECT COUNT(*) FROM " + table);
    // A failed query gives -1, so a test that expects 0 rows cannot pass because of it.
    return values.empty() ? -1 : std::stoll(values.front());
}

}  // namespace svctest
