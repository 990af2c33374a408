#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/buiness_public_data.h"

// Posts ad reports to the ad-report host.
namespace oru::buiness_report::report {

using business_report::bean::BuinessDataItem;
using business_report::bean::BuinessPublicData;

class BuinessDataReporter {
  public:
    static constexpr const char* kPath = "/rp/";
    static constexpr const char* kContentType = "application/x-www-form-urlencoded";

    // Posts one report from the main thread; nothing without public data.
    // The answer is not read. A failure is logged and the report is lost:
    // there is no retry and no queue.
    void DoReport(const std::optional<BuinessPublicData>& publicData,
                  const std::vector<BuinessDataItem>& items) const;

    // The public text, then "&attach=[" with the items' texts joined by ","
    // and "]"; the public text alone without items.
    static std::string Body(const BuinessPublicData& publicData,
                            const std::vector<BuinessDataItem>& items);

    // The report host's form encoding of a whole body, as UTF-8: a space as
    // %20; every byte outside printable ASCII, and each of
    // @ & ; : < > = ? ' / \ ! # % + $ , { } | ^ [ ] " `, as "%" and two
    // lower-case hex digits; everything else as it is. (curl's escaping,
    // which the engine's form post uses, writes upper-case digits and also
    // escapes ( ) * , so it does not fit here.)
    static std::string FormEncode(std::string_view body);

    // The report host's address with kPath; empty without a host.
    static std::string ReportUrl();
};

}  // namespace oru::buiness_report::report
