/*
 * Unpacks zip archives through libzip so that the target folder changes as a whole or not at all.
 * An unpack first clears what a killed run left, then judges the announced entry count and every
 * entry's name, type and size before writing. It next mirrors the target into a staging folder by
 * hard links, writes the entries there and swaps the two folders. The mirror shares its files with
 * the live folder, so an entry has to replace a name and not write into the file behind it. The
 * two listing calls use the same count check and opening, and write nothing.
 */
#include "net/zip_helper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/file_descriptor.h"
#include "platform/klog.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

constexpr KLog::Tag kTag{"ZipHelper"};

struct ZipCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ZipCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

using Fd = engine::FileDescriptor;

// Logs the refusal and hands back an error for the caller to return. The error is built from the
// text alone, so an errno or libzip code found further down does not travel with it.
engine::Error Refuse(const std::string& zipPath, const std::string& reason) {
    KLog::Warning(kTag, "Zip --- refused {0}: {1}", zipPath, reason);
    return engine::Error{reason};
}

// Joins bytes stored lowest first, starting from the last: 50 4b 05 06 becomes 0x06054b50. The
// caller vouches that `count` bytes are there; beyond eight the value would lose its upper bytes.
uint64_t ReadLittle(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The entry count the archive's end record announces, read before libzip
// parses the central directory: a directory of a million entries costs
// seconds and hundreds of megabytes to load. Nothing when the record is not
// found; opening the archive then says what is wrong.
std::optional<uint64_t> AnnouncedEntryCount(const std::string& zipPath) {
    std::ifstream in(zipPath, std::ios::binary | std::ios::ate);
    if (!in) {
        return std::nullopt;
    }
    const auto size = static_cast<uint64_t>(in.tellg());
    constexpr uint64_t kEndRecord = 22;
    constexpr uint64_t kMaxComment = 0xFFFF;
    if (size < kEndRecord) {
        return std::nullopt;
    }
    // At most 22 + 65535 + 20 = 65577 bytes: the end record, the longest comment after it, and the
    // 64-bit locator that stands just before it.
    const uint64_t tailSize = std::min<uint64_t>(size, kEndRecord + kMaxComment + 20);
    std::string tail(tailSize, '\0');
    in.seekg(static_cast<std::streamoff>(size - tailSize));
    in.read(tail.data(), static_cast<std::streamsize>(tailSize));
    if (!in) {
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
    // Searches backwards from the last place where a whole record fits. The condition lowers `at`
    // before the body runs: with a 22-byte tail it starts at 1, the body tries 0, and the loop
    // ends.
    for (uint64_t at = tailSize - kEndRecord + 1; at-- > 0;) {
        if (ReadLittle(bytes + at, 4) != 0x06054b50) {
            continue;
        }
        uint64_t count = ReadLittle(bytes + at + 10, 2);
        // 0xFFFF sends the search to the 64-bit record only if a locator stands in the 20 bytes
        // before this one; without it the count is a plain 65535.
        if (count != 0xFFFF || at < 20 || ReadLittle(bytes + at - 20, 4) != 0x07064b50) {
            return count;
        }
        // The real count is in the 64-bit end record the locator points to.
        const uint64_t zip64At = ReadLittle(bytes + at - 20 + 8, 8);
        std::array<unsigned char, 40> record{};
        in.seekg(static_cast<std::streamoff>(zip64At));
        in.read(reinterpret_cast<char*>(record.data()), record.size());
        if (!in || ReadLittle(record.data(), 4) != 0x06064b50) {
            return std::nullopt;
        }
        return ReadLittle(record.data() + 32, 8);
    }
    return std::nullopt;
}

engine::ErrorOr<Archive> OpenArchive(const std::string& zipPath) {
    int error = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        zip_error_t detail;
        zip_error_init_with_code(&detail, error);
        std::string text = "not a readable zip (" + std::string(zip_error_strerror(&detail)) + ")";
        zip_error_fini(&detail);
        return engine::Error{error, text};
    }
    return Archive(archive);
}

// A link, a device or a pipe, judged by the Unix mode that archivers keep in
// the upper half of the external attributes.
bool IsSpecialFile(zip_t* archive, zip_uint64_t index, bool* link) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX) {
        return false;
    }
    // For attributes 0xA1FF0000 the shift gives 0xA1FF and the mask 0xA000, which is S_IFLNK.
    const mode_t type = (attributes >> 16) & S_IFMT;
    *link = type == S_IFLNK;
    // A type of 0 means that no file type was stored, which is not held against the entry.
    return type != 0 && type != S_IFREG && type != S_IFDIR;
}

