#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/resources.h"
#include "engine/ui.h"

namespace oru {

// The days since the first start of the main scene, the first day being 1,
// counted by local calendar dates.
class MeetDaysUtils {
  public:
    static int GetMeetDays();
};

// Whether the picture behind a text is light, from the last drawn frame.
class ColorUtils {
  public:
    static constexpr float kLightThreshold = 0.5f;
    // The days-met block, anchored at the top left.
    static bool GetMeetDaysBgLight(const engine::RectTransform& rect);
    // The clock, anchored at the top right.
    static bool GetTimeBgLight(const engine::RectTransform& rect);
    // The area of the frame (screen pixels; y from the bottom) whose average
    // gives 0.213 R + 0.715 G + 0.072 B of at least one half.
    static bool IsAreaLight(int x, int y, int width, int height);
    static bool IsAreaLight(const engine::Picture& frame, int x, int y, int width, int height);
};

// The picture of the main scene's background, chosen in the wardrobe.
class BgHelper {
  public:
    static std::string GetPreferredBgUri();
    static std::string GetBgUriFromId(const std::string& bgId);
    // Every background the wardrobe offers, the default first.
    static std::vector<std::string> CatalogueIds();
    // The packaged picture of the chosen background, when it exists.
    static std::optional<std::string> PreferredBgPicture();
    // Whether a packaged picture is one of the scene backgrounds.
    static bool IsBgPicture(std::string_view resourcePath);
};

// The alarm badge: shown exactly while the alarm is on.
class AlarmLogo : public engine::Component {
  public:
    std::string_view Kind() const override { return "AlarmLogo"; }
    void Start() override;
};

// The label of an occupation toggle: white when on, grey-blue when off.
class OccupationTag : public engine::Component {
  public:
    std::string_view Kind() const override { return "OccupationTag"; }
    void Start() override;
    void OnStatusChanged();
};

void RegisterMainSceneUtilComponents();

}  // namespace oru
