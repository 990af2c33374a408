#pragma once

#include <functional>

namespace oru {

// The main-page analytics clicks. The characters on the home screen report
// their taps too, so the table sits below both.
struct MainPageClick {
    static constexpr int ClickShow = 1;
    static constexpr int ClickHumanBody = 2;
    static constexpr int ClickPim = 3;
    static constexpr int ClickOutSide = 4;
    static constexpr int ClickMemory = 5;
    static constexpr int ClickGift = 6;
    static constexpr int ClickChatButton = 7;
    static constexpr int ClickClothesEntrance = 8;
};

// Where the main page's analytics rows go; by default the log.
void ReportMainPage(int click);
void SetMainPageReporter(std::function<void(int click)> reporter);

}  // namespace oru
