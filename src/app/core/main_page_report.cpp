#include "app/core/main_page_report.h"

#include "platform/klog.h"

namespace oru {

namespace {
std::function<void(int)>& Reporter() {
    static std::function<void(int)> reporter;
    return reporter;
}
}  // namespace

void ReportMainPage(int click) {
    if (Reporter()) {
        Reporter()(click);
        return;
    }
    KLog::Debug(KLog::Tag{"Report"}, "vela_cn_mainpage click {0}", click);
}

void SetMainPageReporter(std::function<void(int)> reporter) {
    Reporter() = std::move(reporter);
}

}  // namespace oru
