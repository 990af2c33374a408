#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "engine/error.h"

namespace oru {

// Fetches the story package of the levels after the tour from the download
// host and unpacks it into the data folder, where the story files of those
// levels are looked for. Started once per launch; the package and what it
// unpacked stay between launches, so the stories play offline.
class StoryDownloader {
  public:
    static constexpr const char* URL_PATH = "/story/story_v2.zip";

    static StoryDownloader& get();
    // Forgets a running download and an unpack in flight (tests).
    static void ResetForTests();

    // The download host (a deployment setting) + URL_PATH.
    static std::string URL();
    // The data folder + "/story/story_v2.zip".
    static std::string ZIP_FILE_PATH();
    // The data folder + "/story".
    static std::string STORY_FILE_PATH();
    // What the package held (entry names, lengths, checksums) when the
    // story folder was last wholly unpacked from it; beside the folder, in
    // the data folder.
    static std::string UNPACKED_MARKER_PATH();

    // Begins a download; false when one is already running.
    bool start();
    // The download's result: on success the package is unpacked, on a
    // worker thread, so a large package never holds up a frame; not again
    // when the folder holds, whole, what this package holds.
    void ActionResult(bool success, const std::string& result);

    // Unpacks the package into the story folder, creating it when missing;
    // existing files of the same names are replaced, all or nothing. Safe
    // from any thread: unpacks into the folder take turns.
    static engine::ErrorOr<void> UnZipAction();
    // Whether every entry of the package is a file of the story folder. A
    // folder with no files at all (nothing was ever downloaded) counts as
    // unpacked, so there is nothing to do; an unreadable package does not.
    static bool IsConfigAlreadyUnZip();

    bool IsDownloading() const { return _isDownloading; }
    // True while the unpack after a download runs.
    bool IsUnpacking() const;

  private:
    StoryDownloader() = default;

    bool _isDownloading = false;
    // Shared with the worker that unpacks; set back when it ends.
    std::shared_ptr<std::atomic<bool>> _unpacking;
};

}  // namespace oru
