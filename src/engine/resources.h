#pragma once

#include <cstdint>
#include <filesystem>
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
    ErrorOr<Picture> LoadPicture(std::string_view resourcePath) const;

    static ErrorOr<std::string> ReadFile(const std::filesystem::path& file);
    static ErrorOr<Picture> DecodePicture(const std::string& bytes);

  private:
    Resources(std::filesystem::path assets, std::filesystem::path data);
    std::filesystem::path _assets;
    std::filesystem::path _data;
};

}  // namespace engine
