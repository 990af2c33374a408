#pragma once

// Sends what the app's analytics queue and ad reports send, and reads back
// what the services stored, straight from their SQLite file.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service_client.h"

namespace svctest {

struct BatchAnswer {
    int status = 0;
    nlohmann::json body;  // null when the answer is not JSON
};

// The whole text percent-encoded as the app's form post does it: a space,
// every byte outside printable ASCII and each of @&;:<>=?'/\!#%+$,{}|^[]"`
// as "%" and two lower-case hex digits.
std::string FormEncode(const std::string& text);

// The data-figure names of a page with the text each one holds.
std::map<std::string, std::string> PageFigures(const std::string& html);

class AnalyticsTest : public ServicesTest {
  protected:
    BatchAnswer PostBatch(const std::string& body) const;
    BatchAnswer PostBatch(const nlohmann::json& body) const { return PostBatch(body.dump()); }
    // A batch of `device` with one row per id, of table `table` and data
    // "n=<id>".
    static nlohmann::json Batch(const std::string& device, const std::vector<int64_t>& ids,
                                const std::string& table = "vela_cn_mainpage", int64_t dropped = 0);
    static nlohmann::json Row(int64_t id, const std::string& table, const std::string& data,
                              bool force = false, int64_t time = 1715680800000);
    // Posts `text` percent-encoded to "/rp/"; the status.
    int PostReport(const std::string& text) const;

    // The first column of every row of `sql` on the services' file, as text.
    std::vector<std::string> Column(const std::string& sql) const;
    int64_t Count(const std::string& table) const;
};

}  // namespace svctest
