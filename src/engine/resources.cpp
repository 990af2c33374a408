/*
 * Turns resource paths into files of the packaged folder and reads them as bytes, text, JSON or
 * decoded pictures. A path goes through ResolveIn, then ReadFile, and for a picture through
 * DecodePicture; shared pictures pass through PictureStore, which keeps one entry per resolved
 * file. One Resources object at a time sits behind a mutex, and Configure or ResetForTests
 * replaces or drops it together with its store. Preloading tasks therefore capture the store and
 * the folder themselves, not the object, and go on working after it is gone.
 */
#include "engine/resources.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "engine/dispatcher.h"
#include "engine/image_library.h"
#include "engine/png_reader.h"

namespace engine {

namespace fs = std::filesystem;

namespace {
// Guards which object the slot holds, not the use of it: the lock is released before Instance's
// caller touches the reference.
std::mutex g_mutex;
// A function-local static is built on first use, so code that runs during another file's static
// initialisation can already ask for it.
std::unique_ptr<Resources>& Slot() {
    static std::unique_ptr<Resources> slot;
    return slot;
}
// Tried in this order, and the first existing file wins. The empty entry lets a path written with
// its extension match as it stands; a bare "a" finds "a.json" before "a.png" when both exist.
constexpr const char* kExtensions[] = {"",      ".json", ".txt", ".png",  ".jpg",
                                       ".jpeg", ".wav",  ".ogg", ".bytes"};

// Works from the folder alone, without a Resources object, so that worker tasks can call it.
// Leading slashes are dropped: "/Config/A" means "Config/A" in the packaged folder. Empty paths
// and paths that climb out give nullopt, just like a missing file.
std::optional<fs::path> ResolveIn(const fs::path& assets, std::string_view resourcePath) {
    std::string relative(resourcePath);
    while (!relative.empty() && relative.front() == '/') {
        relative.erase(0, 1);
    }
    if (relative.empty()) {
        return std::nullopt;
    }
    // Resource paths stay inside the packaged folder.
    const fs::path rel = fs::path(relative).lexically_normal();
    // Looking at the first element is enough after normalising: "a/../../b" has become "../b" and
    // is refused, while "a/../b" has become "b" and passes.
    if (rel.is_absolute() || (!rel.empty() && *rel.begin() == "..")) {
        return std::nullopt;
    }
    for (const char* ext : kExtensions) {
        // The extension is appended, not swapped in, so a name with a dot of its own keeps it:
        // "page.v2" is tried as "page.v2.json".
        fs::path candidate = assets / (rel.string() + ext);
        // With an error code the check doesn't throw; a candidate that cannot be examined counts
        // as not there and the next extension is tried.
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
            return candidate;
        }
    }
    return std::nullopt;
}

}  // namespace

// Decoded packaged pictures by file. A file's entry is made under the lock
// and decoded outside it, once: whoever asks while it decodes waits for
// that decode instead of starting another.
struct PictureStore {
    // Picture and error are written only inside the call_once and read after it, which orders the
    // threads without the store's mutex. A once_flag can't be copied or moved, and callers hold an
    // entry outside the lock, hence the shared_ptr in the map.
    struct Entry {
        std::once_flag decoded;
        SharedPicture picture;
        std::string error;
    };
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<Entry>> entries;
    // Counts attempts, failed ones too, and also the decodes LoadPicture makes without keeping the
    // result.
    std::atomic<size_t> decodes{0};

    // True from the moment an entry is made: while its decode still runs, and also after a decode
    // that failed.
    bool Holds(const fs::path& file) {
        std::lock_guard lock(mutex);
        return entries.count(file.string()) > 0;
    }

    // The file is the key and the resource path serves only the error text, so "Images/a" and
    // "Images/a.png" share one decode when they resolve to the same file.
    ErrorOr<SharedPicture> At(const fs::path& file, std::string_view resourcePath) {
        std::shared_ptr<Entry> entry;
        {
            std::lock_guard lock(mutex);
            // For a new file operator[] inserts a null pointer, which is filled in before the lock
            // is released; no other thread sees it null.
            auto& slot = entries[file.string()];
            if (!slot) {
                slot = std::make_shared<Entry>();
            }
            entry = slot;
        }
        // Runs outside the mutex, so a slow decode holds up only those who want the same file. A
        // plain return marks the flag done even on failure: the error is kept and the file isn't
        // tried again by this store.
        std::call_once(entry->decoded, [&] {
            decodes.fetch_add(1, std::memory_order_relaxed);
            auto bytes = Resources::ReadFile(file);
            if (!bytes) {
                entry->error = bytes.error().message;
                return;
            }
            auto picture = Resources::DecodePicture(bytes.value());
            if (!picture) {
                entry->error = picture.error().message;
                return;
            }
            entry->picture = std::make_shared<const Picture>(std::move(picture).release_value());
        });
        if (!entry->picture) {
            return Error{"resource '" + std::string(resourcePath) + "': " + entry->error};
        }
        return entry->picture;
    }
};

