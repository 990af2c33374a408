#pragma once

#include <functional>

#include "analytics/tables.h"

namespace oru {

// The main-page analytics clicks. The characters on the home screen report
// their taps too, so the table sits below both.
struct MainPageClick {
    static constexpr int ClickShow = vela_cn_mainpage::ClickShow;
    static constexpr int ClickHumanBody = vela_cn_mainpage::ClickHumanBody;
    static constexpr int ClickPim = vela_cn_mainpage::ClickPim;
    static constexpr int ClickOutSide = vela_cn_mainpage::ClickOutSide;
    static constexpr int ClickMemory = vela_cn_mainpage::ClickMemory;
    static constexpr int ClickGift = vela_cn_mainpage::ClickGift;
    static constexpr int ClickChatButton = vela_cn_mainpage::ClickChatButton;
    static constexpr int ClickClothesEntrance = vela_cn_mainpage::ClickClothesEntrance;
};

// Where the main page's analytics rows go: by default the "vela_cn_mainpage"
// table; a reporter set here takes them instead.
void ReportMainPage(int click);
void SetMainPageReporter(std::function<void(int click)> reporter);

}  // namespace oru
