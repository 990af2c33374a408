#include "story/story_downloader.h"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "engine/dispatcher.h"
#include "engine/resources.h"
#include "net/net_manager.h"
#include "net/zip_helper.h"
#include "platform/deployment.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"StoryDownloader"};

// The unpacker stages in fixed folders beside the target, so two unpacks
// into one folder (after a download, and in a loader that found a story
// missing) must not overlap.
std::mutex& UnzipTurn() {
    static std::mutex turn;
    return turn;
}

// What the package holds, entry by entry (name, length, checksum), read
// from its directory: the same content gives the same text whatever file
// it came in, so a copied data folder is not unpacked again, and a package
// fetched but never unpacked (a launch ended first) differs from the last
// one that was. Empty when the package does not open.
std::string PackageIdentity(const std::string& zip) {
    auto stats = DefaultZipHelper().GetZipEntryStats(zip);
    if (!stats) {
        return {};
    }
    std::string identity;
    for (const auto& entry : stats.value()) {
        if (entry.name.find_first_of(" \n") != std::string::npos) {
            return {};  // not one the unpack would take either
        }
        identity +=
            entry.name + " " + std::to_string(entry.size) + " " + std::to_string(entry.crc) + "\n";
    }
    return identity;
}

// Whether every entry the identity names is a file of its length in the
// story folder (a damaged or cut file is unpacked again).
bool FilesMatch(const std::string& folder, const std::string& identity) {
    std::istringstream lines(identity);
    std::string name;
    uint64_t size = 0;
    uint32_t crc = 0;
    while (lines >> name >> size >> crc) {
        std::error_code ec;
        const auto path = std::filesystem::path(folder) / name;
        if (!std::filesystem::is_regular_file(path, ec) ||
            std::filesystem::file_size(path, ec) != size || ec) {
            return false;
        }
    }
    return true;
}

std::string ReadMarker(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Written beside the folder, never inside it: the unpack swaps the folder.
void WriteMarker(const std::string& path, const std::string& identity) {
    const std::string staged = path + ".new";
    {
        std::ofstream out(staged, std::ios::trunc);
        out << identity;
        if (!out.flush()) {
            return;
        }
    }
    std::error_code ec;
    std::filesystem::rename(staged, path, ec);
}

}  // namespace

StoryDownloader& StoryDownloader::get() {
    static StoryDownloader instance;
    return instance;
}

void StoryDownloader::ResetForTests() {
    StoryDownloader& self = get();
    self._isDownloading = false;
    self._unpacking.reset();
}

std::string StoryDownloader::URL() {
    const std::string& host = Deployment::Get().download_host;
    return host.empty() ? std::string() : host + URL_PATH;
}

std::string StoryDownloader::ZIP_FILE_PATH() {
    return STORY_FILE_PATH() + "/story_v2.zip";
}

std::string StoryDownloader::UNPACKED_MARKER_PATH() {
    return engine::Resources::Instance().DataDir().string() + "/story_v2.unpacked";
}

std::string StoryDownloader::STORY_FILE_PATH() {
    return engine::Resources::Instance().DataDir().string() + "/story";
}

bool StoryDownloader::start() {
    if (_isDownloading) {
        return false;
    }
    // An empty address is refused by the download service with its own
    // line; the download counts as begun and ends at once.
    _isDownloading = true;
    NetManager::Instance().DownloadFile(
        URL(), ZIP_FILE_PATH(),
        [this](bool success, const std::string& path) { ActionResult(success, path); });
    if (URL().empty()) {
        _isDownloading = false;
    }
    return true;
}

void StoryDownloader::ActionResult(bool success, const std::string& result) {
    KLog::Info(kTag, "--- story download -- state = {0}, result = {1}", success, result);
    _isDownloading = false;
    if (!success) {
        // The package and the stories unpacked from it earlier stay.
        return;
    }
    const std::string marker = UNPACKED_MARKER_PATH();
    const std::string zip = ZIP_FILE_PATH();
    const std::string folder = STORY_FILE_PATH();
    auto unpacking = std::make_shared<std::atomic<bool>>(true);
    _unpacking = unpacking;
    engine::Dispatcher::Instance().RunAsync([unpacking, marker, zip, folder] {
        // Most launches find what they unpacked before: unpacking it again
        // would rewrite every story file for nothing.
        const std::string identity = PackageIdentity(zip);
        if (!identity.empty() && ReadMarker(marker) == identity && FilesMatch(folder, identity)) {
            KLog::Info(kTag, "--- story package unpacked already ---");
        } else if (UnZipAction() && !identity.empty()) {
            // Logged inside on failure; the stories that were there stay.
            WriteMarker(marker, identity);
        }
        unpacking->store(false);
    });
}

bool StoryDownloader::IsUnpacking() const {
    return _unpacking && _unpacking->load();
}

engine::ErrorOr<void> StoryDownloader::UnZipAction() {
    const std::string folder = STORY_FILE_PATH();
    const std::string zip = ZIP_FILE_PATH();
    std::lock_guard<std::mutex> turn(UnzipTurn());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto unzipped = ZipHelper::Get()->UnZip(zip, folder + "/");
    if (!unzipped) {
        KLog::Warning(kTag, "--- unzip config failed --- {0}", unzipped.error().message);
        return unzipped;
    }
    KLog::Info(kTag, "--- unzip config successful ---");
    return {};
}

bool StoryDownloader::IsConfigAlreadyUnZip() {
    std::set<std::string> present;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(STORY_FILE_PATH() + "/", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            present.insert(it->path().filename().string());
        }
    }
    if (present.empty()) {
        return true;
    }
    auto entries = ZipHelper::Get()->GetZipAllEntryNames(ZIP_FILE_PATH());
    if (!entries || entries.value().empty()) {
        return false;
    }
    for (const auto& name : entries.value()) {
        if (!present.contains(name)) {
            return false;
        }
    }
    return true;
}

}  // namespace oru
