/*
 * Turns a show or a click of an outside network's ad into a report record and hands it to the
 * reporter the adapter owns. Both paths fill the record through createThirdRptData, so they differ
 * only in the click mark and in the reporter method called.
 */
#include "analytics/ad_business_rpt_adapter.h"

namespace oru::business_report::logic {

std::shared_ptr<bean::IBusinessRptData> AdBusinessRptAdapter::createThirdRptData(
    const std::string& pkgName, const std::string& posId, const std::string& fbpos, int32_t res) {
    auto record = std::make_shared<bean::BusinessReportData>();
    record->setPosId(posId);
    record->setAdDes("");
    record->setRptPkgName(pkgName);
    record->setRptResType(res);
    record->setRptSugType(-1);
    record->setRptRf("");
    record->setThirdImpUrl("");
    record->setThirdClickUrl("");
    record->setRequestVersion(bean::BuinessPublicData::PROTOCAL_VERSION);
    record->setFbpos(fbpos);
    return record;
}

void AdBusinessRptAdapter::reportThirdShow(const std::string& pkgName, const std::string& posId,
                                           const std::string& fbpos, int32_t res) {
    mReporter.reportShow(createThirdRptData(pkgName, posId, fbpos, res));
}

void AdBusinessRptAdapter::reportThirdClick(const std::string& pkgName, const std::string& posId,
                                            const std::string& fbpos, int32_t res,
                                            int32_t repeatClick) {
    auto record = createThirdRptData(pkgName, posId, fbpos, res);
    // The mark has to be on the record before the reporter receives it.
    // BuinessPublicData::ForRecord reads a record's click state to set ad_click to 1 or 0.
    record->setClickReported(repeatClick);
    mReporter.reportClick(record);
}

}  // namespace oru::business_report::logic
