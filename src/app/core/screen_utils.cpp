/*
 * Renders a canvas to a picture, encodes it as JPEG and stores it by writing a temporary file and
 * renaming it; a text measuring helper sits alongside. The screenshot calls build on each other:
 * the coroutine waits for the end of a frame and calls the save, which takes the picture, encodes
 * it and passes the bytes to the file save. There the order of write, fsync, close and rename
 * keeps a half-written file from replacing the target. Failures come back as false or an empty
 * optional, and the cached background path is the one piece of state kept between calls.
 */
#include "app/core/screen_utils.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/render.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"ScreenShotUtils"};
constexpr KLog::Tag kFileTag{"FileUtils"};

// Call it straight after the failing call, since any later system call may overwrite errno.
std::string ErrnoText() {
    return std::strerror(errno);
}

// Writes every byte, riding out short writes and interruptions.
bool WriteAll(int fd, std::string_view data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A short write moves the start on: if 4 of 10 bytes go out, the next round offers the
        // remaining 6 from offset 4. Empty data skips the loop and counts as success.
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes a rename durable: the folder's entry reaches the disk too.
void SyncFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current directory.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

// ---- ScreenShotUtils ----

const std::string& ScreenShotUtils::PermissionBackgroundPath() {
    static const std::string path =
        (engine::Resources::Instance().DataDir() / "screenshot" / "for_bg.jpg").string();
    return path;
}

std::optional<engine::Picture> ScreenShotUtils::GetScreenTexture(const engine::Canvas* camera) {
    if (!camera || camera->IsDestroyed()) {
        return std::nullopt;
    }
    engine::Graphics* graphics = engine::Graphics::Ensure();
    if (!graphics) {
        return std::nullopt;
    }
    engine::Picture picture = graphics->RenderView(camera->gameObject());
    // A picture without area counts as no screenshot, so callers that get a value can rely on both
    // sides being positive.
    if (picture.width <= 0 || picture.height <= 0) {
        return std::nullopt;
    }
    return picture;
}

std::optional<ScreenSprite> ScreenShotUtils::GetScreenSprite(const engine::Canvas* camera) {
    auto texture = GetScreenTexture(camera);
    if (!texture) {
        return std::nullopt;
    }
    return ScreenSprite{std::move(*texture), {0.5f, 0.5f}};
}

bool ScreenShotUtils::SaveScreenToPersistentPath(const engine::Canvas* camera,
                                                 const std::string& path) {
    // These two cases return quietly; the failures further down are logged.
    if (!camera || path.empty()) {
        return false;
    }
    auto texture = GetScreenTexture(camera);
    if (!texture) {
        KLog::Error(kTag, "no screenshot to save");
        return false;
    }
    auto jpeg = engine::Graphics::EncodeJpeg(*texture);
    if (!jpeg) {
        KLog::Error(kTag, "screenshot not encoded: {0}", jpeg.error().message);
        return false;
    }
    return FileUtils::Save(path, jpeg.value());
}

// The path is taken by value because the coroutine outlives the calling expression, and a
// reference could dangle after the first wait.
engine::Task ScreenShotUtils::SaveScreenShot(engine::Canvas* camera, std::string path,
                                             std::function<void()> action) {
    // The page may go away while the step waits.
    engine::Ref<engine::Canvas> target(camera);
    co_await engine::EndOfFrame();
    // The result is not looked at: the action runs after the second wait whether or not a file was
    // written.
    SaveScreenToPersistentPath(target.get(), path);
    co_await engine::NextFrame();
    co_await engine::EndOfFrame();
    if (action) {
        action();
    }
}

// ---- FileUtils ----

std::string FileUtils::TempPathFor(const std::string& savePath) {
    return savePath + ".tmp";
}

bool FileUtils::Save(const std::string& savePath, const std::vector<uint8_t>& data) {
    return Save(savePath,
                std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

bool FileUtils::Save(const std::string& savePath, std::string_view data) {
    if (savePath.empty()) {
        return false;
    }
    const std::filesystem::path target(savePath);
    const std::filesystem::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
        if (ec) {
            KLog::Error(kFileTag, "cannot make the folder {0}: {1}", folder.string(), ec.message());
            return false;
        }
    }
    const std::string temp = TempPathFor(savePath);
    // O_TRUNC empties a temporary file left by an interrupted save, so its old bytes cannot trail
    // the new ones.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        KLog::Error(kFileTag, "cannot open {0}: {1}", temp, ErrnoText());
        return false;
    }
    bool ok = WriteAll(fd, data);
    // The text is taken now because the close below may change errno.
    std::string failure = ok ? "" : ErrnoText();
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        failure = ErrnoText();
    }
    // The close comes first in the condition so that the descriptor is released on every path; its
    // error is recorded only when nothing failed earlier.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = ErrnoText();
    }
    // Both names lie in the same folder, so the rename replaces the target in one step. It waits
    // for the fsync, or a crash could leave the new name on missing data.
    if (ok && std::rename(temp.c_str(), savePath.c_str()) != 0) {
        ok = false;
        failure = ErrnoText();
    }
    if (!ok) {
        std::filesystem::remove(temp, ec);
        KLog::Error(kFileTag, "cannot write {0}: {1}", savePath, failure);
        return false;
    }
    SyncFolder(folder);
    return true;
}

// ---- TextUtils ----

float TextUtils::GetTextWidth(std::string_view content, std::string_view fontName, int fontSize,
                              int fontStyle) {
    // The app ships one font; names and styles asked for by pages all
    // measure in it, the same font the text is drawn with.
    (void)fontName;
    (void)fontStyle;
    if (content.empty() || fontSize <= 0) {
        return 0;
    }
    return engine::Fonts::Instance().MeasureWidth(content, fontSize);
}

}  // namespace oru
