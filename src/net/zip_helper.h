#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace oru {

// What one archive may ask of the disk. Downloaded packs come from a host we
// do not control, so a pack that claims (or inflates to) more than this is
// refused before it fills the data folder.
struct UnzipLimits {
    uint64_t maxEntries = 10'000;
    uint64_t maxEntryBytes = 256ull << 20;
    uint64_t maxTotalBytes = 1ull << 30;
};

// Unpacks downloaded zip packs (the story package and the extra packs).
class ZipHelper {
  public:
    virtual ~ZipHelper() = default;

    // Unpacks every entry into `descDir` (created when missing), replacing
    // files of the same names; the folder's other files stay. All or
    // nothing: a refused, failed or interrupted unpack leaves the folder as
    // it was.
    virtual engine::ErrorOr<void> UnZip(const std::string& zipPath, const std::string& descDir) = 0;
    // The file names (without folders) of the archive's entries, in archive
    // order; folder entries have none and are left out.
    virtual engine::ErrorOr<std::vector<std::string>> GetZipAllEntryNames(
        const std::string& zipPath) = 0;

    // A new unpacker of the phone shell's file utility (AndroidZipHelper).
    static std::unique_ptr<ZipHelper> Get();
};

// Unpacks through the shell's file utility class, by its static methods
// "unZipFiles"(zipPath, descDir) -> bool and "getZipEntries"(zipPath) ->
// an array of texts (null when the archive cannot be read). The shell only
// answers yes or no, so a refusal's reason is in the shell's log.
class AndroidZipHelper final : public ZipHelper {
  public:
    static constexpr const char* kClassName = "com.qxqx.common.utils.FileUtils";

    // Defines the desktop side of the class when nothing has (see
    // RegisterDesktopFileUtils).
    AndroidZipHelper();

    engine::ErrorOr<void> UnZip(const std::string& zipPath, const std::string& descDir) override;
    engine::ErrorOr<std::vector<std::string>> GetZipAllEntryNames(
        const std::string& zipPath) override;
};

// Defines, in the engine bridge, the desktop side of the shell's file
// utility: DefaultZipHelper does the work, with its limits, and its
// refusals go to the log. The entry names come back as an object of the
// class kTextArrayClass with "length"() and "get"(index). Call again after
// Bridge::ResetForTests, or let the next AndroidZipHelper do it.
void RegisterDesktopFileUtils();
inline constexpr const char* kTextArrayClass = "java.lang.String[]";

// Unpacks with libzip, in the safe form: an entry that could land outside
// the folder (absolute, "..", a drive letter, a backslash, a link or another
// special file), two entries of one name, and archives beyond the limits are
// refused, each with a warning in the log. Entries are written to a folder
// beside the target, made from hard links to the target's files plus the
// new entries, which then takes the target's place in one rename.
class DefaultZipHelper final : public ZipHelper {
  public:
    explicit DefaultZipHelper(UnzipLimits limits = {});

    engine::ErrorOr<void> UnZip(const std::string& zipPath, const std::string& descDir) override;
    engine::ErrorOr<std::vector<std::string>> GetZipAllEntryNames(
        const std::string& zipPath) override;

    struct EntryStat {
        std::string name;   // as stored, folders included
        uint64_t size = 0;  // unpacked
        uint32_t crc = 0;
    };
    // What the archive's directory says of each entry, in archive order,
    // without reading the data: two archives of the same content give the
    // same list. Refused like an unpack when the archive announces more
    // entries than the limit.
    engine::ErrorOr<std::vector<EntryStat>> GetZipEntryStats(const std::string& zipPath);

    // Where an unpack into `descDir` stages its files, and where the
    // replaced folder waits to be removed. A killed unpack leaves them
    // behind; the next unpack into the same folder clears them.
    static std::string StagingDir(const std::string& descDir);
    static std::string RetiredDir(const std::string& descDir);

  private:
    UnzipLimits _limits;
};

// Why an entry name may not be unpacked, or nothing when it is safe.
std::optional<std::string> UnsafeEntryName(std::string_view name);

}  // namespace oru
