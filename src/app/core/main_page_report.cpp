/*
 * Gives a click to exactly one receiver: a set reporter gets the int unchanged, otherwise the
 * table gets it as uint8_t; setting an empty function restores the table.
 */
#include "app/core/main_page_report.h"

#include <cstdint>

#include "analytics/tables.h"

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
    vela_cn_mainpage::Report(static_cast<uint8_t>(click));
}

void SetMainPageReporter(std::function<void(int)> reporter) {
    Reporter() = std::move(reporter);
}

}  // namespace oru
