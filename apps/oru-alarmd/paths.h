#pragma once

#include <filesystem>
#include <optional>

#include "engine/error.h"

namespace alarmd {

// The folder of the socket and the lock: `override` when given, else
// $XDG_RUNTIME_DIR/oru-alarmd, else /tmp/oru-alarmd-<uid>.
std::filesystem::path RuntimeFolder(const std::optional<std::filesystem::path>& override);

// $XDG_DATA_HOME/oru-alarmd, else ~/.local/share/oru-alarmd; `override` when
// given. Empty when neither gives an absolute folder.
std::filesystem::path DataFolder(const std::optional<std::filesystem::path>& override);

// Creates `folder` (mode 0700) when it is missing. An existing one must be a
// real folder of this user that nobody else may enter: a folder in /tmp of
// another owner, or one opened to others, could let them read or replace
// the socket.
engine::ErrorOr<void> EnsurePrivateFolder(const std::filesystem::path& folder);

inline std::filesystem::path SocketPath(const std::filesystem::path& runtime) {
    return runtime / "socket";
}
inline std::filesystem::path LockPath(const std::filesystem::path& runtime) {
    return runtime / "lock";
}

}  // namespace alarmd
