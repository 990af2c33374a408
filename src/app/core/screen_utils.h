#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/coroutine.h"
#include "engine/object.h"
#include "engine/resources.h"
#include "engine/ui.h"

namespace oru {

// A whole screenshot ready to show, its pivot at the centre.
struct ScreenSprite {
    engine::Picture texture;
    engine::Vec2 pivot{0.5f, 0.5f};
};

// One-frame screenshots of what a page's camera (its canvas) sees.
class ScreenShotUtils {
  public:
    // The persistent data folder + "/screenshot/for_bg.jpg", fixed at first
    // use: the permission screens show it behind their guide.
    static const std::string& PermissionBackgroundPath();

    // The pixels of the camera's view at the screen's size; none for a null
    // camera or when nothing can draw.
    static std::optional<engine::Picture> GetScreenTexture(const engine::Canvas* camera);
    static std::optional<ScreenSprite> GetScreenSprite(const engine::Canvas* camera);
    // Writes the view as JPEG; nothing for a null camera or an empty path.
    // True when the file was written.
    static bool SaveScreenToPersistentPath(const engine::Canvas* camera, const std::string& path);
    // A step for the calling page: waits for the end of the frame, saves the
    // screenshot, waits for the end of the next frame and calls `action`.
    static engine::Task SaveScreenShot(engine::Canvas* camera, std::string path,
                                       std::function<void()> action);
};

class FileUtils {
  public:
    // Replaces the file at `savePath` with `data` as a whole: the bytes go to
    // a temporary file beside it, reach the disk, and the temporary file is
    // renamed over the target, so a crash never leaves a part-written file.
    // Makes the folder when missing. Nothing for an empty path; false (after
    // an error line) when the file could not be written.
    static bool Save(const std::string& savePath, std::string_view data);
    static bool Save(const std::string& savePath, const std::vector<uint8_t>& data);
    // The name of the temporary file Save writes first.
    static std::string TempPathFor(const std::string& savePath);
};

class TextUtils {
  public:
    // The sum of the characters' horizontal advances in `content` at
    // `fontSize`; 0 for the empty text. Every font name measures in the
    // app's font (the one texts are drawn with), regular style.
    static float GetTextWidth(std::string_view content, std::string_view fontName, int fontSize,
                              int fontStyle);
};

}  // namespace oru
