#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/app_setup.h"
#include "app/core/event_manager.h"
#include "app/main_scene_utils.h"
#include "app/scene_router.h"
#include "app_fixture.h"
#include "engine/render.h"
#include "engine/ui.h"
#include "numerical/numerical_manager.h"
#include "storage/prefs.h"

namespace {

// WCAG relative luminance of an sRGB pixel.
double Luminance(const uint8_t* p) {
    auto channel = [](uint8_t v) {
        const double c = v / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(p[0]) + 0.7152 * channel(p[1]) + 0.0722 * channel(p[2]);
}

double ContrastRatio(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The value below which `share` of the values lie.
double Quantile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    const auto at = static_cast<size_t>(share * static_cast<double>(values.size() - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

struct TimeContrast {
    int glyphPixels = 0;
    double text = 0;    // luminance of the digits' strokes
    double behind = 0;  // luminance of the lightest of what lies behind them
    double ratio = 0;
};

// The main scene frozen, from the packaged assets, on one background at a
// time. The digits are found as the pixels that change when the time text is
// emptied, so whatever lies behind them (a plate, the room) is measured as
// drawn, never as the template says.
class SandClockContrastTest : public MainSceneFixture {
  protected:
    void OpenFrozenOn(const std::string& bgId) {
        oru::Prefs::SetString(oru::PrefsKeys::PREFERENCE_BG_ID, bgId);
        ASSERT_TRUE(E().Scenes().LoadScene(oru::SceneName::MAIN_SCENE));
        // The chosen picture replaces the scene's own once it has loaded.
        for (int i = 0; i < 10; ++i) {
            E().RunFrame();
        }
        // A claimed cycle freezes the chat, and the first second is counted.
        oru::EventManager::Instance().SendEvent(oru::EventID::StartTime);
        E().Advance(1.1);
        ASSERT_TRUE(oru::PrefsUtils::IsFrozen());
        auto* bg = engine::FindObject("Background");
        ASSERT_NE(bg, nullptr);
        const std::string uri = oru::BgHelper::GetBgUriFromId(bgId);
        ASSERT_EQ("resource://" + bg->GetComponent<engine::Image>()->sprite, uri);
    }

    static engine::GameObject* Clock() {
        return engine::FindObject("MainForegroundCanvas/SandClock/SandClock");
    }

    // Draws the frame with the time shown and again without it: the digits are
    // the pixels that change, and the second frame shows what lies behind them.
    TimeContrast Measure() {
        TimeContrast result;
        auto* clock = Clock();
        EXPECT_NE(clock, nullptr);
        if (clock == nullptr) {
            return result;
        }
        EXPECT_TRUE(clock->ActiveInHierarchy()) << "the hourglass shows while frozen";
        auto* label = clock->Find("LeftTime");
        EXPECT_NE(label, nullptr);
        if (label == nullptr) {
            return result;
        }
        auto* text = label->GetComponent<engine::Text>();
        auto box = engine::ScreenRectOf(*label);
        EXPECT_TRUE(box.has_value());
        if (!box || text == nullptr) {
            return result;
        }
        EXPECT_FALSE(text->text.empty());

        auto* graphics = engine::Graphics::Ensure();
        const int x = static_cast<int>(box->x);
        const int y = static_cast<int>(box->y);
        const int w = static_cast<int>(std::ceil(box->w));
        const int h = static_cast<int>(std::ceil(box->h));
        graphics->RedrawWhole();
        graphics->Render();
        const engine::Picture shown = graphics->ReadArea(x, y, w, h);
        const std::string kept = text->text;
        text->text.clear();
        graphics->Render();
        const engine::Picture behind = graphics->ReadArea(x, y, w, h);
        text->text = kept;

        EXPECT_EQ(shown.width, behind.width);
        EXPECT_EQ(shown.height, behind.height);
        std::vector<double> strokes;
        std::vector<double> under;
        for (size_t i = 0; i + 3 < shown.rgba.size() && i + 3 < behind.rgba.size(); i += 4) {
            const uint8_t* s = shown.rgba.data() + i;
            const uint8_t* b = behind.rgba.data() + i;
            const int change =
                std::abs(s[0] - b[0]) + std::abs(s[1] - b[1]) + std::abs(s[2] - b[2]);
            if (change == 0) {
                continue;
            }
            under.push_back(Luminance(b));
            // Only the strokes' cores, not their anti-aliased rims, carry the
            // text's own colour.
            if (change >= 96) {
                strokes.push_back(Luminance(s));
            }
        }
        result.glyphPixels = static_cast<int>(strokes.size());
        result.text = Quantile(strokes, 0.5);
        // A few stray light pixels do not spoil legibility; a light patch does.
        result.behind = Quantile(under, 0.95);
        result.ratio = ContrastRatio(result.text, result.behind);
        return result;
    }
};

}  // namespace

TEST_F(SandClockContrastTest, TheTimeLeftReadsOnEveryBackground) {
    const auto ids = oru::BgHelper::CatalogueIds();
    ASSERT_GE(ids.size(), 2u);
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        OpenFrozenOn(id);
        const TimeContrast c = Measure();
        ASSERT_GT(c.glyphPixels, 20) << "the digits are drawn";
        EXPECT_GE(c.ratio, 4.5) << "text luminance " << c.text << ", behind " << c.behind;
    }
}
