#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analytics/business_reporter.h"
#include "business/network/single_ton.h"

// What the reward-video module calls for its shows and clicks.
namespace oru::business_report::logic {

// One per process: AdBusinessRptAdapter::Instance(). Main thread only.
class AdBusinessRptAdapter {
  public:
    static AdBusinessRptAdapter& Instance() { return SingleTon<AdBusinessRptAdapter>::Instance(); }
    // The next Instance() makes a fresh one (tests).
    static void ResetForTests() { SingleTon<AdBusinessRptAdapter>::ResetForTests(); }

    void reportThirdShow(const std::string& pkgName, const std::string& posId,
                         const std::string& fbpos, int32_t res);
    void reportThirdClick(const std::string& pkgName, const std::string& posId,
                          const std::string& fbpos, int32_t res, int32_t repeatClick);

    // A record of an outside network's ad: no description, suggestion type
    // -1, no referrer, no tracking addresses, request version 26.
    static std::shared_ptr<bean::IBusinessRptData> createThirdRptData(const std::string& pkgName,
                                                                      const std::string& posId,
                                                                      const std::string& fbpos,
                                                                      int32_t res);

    impl::IBusinessReporter& reporter() { return mReporter; }

  private:
    friend class SingleTon<AdBusinessRptAdapter>;
    AdBusinessRptAdapter() = default;

    impl::BusinessReporterImp mReporter;
};

}  // namespace oru::business_report::logic