// One judged entry, passed from CheckEntries to WriteEntry. The index belongs to the open archive,
// so the archive has to stay open until the entry is written.
struct Entry {
    zip_uint64_t index = 0;
    std::string name;  // without a folder entry's closing "/"
    bool folder = false;
    uint64_t size = 0;
};

// Every entry judged before a byte is written, so that a refused archive
// leaves nothing anywhere.
engine::ErrorOr<std::vector<Entry>> CheckEntries(zip_t* archive, const UnzipLimits& limits) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || static_cast<uint64_t>(count) > limits.maxEntries) {
        return engine::Error{"too many entries (" + std::to_string(count) + ", at most " +
                             std::to_string(limits.maxEntries) + ")"};
    }
    std::vector<Entry> entries;
    std::set<std::string> seen;
    uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* raw = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (!raw) {
            return engine::Error{"entry " + std::to_string(i) + " has no readable name"};
        }
        Entry entry{i, raw, false, 0};
        // Comes before the look at the last character below, since it turns away empty names.
        if (auto unsafe = UnsafeEntryName(entry.name)) {
            return engine::Error{"unsafe entry name \"" + entry.name + "\": " + *unsafe};
        }
        bool link = false;
        if (IsSpecialFile(archive, i, &link)) {
            return engine::Error{(link ? "link entry \"" : "special file entry \"") + entry.name +
                                 "\""};
        }
        if (entry.name.back() == '/') {
            entry.folder = true;
            entry.name.pop_back();
        }
        // The closing "/" is already gone, so a folder "a/" and a file "a" count as the same name.
        if (!seen.insert(entry.name).second) {
            return engine::Error{"duplicate entry \"" + entry.name + "\""};
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, i, ZIP_FL_ENC_RAW, &stat) != 0 ||
            !(stat.valid & ZIP_STAT_SIZE)) {
            return engine::Error{"entry \"" + entry.name + "\" has no size"};
        }
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
            return engine::Error{"encrypted entry \"" + entry.name + "\""};
        }
        entry.size = stat.size;
        if (entry.folder && entry.size != 0) {
            return engine::Error{"folder entry \"" + entry.name + "\" holds data"};
        }
        // `total` never exceeds maxTotalBytes, so the subtraction cannot wrap, while adding a huge
        // declared size first could. With a limit of 1000 and 900 used, 100 more bytes pass and
        // 101 do not.
        if (entry.size > limits.maxEntryBytes || entry.size > limits.maxTotalBytes - total) {
            return engine::Error{"declared size of \"" + entry.name + "\" (" +
                                 std::to_string(entry.size) + " bytes) is beyond the limit"};
        }
        total += entry.size;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Makes `relative`'s folders under `root`, refusing to pass through anything
// that is not a folder of our own: a link left in the target would lead a
// write out of it.
engine::ErrorOr<void> MakeFolders(const fs::path& root, const fs::path& relative) {
    // Goes down part by part: for "a/b" it checks root/a, then root/a/b. An empty path, as a
    // top-level file's parent gives, runs no step and succeeds. symlink_status looks at a link
    // itself and not at where it leads.
    fs::path at = root;
    for (const fs::path& part : relative) {
        at /= part;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(at, error);
        if (status.type() == fs::file_type::not_found) {
            if (!fs::create_directory(at, error) && error) {
                return engine::Error{error.value(), "cannot make " + at.string()};
            }
        } else if (status.type() != fs::file_type::directory) {
            return engine::Error{"\"" + relative.string() + "\" passes through a file or link"};
        }
    }
    return {};
}

