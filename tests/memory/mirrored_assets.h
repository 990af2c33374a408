#pragma once

#include <filesystem>
#include <vector>

// The packaged assets seen through a folder of links, but for the files in
// `replaced` (paths below the assets), which the test writes itself: the
// folders on the way to them are made, everything else is a link.
inline void MirrorPackagedAssets(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const std::vector<std::filesystem::path>& replaced = {}) {
    std::filesystem::create_directories(to);
    for (const auto& entry : std::filesystem::directory_iterator(from)) {
        const auto name = entry.path().filename();
        std::vector<std::filesystem::path> inside;
        bool isReplaced = false;
        for (const auto& path : replaced) {
            if (*path.begin() != name) {
                continue;
            }
            const auto rest = path.lexically_relative(name);
            if (rest == ".") {
                isReplaced = true;
            } else {
                inside.push_back(rest);
            }
        }
        if (isReplaced) {
            continue;
        }
        if (!inside.empty()) {
            MirrorPackagedAssets(entry.path(), to / name, inside);
            continue;
        }
        std::filesystem::create_symlink(entry.path(), to / name);
    }
}
