/*
 * Turns ad records into reports: a numeric kind or a caller-given action selects the public data,
 * each record becomes one data item, and the two go to mReporter together. After sending, the
 * record's impression or click addresses are called where the kind or action asks for it. The
 * single-record methods named after an event share report(), which derives everything from the
 * kind, while reportCommon and the batch methods build their data without it. Missing records are
 * dropped first, since the builders and item makers take references.
 */
#include "analytics/business_reporter.h"

#include <nlohmann/json.hpp>

#include "business/network/network_manager.h"

namespace oru::business_report::impl {

namespace {

// Falls back to 0 when the key is absent or holds anything but a number, so true or "3" gives 0. A
// fraction loses its decimals: 3.7 gives 3.
int32_t CommonInt(const IBusinessRptData& record, const char* key) {
    const auto value = record.getCommon(key);
    return value && value->is_number() ? value->get<int32_t>() : 0;
}

// Accepts a JSON boolean or a number, where nonzero means true: 1 and 0.5 give true, while 0, the
// text "true" and an absent key give false.
bool CommonBool(const IBusinessRptData& record, const char* key) {
    const auto value = record.getCommon(key);
    if (!value) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    return value->is_number() && value->get<double>() != 0;
}

}  // namespace

// Only four kinds call outside addresses. BUS_RPT_TYPE_VIEW_PAGE_SHOW is built with AC_VIEW yet
// calls none, whereas trackingOfAction maps AC_VIEW itself to Show, so the two switches are not
// interchangeable.
BusinessReportBase::Tracking BusinessReportBase::tracking() const {
    switch (mKind) {
        case BUS_RPT_TYPE_SHOW:
        case BUS_RPT_TYPE_SHOW_DETAIL:
            return Tracking::Show;
        case BUS_RPT_TYPE_CLICK:
        case BUS_RPT_TYPE_CLICK_DETAIL:
            return Tracking::Click;
        default:
            return Tracking::None;
    }
}

BusinessReportBase::Tracking BusinessReportBase::trackingOfAction(int32_t action) {
    switch (action) {
        case BuinessPublicData::AC_VIEW:
        case BuinessPublicData::AC_DETAIL_VIEW:
            return Tracking::Show;
        case BuinessPublicData::AC_CLICK:
        case BuinessPublicData::DETAIL_CLICK:
        case BuinessPublicData::AC_DETAIL_CLICK:
            return Tracking::Click;
        default:
            return Tracking::None;
    }
}

std::optional<BuinessPublicData> BusinessReportBase::build(const IBusinessRptData& record) const {
    int32_t action = 0;
    switch (mKind) {
        case BUS_RPT_TYPE_SHOW:
        case BUS_RPT_TYPE_VIEW_PAGE_SHOW:
            action = BuinessPublicData::AC_VIEW;
            break;
        case BUS_RPT_TYPE_CLICK:
            action = BuinessPublicData::AC_CLICK;
            break;
        case BUS_RPT_TYPE_SHOW_DETAIL:
            action = BuinessPublicData::AC_DETAIL_VIEW;
            break;
        case BUS_RPT_TYPE_CLICK_DETAIL:
            action = BuinessPublicData::DETAIL_CLICK;
            break;
        case BUS_RPT_TYPE_DOWNLOAD_SUCCESS:
            action = BuinessPublicData::AC_SUCCESS;
            break;
        case BUS_RPT_TYPE_INSTALL:
            action = BuinessPublicData::AC_INSTALL;
            break;
        case BUS_RPT_TYPE_CLICK_JUMP_TO_DETAIL:
            action = BuinessPublicData::AC_DETAIL_CLICK;
            break;
        case BUS_RPT_TYPE_VAST_PARSE_START:
            action = BuinessPublicData::VAST_PARSE_START;
            break;
        case BUS_RPT_TYPE_VAST_PARSE_END:
            action = BuinessPublicData::VAST_PARSE_END;
            break;
        // A new kind needs a case above, or report() drops it without sending or tracking
        // anything.
        default:
            return std::nullopt;
    }
    BuinessPublicData data = BuinessPublicData::ForRecord(record, action, BuinessPublicData::MID);
    if (mKind == BUS_RPT_TYPE_DOWNLOAD_SUCCESS || mKind == BUS_RPT_TYPE_INSTALL) {
        // These two carry the referrer as it is, set or not.
        data.mRf = record.getRptRf();
        data.mIsMiuiShop = CommonBool(record, BusinessRptDataConst::IS_MIUI_SHOP_CARD);
    } else if (!record.getRptRf().empty()) {
        // Reached only with a referrer set; otherwise mRf stays as ForRecord left it.
        data.mRf = record.getRptRf();
    }
    if (mKind == BUS_RPT_TYPE_CLICK) {
        // A missing or non-numeric landing-page code is sent as 0.
        data.mLp = CommonInt(record, BusinessRptDataConst::LP);
    }
    data.mRequestVersion = record.getRequestVersion();
    return data;
}

BuinessPublicData BusinessReportBase::buildCommon(const IBusinessRptData& record, int32_t action,
                                                  int32_t mid) {
    BuinessPublicData data = BuinessPublicData::ForRecord(record, action, mid);
    if (!record.getRptRf().empty()) {
        data.mRf = record.getRptRf();
    }
    data.mRequestVersion = record.getRequestVersion();
    return data;
}

void BusinessReporterImp::callThirdTracking(const std::string& urls) {
    if (urls.empty() || urls == "null") {
        return;
    }
    // With exceptions off, bad text yields a discarded value, which is not an array and so ends at
    // the next check.
    const auto list = nlohmann::json::parse(urls, nullptr, /*allow_exceptions=*/false);
    if (!list.is_array()) {
        return;
    }
    for (const auto& entry : list) {
        // One odd entry does not stop the rest: of an entry with a text url, an empty object and
        // one whose url is a number, only the first leads to a GET.
        if (!entry.is_object() || entry.empty()) {
            continue;
        }
        auto url = entry.find("url");
        if (url != entry.end() && url->is_string()) {
            NetworkManager::Network().Get(url->get<std::string>(), std::nullopt, TextCallback{});
        }
    }
}

void BusinessReporterImp::Track(BusinessReportBase::Tracking tracking,
                                const IBusinessRptData& record) {
    switch (tracking) {
        case BusinessReportBase::Tracking::Show:
            callThirdTracking(record.getThirdImpUrl());
            break;
        case BusinessReportBase::Tracking::Click:
            callThirdTracking(record.getThirdClickUrl());
            break;
        case BusinessReportBase::Tracking::None:
            break;
    }
}

void BusinessReporterImp::report(int kind, const RptData& rptData) {
    if (!rptData) {
        return;
    }
    const BusinessReportBase builder(kind);
    // Building comes before sending, because a kind without public data must neither send nor
    // track. BUS_RPT_TYPE_COMMON ends here that way.
    auto publicData = builder.build(*rptData);
    if (!publicData) {
        return;
    }
    mReporter.DoReport(publicData, {BuinessDataItem::FromRecord(*rptData)});
    Track(builder.tracking(), *rptData);
}

void BusinessReporterImp::reportShow(const RptData& rptData) {
    report(BusinessReportBase::BUS_RPT_TYPE_SHOW, rptData);
}
void BusinessReporterImp::reportClick(const RptData& rptData) {
    report(BusinessReportBase::BUS_RPT_TYPE_CLICK, rptData);
}
void BusinessReporterImp::reportPicksDetailShow(const RptData& rptData) {
    report(BusinessReportBase::BUS_RPT_TYPE_SHOW_DETAIL, rptData);
}
void BusinessReporterImp::reportPicksDetailClick(const RptData& rptData) {
    report(BusinessReportBase::BUS_RPT_TYPE_CLICK_DETAIL, rptData);
}
void BusinessReporterImp::reportDownLoadSuccess(const RptData& rptData) {
    report(BusinessReportBase::BUS_RPT_TYPE_DOWNLOAD_SUCCESS, rptData);
}
void BusinessReporterImp::reportInstall(const RptData& rptData) {
    report(BusinessReportBase::BUS_RPT_TYPE_INSTALL, rptData);
}
void BusinessReporterImp::reportPicksClickJumpToDetail(const RptData& rptData) {
    report(BusinessReportBase::BUS_RPT_TYPE_CLICK_JUMP_TO_DETAIL, rptData);
}
void BusinessReporterImp::reportViewPageShow(const RptData& rptData) {
    report(BusinessReportBase::BUS_RPT_TYPE_VIEW_PAGE_SHOW, rptData);
}

// The action decides both what is sent and what is tracked, so AC_CLICK calls the click addresses
// and a code trackingOfAction does not list calls none.
void BusinessReporterImp::reportCommon(const RptData& rptData, int32_t action, int32_t mid) {
    if (!rptData) {
        return;
    }
    mReporter.DoReport(BusinessReportBase::buildCommon(*rptData, action, mid),
                       {BuinessDataItem::FromRecord(*rptData)});
    Track(BusinessReportBase::trackingOfAction(action), *rptData);
}

namespace {

// The batch's records without the missing ones; the first one's public data
// stands for the batch.
std::vector<RptData> Present(const std::vector<RptData>& list) {
    // Order is kept: [null, A, null, B] becomes [A, B], and A supplies the public data. The copied
    // pointers keep the records alive while the batch is handled.
    std::vector<RptData> present;
    for (const auto& record : list) {
        if (record) {
            present.push_back(record);
        }
    }
    return present;
}

// Dereferences without a check, so it must be given the output of Present.
std::vector<BuinessDataItem> ItemsOf(const std::vector<RptData>& records) {
    std::vector<BuinessDataItem> items;
    items.reserve(records.size());
    for (const auto& record : records) {
        items.push_back(BuinessDataItem::FromRecord(*record));
    }
    return items;
}

}  // namespace

void BusinessReporterImp::batchReportShow(const std::vector<RptData>& list) {
    const auto records = Present(list);
    if (records.empty()) {
        return;
    }
    // One report covers the batch: three records give one public data and three items, followed by
    // tracking for each of the three.
    mReporter.DoReport(BusinessReportShow().build(*records.front()), ItemsOf(records));
    for (const auto& record : records) {
        Track(BusinessReportBase::Tracking::Show, *record);
    }
}

void BusinessReporterImp::batchReportCommon(const std::vector<RptData>& list, int32_t action,
                                            int32_t mid) {
    const auto records = Present(list);
    if (records.empty()) {
        return;
    }
    mReporter.DoReport(BusinessReportBase::buildCommon(*records.front(), action, mid),
                       ItemsOf(records));
    // The action plays no part here: each record has its impression addresses called, whatever was
    // reported.
    for (const auto& record : records) {
        Track(BusinessReportBase::Tracking::Show, *record);
    }
}

}  // namespace oru::business_report::impl