// Each object starts with an empty store, so changing folders also forgets the decoded pictures.
// Those already handed out live on through their own shared pointers.
Resources::Resources(fs::path assets, fs::path data)
    : _assets(std::move(assets)),
      _data(std::move(data)),
      _pictures(std::make_shared<PictureStore>()) {}

// The reference is good until the next Configure or ResetForTests, which destroys the object
// behind it; don't keep it across either call.
Resources& Resources::Instance() {
    std::lock_guard lock(g_mutex);
    auto& slot = Slot();
    if (!slot) {
        slot.reset(new Resources(DefaultAssetsDir(), DefaultDataDir()));
    }
    return *slot;
}

// Preloads already queued finish into the old store, which their captured pointer keeps alive, and
// the new object doesn't see their results.
void Resources::Configure(fs::path assetsDir, fs::path dataDir) {
    std::lock_guard lock(g_mutex);
    Slot().reset(new Resources(std::move(assetsDir), std::move(dataDir)));
}

void Resources::ResetForTests() {
    std::lock_guard lock(g_mutex);
    Slot().reset();
}

// A variable that is set but empty counts as unset, since joining to an empty path would give a
// folder relative to the working directory.
fs::path Resources::DefaultDataDir() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        return fs::path(xdg) / "oru";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return fs::path(home) / ".local" / "share" / "oru";
    }
    return fs::current_path() / "oru-data";
}

// Reads the link Linux keeps to the running program, so the result doesn't depend on where the
// program was started. The working directory is used only if the link can't be read.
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
    // A folder that already exists is no error here, so the call can be repeated.
    fs::create_directories(_data, ec);
    if (ec) {
        return Error{"cannot create the data folder " + _data.string() + ": " + ec.message()};
    }
    return {};
}

std::optional<fs::path> Resources::Resolve(std::string_view resourcePath) const {
    return ResolveIn(_assets, resourcePath);
}

ErrorOr<std::string> Resources::ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return Error{"cannot open " + file.string()};
    }
    std::ostringstream out;
    // For an empty file this insertion sets the fail bit of `out`, which is not looked at: the
    // result is an empty string, not an error.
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
    // The false turns off exceptions: malformed text comes back as a discarded value, which
    // becomes an Error like the other failures.
    auto parsed = nlohmann::json::parse(text.value(), nullptr, false);
    if (parsed.is_discarded()) {
        return Error{"resource '" + std::string(resourcePath) + "' is not valid JSON"};
    }
    return parsed;
}

// Tries the built-in PNG reader first, so a picture it accepts needs neither the image library nor
// a surface conversion. Whatever it declines goes through SDL, and both ways end in the same
// tightly packed RGBA rows.
ErrorOr<Picture> Resources::DecodePicture(const std::string& bytes) {
    if (auto plain = ReadPlainPng(bytes)) {
        return std::move(*plain);
    }
    const auto& image = ImageLibrary();
    if (!image) {
        return Error{"cannot decode picture: " + image.error().message};
    }
    // SDL reads straight from `bytes` without copying, so the string must outlive the load below.
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (!rw) {
        return Error{SDL_GetError()};
    }
    // The 1 gives `rw` to the loader, which closes it whether or not the load succeeds; closing it
    // here as well would free it twice.
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> loaded(image->Load_RW(rw, 1),
                                                                    &SDL_FreeSurface);
    if (!loaded) {
        return Error{std::string("cannot decode picture: ") + SDL_GetError()};
    }
    // RGBA32 names the byte order in memory, R first on little- and big-endian machines alike,
    // which is the layout Picture promises.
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
    // Row by row, because a surface's pitch may be larger than width * 4; one copy of the whole
    // block would then shift each row after the first.
    for (int y = 0; y < rgba->h; ++y) {
        std::memcpy(
            picture.rgba.data() + static_cast<size_t>(y) * rgba->w * 4,
            static_cast<const uint8_t*>(rgba->pixels) + static_cast<size_t>(y) * rgba->pitch,
            static_cast<size_t>(rgba->w) * 4);
    }
    SDL_UnlockSurface(rgba.get());
    return picture;
}

ErrorOr<SharedPicture> Resources::SharedPictureAt(std::string_view resourcePath) const {
    auto file = Resolve(resourcePath);
    if (!file) {
        return Error{"no resource '" + std::string(resourcePath) + "'"};
    }
    return _pictures->At(*file, resourcePath);
}

ErrorOr<Picture> Resources::LoadPicture(std::string_view resourcePath) const {
    auto file = Resolve(resourcePath);
    if (!file) {
        return Error{"no resource '" + std::string(resourcePath) + "'"};
    }
    // Entries are never removed from a store, so the one seen here is still there for At, which
    // waits if its decode is running.
    if (_pictures->Holds(*file)) {
        auto shared = _pictures->At(*file, resourcePath);
        if (!shared) {
            return shared.error();
        }
        return Picture(*shared.value());
    }
    // Not kept: pictures read this way (film frames, one-off pages) are
    // owned by the caller.
    _pictures->decodes.fetch_add(1, std::memory_order_relaxed);
    auto bytes = ReadFile(*file);
    if (!bytes) {
        return bytes.error();
    }
    auto picture = DecodePicture(bytes.value());
    if (!picture) {
        return Error{"resource '" + std::string(resourcePath) + "': " + picture.error().message};
    }
    return picture;
}

