/*
 * Works out small facts for the main scene and drives two of its components. The day count
 * compares two moments by local date. The lightness checks turn an element's anchored box into
 * screen pixels, read that part of the drawn frame and compare its weighted average with a
 * threshold. The background lookups go from a saved id through a fixed table to a URI, and from
 * there to a packaged picture. The components read their state when they start, and the tag
 * follows its toggle afterwards.
 */
#include "app/main_scene_utils.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/resources_mgr.h"
#include "engine/graphics.h"
#include "engine/render.h"
#include "engine/templates.h"
#include "engine/widgets.h"
#include "platform/time_utils.h"
#include "storage/prefs.h"

namespace oru {

// Both moments are cut back to the start of their local day, so the hour plays no part: first
// opened at 23:50 and now 00:10 the next day gives 1 + 1 = 2.
int MeetDaysUtils::GetMeetDays() {
    const int64_t first = PrefsUtils::GetFirstOpenMainSceneTime();
    const int64_t now = TimeUtils::getCurrentTime();
    // No stored time yet, or a clock set back to before it, counts as the first day, so the result
    // is never below 1.
    if (first <= 0 || first > now) {
        return 1;
    }
    const int64_t days = TimeUtils::LocalDayNumber(TimeUtils::getCurrentDayZeroHourTime(now)) -
                         TimeUtils::LocalDayNumber(TimeUtils::getCurrentDayZeroHourTime(first));
    return static_cast<int>(days) + 1;
}

bool ColorUtils::IsAreaLight(const engine::Picture& frame, int x, int y, int width, int height) {
    if (frame.width <= 0 || frame.height <= 0 || width <= 0 || height <= 0) {
        return false;
    }
    // y counts from the bottom of the screen, the picture's rows from the top.
    const int left = std::clamp(x, 0, frame.width);
    const int right = std::clamp(x + width, 0, frame.width);
    // Flips the vertical axis: in a frame 1000 high, y = 900 with height 60 covers rows 40 up to,
    // but not including, 100.
    const int top = std::clamp(frame.height - (y + height), 0, frame.height);
    const int bottom = std::clamp(frame.height - y, 0, frame.height);
    // An area wholly outside the frame is clamped to nothing; leaving here also keeps the division
    // below away from zero.
    if (right <= left || bottom <= top) {
        return false;
    }
    double r = 0, g = 0, b = 0;
    for (int row = top; row < bottom; ++row) {
        // Rows are packed without padding at four bytes a pixel, so the picture must hold width *
        // height * 4 bytes. The cast comes first so that the product is not computed as int.
        const uint8_t* p = frame.rgba.data() + (static_cast<size_t>(row) * frame.width + left) * 4;
        for (int col = left; col < right; ++col, p += 4) {
            r += p[0];
            g += p[1];
            b += p[2];
        }
    }
    // The factor 255 brings each channel's average to the range 0 to 1. A uniform grey of 128 then
    // gives about 0.502 and is light, while 127 gives about 0.498 and is not.
    const double count = static_cast<double>(right - left) * (bottom - top) * 255.0;
    const double luma = 0.213 * (r / count) + 0.715 * (g / count) + 0.072 * (b / count);
    return luma >= kLightThreshold;
}

bool ColorUtils::IsAreaLight(int x, int y, int width, int height) {
    auto* graphics = engine::Graphics::Ensure();
    if (graphics == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    // Only the area is read, from the frame already drawn; the area's own
    // picture then has its bottom row at y = 0.
    const engine::Picture area =
        graphics->ReadArea(x, graphics->Height() - (y + height), width, height);
    return IsAreaLight(area, 0, 0, area.width, area.height);
}

namespace {

// The element's size and anchored position in screen pixels.
struct ScreenBox {
    float x, y, w, h;
};

ScreenBox BoxOf(const engine::RectTransform& rect) {
    const float scale = engine::ScreenScale();
    return {rect.anchoredPosition.x * scale, rect.anchoredPosition.y * scale,
            rect.sizeDelta.x * scale, rect.sizeDelta.y * scale};
}

int ScreenHeight() {
    auto* graphics = engine::Graphics::Ensure();
    return graphics ? graphics->Height() : 0;
}

int ScreenWidth() {
    auto* graphics = engine::Graphics::Ensure();
    return graphics ? graphics->Width() : 0;
}

}  // namespace

bool ColorUtils::GetMeetDaysBgLight(const engine::RectTransform& rect) {
    const ScreenBox box = BoxOf(rect);
    const int x = static_cast<int>(std::abs(box.x));
    // The anchored position is taken as an offset from the top edge, whatever its sign: on a
    // screen 1920 high, an offset of -100 and a height of 200 put the box's bottom at 1620.
    const int y = static_cast<int>(ScreenHeight() - std::abs(box.y) - box.h);
    return IsAreaLight(x, y, static_cast<int>(box.w), static_cast<int>(box.h));
}

bool ColorUtils::GetTimeBgLight(const engine::RectTransform& rect) {
    const ScreenBox box = BoxOf(rect);
    // Measured from the right edge: 1080 wide, offset -40 and width 300 give a left side at 740.
    const int x = static_cast<int>(ScreenWidth() - std::abs(box.x) - box.w);
    const int y = static_cast<int>(ScreenHeight() - std::abs(box.y) - box.h);
    return IsAreaLight(x, y, static_cast<int>(box.w), static_cast<int>(box.h));
}

namespace {

constexpr const char* kDefaultBgId = "bg_style_default";
constexpr const char* kDefaultBgUri = "resource://Drawable/Bg/BgDefault";

// The default is left out on purpose of lookup: an id not found here falls back to it. The order
// is also the order of the catalogue.
constexpr std::pair<const char*, const char*> kBackgrounds[] = {
    {"bg_style_001", "resource://Drawable/Bg/Bg1"}, {"bg_style_002", "resource://Drawable/Bg/Bg2"},
    {"bg_style_003", "resource://Drawable/Bg/Bg3"}, {"bg_style_004", "resource://Drawable/Bg/Bg4"},
    {"bg_style_005", "resource://Drawable/Bg/Bg5"}, {"bg_style_006", "resource://Drawable/Bg/Bg6"},
};

}  // namespace

std::vector<std::string> BgHelper::CatalogueIds() {
    std::vector<std::string> ids{kDefaultBgId};
    for (const auto& [id, uri] : kBackgrounds) {
        ids.emplace_back(id);
    }
    return ids;
}

std::string BgHelper::GetBgUriFromId(const std::string& bgId) {
    for (const auto& [id, uri] : kBackgrounds) {
        if (bgId == id) {
            return uri;
        }
    }
    return kDefaultBgUri;
}

std::string BgHelper::GetPreferredBgUri() {
    return GetBgUriFromId(Prefs::GetString("preference_bg_id", kDefaultBgId));
}

std::optional<std::string> BgHelper::PreferredBgPicture() {
    const std::string uri = GetPreferredBgUri();
    if (!uri.starts_with(ImageLoader::Scheme)) {
        return std::nullopt;
    }
    std::string picture = uri.substr(ImageLoader::Scheme.size());
    if (!engine::Resources::Instance().Resolve(picture)) {
        return std::nullopt;
    }
    return picture;
}

bool BgHelper::IsBgPicture(std::string_view resourcePath) {
    return resourcePath.starts_with("Drawable/Bg/") ||
           resourcePath.starts_with("Drawable/Background/");
}

void AlarmLogo::Start() {
    const bool on = PrefsUtils::IsAlarmOpen();
    if (auto* image = gameObject().GetComponent<engine::Image>()) {
        image->SetEnabled(on);
    }
}

void OccupationTag::Start() {
    if (auto* toggle = gameObject().GetComponentInParent<engine::Toggle>()) {
        // The listener is held by the toggle, so it keeps a Ref and checks it in case the tag is
        // gone by then.
        engine::Ref<OccupationTag> self(this);
        toggle->AddListener([self](bool) {
            if (auto* tag = self.get()) {
                tag->OnStatusChanged();
            }
        });
    }
    // Sets the first colour, before any change of the toggle.
    OnStatusChanged();
}

void OccupationTag::OnStatusChanged() {
    auto* toggle = gameObject().GetComponentInParent<engine::Toggle>();
    auto* text = gameObject().GetComponent<engine::Text>();
    if (toggle == nullptr || text == nullptr) {
        return;
    }
    text->color =
        toggle->IsOn() ? engine::Color{1, 1, 1, 1} : engine::Color{0.55f, 0.65f, 0.78f, 1};
}

void RegisterMainSceneUtilComponents() {
    engine::ComponentFactory::Register<AlarmLogo>("AlarmLogo");
    engine::ComponentFactory::Register<OccupationTag>("OccupationTag");
}

}  // namespace oru
