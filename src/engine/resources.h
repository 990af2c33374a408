#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/error.h"

namespace engine {

// Decoded pixels, 8-bit RGBA rows top first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// A decoded picture that drawing, hit tests and anyone else reading the same
// file share: a packaged file is decoded once and kept in this one form.
using SharedPicture = std::shared_ptr<const Picture>;

struct PictureStore;

// The read-only packaged folder and the writable data folder. Resource paths
// are relative to the packaged folder and may leave out the file extension
// ("Config/UIFormsConfigInfo" finds "Config/UIFormsConfigInfo.json").
class Resources {
  public:
    static Resources& Instance();
    static void Configure(std::filesystem::path assetsDir, std::filesystem::path dataDir);
    static void ResetForTests();

    // "$XDG_DATA_HOME/oru", else "$HOME/.local/share/oru".
    static std::filesystem::path DefaultDataDir();
    // "assets" beside the running executable.
    static std::filesystem::path DefaultAssetsDir();

    const std::filesystem::path& AssetsDir() const { return _assets; }
    const std::filesystem::path& DataDir() const { return _data; }
    // Creates the data folder when missing.
    ErrorOr<void> EnsureDataDir() const;

    // The file a resource path names, when it exists inside the packaged folder.
    std::optional<std::filesystem::path> Resolve(std::string_view resourcePath) const;

    ErrorOr<std::string> LoadText(std::string_view resourcePath) const;
    ErrorOr<nlohmann::json> LoadJson(std::string_view resourcePath) const;
    // A copy of the shared picture, for callers that keep or change pixels.
    ErrorOr<Picture> LoadPicture(std::string_view resourcePath) const;
    // The file's decoded picture, decoded on first use (or joined when a
    // worker is decoding it now) and kept until the packaged folder changes.
    ErrorOr<SharedPicture> SharedPictureAt(std::string_view resourcePath) const;
    // Decodes on the dispatcher's workers the pictures not decoded yet, so
    // that the frame which first draws them only uploads them.
    void PreloadPictures(std::vector<std::string> resourcePaths) const;
    // The packaged pictures a view template names, in its own properties and
    // in the templates it nests ("template": "Models/Oru"), each once.
    std::vector<std::string> PicturesNamedIn(std::string_view templatePath) const;
    // Reads the templates and decodes the pictures they name, all on the
    // dispatcher's workers, so that a scene or page about to open finds
    // them decoded (PicturesNamedIn then PreloadPictures, off the frame).
    // `keep`, when given, is asked on a worker for each picture found and
    // leaves out those a view replaces as it starts.
    using PictureFilter = std::function<bool(std::string_view resourcePath)>;
    void PreloadPicturesNamedIn(std::vector<std::string> templatePaths,
                                PictureFilter keep = {}) const;
    // Packaged pictures decoded so far (each file once).
    size_t PictureDecodeCount() const;
    // Whether the file's picture is decoded or being decoded.
    bool HoldsPicture(std::string_view resourcePath) const;

    static ErrorOr<std::string> ReadFile(const std::filesystem::path& file);
    static ErrorOr<Picture> DecodePicture(const std::string& bytes);

  private:
    Resources(std::filesystem::path assets, std::filesystem::path data);
    std::filesystem::path _assets;
    std::filesystem::path _data;
    // Shared with preloading workers, which may outlive a reconfiguration.
    std::shared_ptr<PictureStore> _pictures;
};

}  // namespace engine