void Resources::PreloadPictures(std::vector<std::string> resourcePaths) const {
    for (std::string& path : resourcePaths) {
        // One task per picture, so that free workers can share the list. The captures are copies
        // and hold no `this`, so the task may outlive the Resources object.
        Dispatcher::Instance().RunAsync(
            [store = _pictures, assets = _assets, path = std::move(path)] {
                // A missing picture is reported by whoever draws it.
                if (auto file = ResolveIn(assets, path)) {
                    (void)store->At(*file, path);
                }
            });
    }
}

namespace {

// The pictures a view template names, found from the packaged folder alone
// so that a worker can walk templates without the Resources object.
std::vector<std::string> PicturesNamedInAt(const fs::path& assets, std::string_view templatePath) {
    std::vector<std::string> pictures;
    std::vector<std::string> files;  // resolved, to name each picture once
    // Compared as written in the template; it stops templates that nest each other from recursing
    // for ever.
    std::vector<std::string> seenTemplates;
    // Asked about the resolved file, not the name in the template, which may leave the extension
    // out. The comparison is case-sensitive.
    auto isPicture = [](const fs::path& file) {
        const std::string ext = file.extension().string();
        return ext == ".png" || ext == ".jpg" || ext == ".jpeg";
    };
    // `visit` and `walk` call each other, so this one is declared first and assigned once `visit`
    // exists.
    std::function<void(const nlohmann::json&)> walk;
    std::function<void(std::string_view)> visit = [&](std::string_view path) {
        if (std::find(seenTemplates.begin(), seenTemplates.end(), path) != seenTemplates.end()) {
            return;
        }
        // Noted before the file is read: a template that nests itself finds its own name here and
        // stops.
        seenTemplates.emplace_back(path);
        auto file = ResolveIn(assets, path);
        if (!file) {
            return;
        }
        auto text = Resources::ReadFile(*file);
        if (!text) {
            return;
        }
        auto view = nlohmann::json::parse(text.value(), nullptr, false);
        if (!view.is_discarded()) {
            walk(view);
        }
    };
    walk = [&](const nlohmann::json& j) {
        if (j.is_object()) {
            for (auto it = j.begin(); it != j.end(); ++it) {
                // A nested template's path is followed, not looked up as a picture. A "template"
                // value that isn't a string is walked like any other.
                if (it.key() == "template" && it->is_string()) {
                    visit(it->get<std::string>());
                } else {
                    walk(it.value());
                }
            }
        } else if (j.is_array()) {
            for (const auto& v : j) {
                walk(v);
            }
        } else if (j.is_string()) {
            const std::string& text = j.get_ref<const std::string&>();
            // Any string in a template might name a picture, so those that are empty, very long or
            // start with '#' are dropped before they cost file lookups.
            if (text.empty() || text.size() > 256 || text.front() == '#') {
                return;
            }
            auto file = ResolveIn(assets, text);
            if (file && isPicture(*file) &&
                std::find(files.begin(), files.end(), file->string()) == files.end()) {
                // `files` tells duplicates apart by resolved file, while `pictures` keeps the
                // spelling met first: "a" and then "a.png" for the same file give just "a".
                files.push_back(file->string());
                pictures.push_back(text);
            }
        }
    };
    visit(templatePath);
    return pictures;
}

}  // namespace

std::vector<std::string> Resources::PicturesNamedIn(std::string_view templatePath) const {
    return PicturesNamedInAt(_assets, templatePath);
}

void Resources::PreloadPicturesNamedIn(std::vector<std::string> templatePaths,
                                       PictureFilter keep) const {
    if (templatePaths.empty()) {
        return;
    }
    // The templates are read on the worker too: a large one costs a parse
    // the frame should not pay.
    Dispatcher::Instance().RunAsync([store = _pictures, assets = _assets,
                                     templatePaths = std::move(templatePaths),
                                     keep = std::move(keep)] {
        for (const std::string& templatePath : templatePaths) {
            for (std::string& path : PicturesNamedInAt(assets, templatePath)) {
                // Called on a worker after this method may have returned, so whatever `keep`
                // captures must still be alive then and usable from that thread.
                if (keep && !keep(path)) {
                    continue;
                }
                Dispatcher::Instance().RunAsync([store, assets, path = std::move(path)] {
                    if (auto file = ResolveIn(assets, path)) {
                        (void)store->At(*file, path);
                    }
                });
            }
        }
    });
}

bool Resources::HoldsPicture(std::string_view resourcePath) const {
    auto file = Resolve(resourcePath);
    return file && _pictures->Holds(*file);
}

size_t Resources::PictureDecodeCount() const {
    // Relaxed is enough: the number is a tally, and no other data is read on the strength of it.
    return _pictures->decodes.load(std::memory_order_relaxed);
}

}  // namespace engine
