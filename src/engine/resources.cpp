#include "engine/resources.h"

#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace engine {

namespace fs = std::filesystem;

namespace {
std::mutex g_mutex;
std::unique_ptr<Resources>& Slot() {
    static std::unique_ptr<Resources> slot;
    return slot;
}
constexpr const char* kExtensions[] = {"",      ".json", ".txt", ".png",  ".jpg",
                                       ".jpeg", ".wav",  ".ogg", ".bytes"};
}  // namespace

Resources::Resources(fs::path assets, fs::path data)
    : _assets(std::move(assets)), _data(std::move(data)) {}

Resources& Resources::Instance() {
    std::lock_guard lock(g_mutex);
    auto& slot = Slot();
    if (!slot) {
        slot.reset(new Resources(DefaultAssetsDir(), DefaultDataDir()));
    }
    return *slot;
}

void Resources::Configure(fs::path assetsDir, fs::path dataDir) {
    std::lock_guard lock(g_mutex);
    Slot().reset(new Resources(std::move(assetsDir), std::move(dataDir)));
}

void Resources::ResetForTests() {
    std::lock_guard lock(g_mutex);
    Slot().reset();
}

fs::path Resources::DefaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return fs::path(xdg) / "oru";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return fs::path(home) / ".local" / "share" / "oru";
    }
    return fs::current_path() / "oru-data";
}

fs::path Resources::DefaultAssetsDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
        return fs::current_path() / "assets";
    }
    return exe.parent_path() / "assets";
}

ErrorOr<void> Resources::EnsureDataDir() const {
    std::error_code ec;
    fs::create_directories(_data, ec);
    if (ec) {
        return Error{"cannot create the data folder " + _data.string() + ": " + ec.message()};
    }
    return {};
}

std::optional<fs::path> Resources::Resolve(std::string_view resourcePath) const {
    std::string relative(resourcePath);
    while (!relative.empty() && relative.front() == '/') {
        relative.erase(0, 1);
    }
    if (relative.empty()) {
        return std::nullopt;
    }
    // Resource paths stay inside the packaged folder.
    const fs::path rel = fs::path(relative).lexically_normal();
    if (rel.is_absolute() || (!rel.empty() && *rel.begin() == "..")) {
        return std::nullopt;
    }
    for (const char* ext : kExtensions) {
        fs::path candidate = _assets / (rel.string() + ext);
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

ErrorOr<std::string> Resources::ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return Error{"cannot open " + file.string()};
    }
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) {
        return Error{"cannot read " + file.string()};
    }
    return out.str();
}

ErrorOr<std::string> Resources::LoadText(std::string_view resourcePath) const {
    auto file = Resolve(resourcePath);
    if (!file) {
        return Error{"no resource '" + std::string(resourcePath) + "'"};
    }
    return ReadFile(*file);
}

ErrorOr<nlohmann::json> Resources::LoadJson(std::string_view resourcePath) const {
    auto text = LoadText(resourcePath);
    if (!text) {
        return text.error();
    }
    auto parsed = nlohmann::json::parse(text.value(), nullptr, false);
    if (parsed.is_discarded()) {
        return Error{"resource '" + std::string(resourcePath) + "' is not valid JSON"};
    }
    return parsed;
}

ErrorOr<Picture> Resources::DecodePicture(const std::string& bytes) {
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (!rw) {
        return Error{SDL_GetError()};
    }
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> loaded(IMG_Load_RW(rw, 1),
                                                                    &SDL_FreeSurface);
    if (!loaded) {
        return Error{std::string("cannot decode picture: ") + IMG_GetError()};
    }
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> rgba(
        SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0), &SDL_FreeSurface);
    if (!rgba) {
        return Error{std::string("cannot convert picture: ") + SDL_GetError()};
    }
    Picture picture;
    picture.width = rgba->w;
    picture.height = rgba->h;
    picture.rgba.resize(static_cast<size_t>(rgba->w) * rgba->h * 4);
    SDL_LockSurface(rgba.get());
    for (int y = 0; y < rgba->h; ++y) {
        std::memcpy(
            picture.rgba.data() + static_cast<size_t>(y) * rgba->w * 4,
            static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch,
            static_cast<size_t>(rgba->w) * 4);
    }
    SDL_UnlockSurface(rgba.get());
    return picture;
}

ErrorOr<Picture> Resources::LoadPicture(std::string_view resourcePath) const {
    auto bytes = LoadText(resourcePath);
    if (!bytes) {
        return bytes.error();
    }
    auto picture = DecodePicture(bytes.value());
    if (!picture) {
        return Error{"resource '" + std::string(resourcePath) + "': " + picture.error().message};
    }
    return picture;
}

}  // namespace engine
