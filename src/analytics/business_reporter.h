#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/buiness_data_reporter.h"
#include "analytics/buiness_public_data.h"
#include "analytics/business_report_data.h"

// The report kinds, what each builds, and the reporter that sends them.
namespace oru::business_report::impl {

using bean::BuinessDataItem;
using bean::BuinessPublicData;
using bean::IBusinessRptData;
using RptData = std::shared_ptr<IBusinessRptData>;

struct BusinessRptDataConst {
    // The source type of the reward-video network; the only one this app
    // reports.
    static constexpr int32_t RES_TYPE_REWARD_VIDEO = 8009;
    static constexpr const char* IS_MIUI_SHOP_CARD = "is_miui_shop_card";
    static constexpr int32_t MIUI_SHOP_COMMON_DOWNLOAD_SUCCESS = 1;
    static constexpr int32_t MIUI_SHOP_COMMON_INSTALL_SUCCESS = 2;
    // The landing-page code among a record's common values.
    static constexpr const char* LP = "lp";
};

// Builds the public data of one report kind.
class BusinessReportBase {
  public:
    static constexpr int BUS_RPT_TYPE_SHOW = 1;
    static constexpr int BUS_RPT_TYPE_CLICK = 2;
    static constexpr int BUS_RPT_TYPE_SHOW_DETAIL = 3;
    static constexpr int BUS_RPT_TYPE_CLICK_DETAIL = 4;
    static constexpr int BUS_RPT_TYPE_DOWNLOAD_SUCCESS = 5;
    static constexpr int BUS_RPT_TYPE_INSTALL = 6;
    static constexpr int BUS_RPT_TYPE_CLICK_JUMP_TO_DETAIL = 7;
    static constexpr int BUS_RPT_TYPE_VIEW_PAGE_SHOW = 8;
    static constexpr int BUS_RPT_TYPE_COMMON = 9;
    static constexpr int BUS_RPT_TYPE_VAST_PARSE_START = 10;
    static constexpr int BUS_RPT_TYPE_VAST_PARSE_END = 11;

    // Which outside tracking addresses a kind calls after sending.
    enum class Tracking { None, Show, Click };

    explicit BusinessReportBase(int kind) : mKind(kind) {}
    virtual ~BusinessReportBase() = default;

    int kind() const { return mKind; }
    Tracking tracking() const;

    // The kind's public data for the record; none for an unknown kind and
    // for BUS_RPT_TYPE_COMMON, which only buildCommon makes.
    std::optional<BuinessPublicData> build(const IBusinessRptData& record) const;
    // A report with the caller's action and mid.
    static BuinessPublicData buildCommon(const IBusinessRptData& record, int32_t action,
                                         int32_t mid);
    // The outside tracking of an action code given to reportCommon.
    static Tracking trackingOfAction(int32_t action);

  private:
    int mKind;
};

class BusinessReportShow : public BusinessReportBase {
  public:
    BusinessReportShow() : BusinessReportBase(BUS_RPT_TYPE_SHOW) {}
};

class BusinessReportClick : public BusinessReportBase {
  public:
    BusinessReportClick() : BusinessReportBase(BUS_RPT_TYPE_CLICK) {}
};

// Each operation ignores a missing record.
class IBusinessReporter {
  public:
    virtual ~IBusinessReporter() = default;
    virtual void reportShow(const RptData& rptData) = 0;
    virtual void reportClick(const RptData& rptData) = 0;
    virtual void reportPicksDetailShow(const RptData& rptData) = 0;
    virtual void reportPicksDetailClick(const RptData& rptData) = 0;
    virtual void reportDownLoadSuccess(const RptData& rptData) = 0;
    virtual void reportInstall(const RptData& rptData) = 0;
    virtual void reportPicksClickJumpToDetail(const RptData& rptData) = 0;
    virtual void reportViewPageShow(const RptData& rptData) = 0;
    virtual void reportCommon(const RptData& rptData, int32_t action, int32_t mid) = 0;
    virtual void batchReportShow(const std::vector<RptData>& list) = 0;
    virtual void batchReportCommon(const std::vector<RptData>& list, int32_t action,
                                   int32_t mid) = 0;
};

class BusinessReporterImp : public IBusinessReporter {
  public:
    void reportShow(const RptData& rptData) override;
    void reportClick(const RptData& rptData) override;
    void reportPicksDetailShow(const RptData& rptData) override;
    void reportPicksDetailClick(const RptData& rptData) override;
    void reportDownLoadSuccess(const RptData& rptData) override;
    void reportInstall(const RptData& rptData) override;
    void reportPicksClickJumpToDetail(const RptData& rptData) override;
    void reportViewPageShow(const RptData& rptData) override;
    void reportCommon(const RptData& rptData, int32_t action, int32_t mid) override;
    void batchReportShow(const std::vector<RptData>& list) override;
    void batchReportCommon(const std::vector<RptData>& list, int32_t action, int32_t mid) override;

    // One report of `kind` for the record (the single-record operations).
    void report(int kind, const RptData& rptData);

    // GETs the "url" of every non-empty object of a JSON list, ignoring the
    // answers; an empty list, "null" or an unreadable list calls nothing.
    static void callThirdTracking(const std::string& urls);

  private:
    static void Track(BusinessReportBase::Tracking tracking, const IBusinessRptData& record);

    buiness_report::report::BuinessDataReporter mReporter;
};

}  // namespace oru::business_report::impl