// The staging folder starts as the target's current content, each file a
// hard link (no bytes copied), so that the rename at the end swaps in the
// old files plus the new ones.
engine::ErrorOr<void> MirrorInto(const fs::path& target, const fs::path& staging) {
    std::error_code error;
    fs::create_directory(staging, error);
    if (error) {
        return engine::Error{error.value(), "cannot make " + staging.string()};
    }
    if (!fs::is_directory(target)) {
        return {};
    }
    // A folder comes before its content, so the parent in staging exists by the time a file needs
    // it. A failed increment also ends the loop, and the check after it tells that from a normal
    // end.
    for (auto it = fs::recursive_directory_iterator(target, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // Lexically: resolving would follow a link out of the folder.
        const fs::path to = staging / it->path().lexically_relative(target);
        const fs::file_type type = it->symlink_status().type();
        if (type == fs::file_type::directory) {
            fs::create_directory(to, error);
        } else if (type == fs::file_type::symlink) {
            fs::copy_symlink(it->path(), to, error);
        } else if (type == fs::file_type::regular) {
            fs::create_hard_link(it->path(), to, error);
            if (error) {
                error.clear();
                fs::copy_file(it->path(), to, error);
            }
        }
        if (error) {
            return engine::Error{error.value(), "cannot take over " + it->path().string() + " (" +
                                                    error.message() + ")"};
        }
    }
    if (error) {
        return engine::Error{error.value(), "cannot list " + target.string()};
    }
    return {};
}

// fsync also works on a folder opened for reading, where it flushes the names the folder holds.
// False covers a path that cannot be opened as well as a failed flush.
bool SyncPath(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// Writes one checked entry into staging. `total` is the sum of the file entries finished before
// this one and grows only on success; after an error the caller throws the whole staging folder
// away, so a half-written file needs no cleanup here.
engine::ErrorOr<void> WriteEntry(zip_t* archive, const Entry& entry, const fs::path& staging,
                                 const UnzipLimits& limits, uint64_t* total) {
    const fs::path relative(entry.name);
    if (entry.folder) {
        return MakeFolders(staging, relative);
    }
    TRY(MakeFolders(staging, relative.parent_path()));
    const fs::path path = staging / relative;
    std::error_code error;
    const fs::file_type existing = fs::symlink_status(path, error).type();
    if (existing == fs::file_type::directory) {
        return engine::Error{"\"" + entry.name + "\" would replace a folder"};
    }
    // What is there is a hard link to the live file: writing into it would
    // change the target in place, so the old name goes first.
    if (existing != fs::file_type::not_found && ::unlink(path.c_str()) != 0) {
        return engine::Error{errno, "cannot replace " + path.string()};
    }
    std::unique_ptr<zip_file_t, EntryCloser> in(zip_fopen_index(archive, entry.index, 0));
    if (!in) {
        return engine::Error{"cannot read \"" + entry.name + "\" (" + zip_strerror(archive) + ")"};
    }
    // O_EXCL insists on a new file: should the name still exist, the open fails and does not touch
    // the file or link behind it.
    Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.get() < 0) {
        return engine::Error{errno, "cannot write " + path.string()};
    }
    std::array<char, 64 * 1024> buffer;
    uint64_t written = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            return engine::Error{"\"" + entry.name + "\" is damaged or truncated (" +
                                 zip_file_strerror(in.get()) + ")"};
        }
        if (got == 0) {
            break;
        }
        // Added up before the block is written, so that no byte beyond the limits reaches the
        // disk.
        written += static_cast<uint64_t>(got);
        // The declared size is only a claim: the bytes that come out count.
        if (written > entry.size || written > limits.maxEntryBytes ||
            *total + written > limits.maxTotalBytes) {
            return engine::Error{"\"" + entry.name +
                                 "\" inflates beyond its declared size or the limit"};
        }
        for (zip_int64_t at = 0; at < got;) {
            const ssize_t put =
                ::write(out.get(), buffer.data() + at, static_cast<size_t>(got - at));
            if (put < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return engine::Error{errno, "cannot write " + path.string()};
            }
            at += put;
        }
    }
    if (written != entry.size) {
        return engine::Error{"\"" + entry.name + "\" ends short of its declared size"};
    }
    // Whole on the disk before the swap makes it visible, should the machine
    // itself go down.
    if (::fsync(out.get()) != 0 || !out.Close()) {
        return engine::Error{errno, "cannot write " + path.string()};
    }
    *total += written;
    return {};
}

