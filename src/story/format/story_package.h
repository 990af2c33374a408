#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"

struct zip;

namespace oru {

// A story package: a zip archive holding "story.json" and the voice clips
// that the lines name. Kept open while its story plays, for the clips.
class StoryPackage {
  public:
    static constexpr const char* JSON_FILE = "story.json";
    // No entry of a story or voice clip comes near this; a damaged or
    // hostile package claiming more must not exhaust memory.
    static constexpr uint64_t kMaxEntryBytes = 64ull << 20;

    // Fails with the zip library's error code when the file is no zip.
    static engine::ErrorOr<StoryPackage> Open(const std::string& path);

    StoryPackage(StoryPackage&&) noexcept;
    StoryPackage& operator=(StoryPackage&&) noexcept;
    ~StoryPackage();

    // The bytes of one entry; fails for an entry that is absent, too large
    // or unreadable.
    engine::ErrorOr<std::string> Read(const std::string& name) const;
    std::vector<std::string> EntryNames() const;

  private:
    struct Closer {
        void operator()(zip* archive) const;
    };
    explicit StoryPackage(std::unique_ptr<zip, Closer> archive);
    std::unique_ptr<zip, Closer> _archive;
};

// The "story.json" of a package, or the file itself when it is not a zip
// (authors check plain documents). `entries`, when given, gets the names in
// the package (left empty for a plain file).
engine::ErrorOr<std::string> ReadStoryText(const std::string& path,
                                           std::optional<std::vector<std::string>>* entries);

}  // namespace oru
