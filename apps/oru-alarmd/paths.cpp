/*
 * Chooses the daemon's folders and vets the private one. Both choosers try an explicit override,
 * then the environment, and touch nothing on disk; only EnsurePrivateFolder creates or inspects a
 * folder.
 */
#include "paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace alarmd {

namespace {

// Unset, empty and relative values all count as absent, so a folder never depends on the current
// directory.
std::optional<std::filesystem::path> AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path RuntimeFolder(const std::optional<std::filesystem::path>& override) {
    if (override) {
        return *override;
    }
    if (auto runtime = AbsoluteEnv("XDG_RUNTIME_DIR")) {
        return *runtime / "oru-alarmd";
    }
    return "/tmp/oru-alarmd-" + std::to_string(getuid());
}

std::filesystem::path DataFolder(const std::optional<std::filesystem::path>& override) {
    if (override) {
        return *override;
    }
    if (auto data = AbsoluteEnv("XDG_DATA_HOME")) {
        return *data / "oru-alarmd";
    }
    if (auto home = AbsoluteEnv("HOME")) {
        return *home / ".local" / "share" / "oru-alarmd";
    }
    // No fallback in /tmp here, unlike the runtime folder: the caller must check for an empty
    // path.
    return {};
}

engine::ErrorOr<void> EnsurePrivateFolder(const std::filesystem::path& folder) {
    // Creates one level only, so the parent must exist. EEXIST passes on to the checks below,
    // which apply to new and old folders alike.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return engine::Error{errno,
                             "cannot create " + folder.string() + ": " + std::strerror(errno)};
    }
    struct stat info {};
    // lstat looks at a link itself rather than its target, so a link to a folder fails the S_ISDIR
    // test.
    if (::lstat(folder.c_str(), &info) != 0) {
        return engine::Error{errno,
                             "cannot inspect " + folder.string() + ": " + std::strerror(errno)};
    }
    if (!S_ISDIR(info.st_mode)) {
        return engine::Error{folder.string() + " is not a folder (a link or a file); refused"};
    }
    if (info.st_uid != getuid()) {
        return engine::Error{folder.string() + " belongs to user " + std::to_string(info.st_uid) +
                             ", not to this user; refused"};
    }
    // Any group or other bit refuses the folder: 0755 & 077 leaves 055, while 0700 leaves 0.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return engine::Error{folder.string() + " has mode " + mode +
                             ", open to other users (0700 expected); refused"};
    }
    return {};
}

}  // namespace alarmd