// Puts the staged folder in the target's place. Exchanging the two is one
// step; where the file system cannot exchange, the old folder is moved aside
// first, and a kill between the two renames is undone by ClearLeftovers.
engine::ErrorOr<void> SwapIn(const fs::path& staging, const fs::path& target,
                             const fs::path& retired) {
    std::error_code error;
    if (!fs::exists(fs::symlink_status(target, error))) {
        if (::rename(staging.c_str(), target.c_str()) != 0) {
            return engine::Error{errno, "cannot move the unpacked files into " + target.string()};
        }
        return {};
    }
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        // After the exchange the staging path names the old folder. Removing it leaves shared
        // files alone, as their data lives on under the new folder's names. A failure here is
        // ignored, since the swap is done and the next unpack clears the rest.
        fs::remove_all(staging, error);
        return {};
    }
    // These codes are taken to mean that the exchange is not supported here; any other is a real
    // failure and must not lead to the fallback.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return engine::Error{errno, "cannot move the unpacked files into " + target.string()};
    }
    if (::rename(target.c_str(), retired.c_str()) != 0) {
        return engine::Error{errno, "cannot move " + target.string() + " aside"};
    }
    if (::rename(staging.c_str(), target.c_str()) != 0) {
        // Kept because the rename that puts the old folder back can overwrite errno.
        const int cause = errno;
        ::rename(retired.c_str(), target.c_str());
        return engine::Error{cause, "cannot move the unpacked files into " + target.string()};
    }
    fs::remove_all(retired, error);
    return {};
}

// What a killed unpack left: a staging folder (never in use) and, when the
// kill fell between the two renames of the fallback swap, the old folder
// moved aside with no target in its place, which goes back.
void ClearLeftovers(const fs::path& target, const fs::path& staging, const fs::path& retired) {
    std::error_code error;
    // The old folder goes back before anything is removed: with no target present it is the only
    // copy. If a target exists, the retired folder is not needed and can go.
    if (!fs::exists(fs::symlink_status(target, error)) &&
        fs::is_directory(fs::symlink_status(retired, error))) {
        ::rename(retired.c_str(), target.c_str());
    }
    fs::remove_all(staging, error);
    fs::remove_all(retired, error);
}

// Normalises by text alone, without asking the disk: "data/./story/" becomes "data/story". A root
// such as "/" still has no file name, which UnZip refuses.
fs::path TargetOf(const std::string& descDir) {
    fs::path target = fs::path(descDir).lexically_normal();
    // "story/" names the folder "story".
    if (!target.has_filename() && target.has_parent_path() && target != target.root_path()) {
        target = target.parent_path();
    }
    return target;
}

// "data/story" with ".unzip-new" gives "data/.story.unzip-new". Sharing the parent folder matters:
// renames and hard links do not work across file systems.
fs::path Beside(const std::string& descDir, const char* suffix) {
    const fs::path target = TargetOf(descDir);
    return target.parent_path() / ("." + target.filename().string() + suffix);
}

}  // namespace

std::optional<std::string> UnsafeEntryName(std::string_view name) {
    if (name.empty()) {
        return "empty";
    }
    if (name.find('\0') != std::string_view::npos) {
        return "holds a NUL";
    }
    // Only "/" splits the name below, so "..\x" would pass as one part, although some systems read
    // the backslash as a separator.
    if (name.find('\\') != std::string_view::npos) {
        return "holds a backslash";
    }
    if (name.front() == '/') {
        return "absolute";
    }
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return "starts with a drive letter";
    }
    // Split on "/"; a folder entry's one closing "/" leaves an empty last part.
    std::string_view rest = name;
    // Neither an empty name nor "/" gets here, so `rest` keeps at least one character. Of "a//"
    // one slash goes and the empty part left over is refused.
    if (rest.back() == '/') {
        rest.remove_suffix(1);
    }
    for (;;) {
        const size_t slash = rest.find('/');
        // Whole parts are compared: "..a" passes, "a/../b" does not. Without a further slash
        // substr takes all that is left.
        const std::string_view part = rest.substr(0, slash);
        if (part == "..") {
            return "climbs out with \"..\"";
        }
        // "a//b" and "./a" would be a second spelling of one path, which the
        // duplicate check could not see.
        if (part.empty() || part == ".") {
            return "has an empty or \".\" part";
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    return std::nullopt;
}

std::unique_ptr<ZipHelper> ZipHelper::Get() {
    return std::make_unique<AndroidZipHelper>();
}

DefaultZipHelper::DefaultZipHelper(UnzipLimits limits) : _limits(limits) {}

std::string DefaultZipHelper::StagingDir(const std::string& descDir) {
    return Beside(descDir, ".unzip-new").string();
}

std::string DefaultZipHelper::RetiredDir(const std::string& descDir) {
    return Beside(descDir, ".unzip-old").string();
}

engine::ErrorOr<void> DefaultZipHelper::UnZip(const std::string& zipPath,
                                              const std::string& descDir) {
    const fs::path target = TargetOf(descDir);
    if (target.empty() || !target.has_filename()) {
        return Refuse(zipPath, "no folder to unpack into");
    }
    const fs::path staging = StagingDir(descDir);
    const fs::path retired = RetiredDir(descDir);
    // Runs before the archive is judged, so an old folder left aside returns to its place even if
    // this archive is then refused.
    ClearLeftovers(target, staging, retired);

    // A first look at the claim alone. If no count is found the opening decides, and CheckEntries
    // holds libzip's own count against the same limit.
    if (auto announced = AnnouncedEntryCount(zipPath);
        announced && *announced > _limits.maxEntries) {
        return Refuse(zipPath, "too many entries (" + std::to_string(*announced) + ", at most " +
                                   std::to_string(_limits.maxEntries) + ")");
    }
    auto archive = OpenArchive(zipPath);
    if (!archive) {
        return Refuse(zipPath, archive.error().message);
    }
    auto entries = CheckEntries(archive->get(), _limits);
    if (!entries) {
        return Refuse(zipPath, entries.error().message);
    }

    std::error_code error;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), error);
    }
    // Wrapped in a lambda so that a TRY inside leaves only this part, and every failure in it
    // passes the single cleanup below.
    auto unpacked = [&]() -> engine::ErrorOr<void> {
        TRY(MirrorInto(target, staging));
        uint64_t total = 0;
        for (const Entry& entry : entries.value()) {
            TRY(WriteEntry(archive->get(), entry, staging, _limits, &total));
        }
        if (!SyncPath(staging)) {
            return engine::Error{errno, "cannot write " + staging.string()};
        }
        TRY(SwapIn(staging, target, retired));
        if (target.has_parent_path()) {
            // Flushes the swapped names. The result is not used, as the new folder is already in
            // place.
            SyncPath(target.parent_path());
        }
        return {};
    }();
    if (!unpacked) {
        fs::remove_all(staging, error);
        return Refuse(zipPath, unpacked.error().message);
    }
    return {};
}

engine::ErrorOr<std::vector<std::string>> DefaultZipHelper::GetZipAllEntryNames(
    const std::string& zipPath) {
    if (auto announced = AnnouncedEntryCount(zipPath);
        announced && *announced > _limits.maxEntries) {
        return Refuse(zipPath, "too many entries (" + std::to_string(*announced) + ")");
    }
    auto archive = TRY(OpenArchive(zipPath));
    std::vector<std::string> names;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    // A negative count is raised to 0, as the cast would turn it into a huge number.
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(std::max<zip_int64_t>(count, 0)); ++i) {
        const char* raw = zip_get_name(archive.get(), i, ZIP_FL_ENC_RAW);
        if (!raw) {
            continue;
        }
        const std::string_view name(raw);
        const size_t slash = name.rfind('/');
        // Skips folder entries. For an empty name both sides are npos, so it is skipped too. Of
        // "a/b.txt" the part "b.txt" is kept.
        if (slash == name.size() - 1) {
            continue;
        }
        names.emplace_back(slash == std::string_view::npos ? name : name.substr(slash + 1));
    }
    return names;
}

engine::ErrorOr<std::vector<DefaultZipHelper::EntryStat>> DefaultZipHelper::GetZipEntryStats(
    const std::string& zipPath) {
    if (auto announced = AnnouncedEntryCount(zipPath);
        announced && *announced > _limits.maxEntries) {
        return Refuse(zipPath, "too many entries (" + std::to_string(*announced) + ")");
    }
    auto archive = TRY(OpenArchive(zipPath));
    std::vector<EntryStat> stats;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(std::max<zip_int64_t>(count, 0)); ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry whose record cannot be read is left out, so the list can be shorter than the
        // count.
        if (zip_stat_index(archive.get(), i, ZIP_FL_ENC_RAW, &st) == 0 && st.name != nullptr) {
            stats.push_back({st.name, st.size, st.crc});
        }
    }
    return stats;
}

}  // namespace oru
