#include "story/story_container.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <utility>

#include "app/coroutine_utils.h"
#include "engine/dispatcher.h"
#include "platform/klog.h"
#include "story/format/story_package.h"
#include "story/story_downloader.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"StoryContainer"};
// Nodes turned into the story per frame while loading.
constexpr size_t kNodesPerFrame = 200;

// An unpack on a worker that a load waits for; done at once when none runs.
struct PendingUnpack {
    std::atomic<bool> done{true};
    bool IsDone() const { return done.load(); }
};

}  // namespace

std::optional<StoryDocument> ParseStoryDocument(const std::string& text) {
    auto document = ReadStoryDocument(text);
    if (!document) {
        KLog::Error(kTag, "story.json refused: {0}", document.error().message);
        return std::nullopt;
    }
    return std::move(document).value();
}

StoryContainer::StoryContainer(std::string path) : _path(std::move(path)) {
    if (_path.empty()) {
        return;
    }
    CoroutineUtils::GetInstance().StartCoroutineTask(Load(this, _alive));
}

StoryContainer::~StoryContainer() = default;

engine::Task StoryContainer::Load(StoryContainer* self, std::weak_ptr<const int> alive) {
    co_await engine::NextFrame();
    if (alive.expired()) {
        co_return;
    }
    // A story of the later levels that is not there yet may be in the
    // downloaded package that a killed or failed launch never unpacked (no
    // package at all, as while the first download runs, is nothing to do):
    // unpack it now (on a worker, frames go on) and open what it gave.
    std::error_code ec;
    auto unpack = std::make_shared<PendingUnpack>();
    if (!std::filesystem::is_regular_file(self->_path, ec) &&
        std::filesystem::is_regular_file(StoryDownloader::ZIP_FILE_PATH(), ec) &&
        !StoryDownloader::IsConfigAlreadyUnZip()) {
        unpack->done = false;
        engine::Dispatcher::Instance().RunAsync([unpack] {
            (void)StoryDownloader::UnZipAction();
            unpack->done = true;
        });
    }
    co_await engine::WaitDone(unpack);
    if (alive.expired()) {
        co_return;
    }
    auto package = StoryPackage::Open(self->_path);
    if (!package) {
        std::string why =
            "cannot open story package " + self->_path + ": " + package.error().message;
        KLog::Error(kTag, "{0}", why);
        self->Finish(engine::Error{std::move(why)});
        co_return;
    }
    self->_assetBundle = std::make_unique<StoryPackage>(std::move(package).value());

    co_await engine::NextFrame();
    if (alive.expired()) {
        co_return;
    }
    auto text = self->_assetBundle->Read(JSON_FILE);
    if (!text) {
        std::string why = "story package " + self->_path + ": " + text.error().message;
        KLog::Error(kTag, "{0}", why);
        self->Finish(engine::Error{std::move(why)});
        co_return;
    }
    auto document = ReadStoryDocument(text.value());
    if (!document) {
        KLog::Error(kTag, "story.json refused: {0}", document.error().message);
        self->Finish(engine::Error{"story package " + self->_path +
                                   ": story.json refused: " + document.error().message});
        co_return;
    }

    // Built aside and handed over at the end, so nobody sees half a story.
    StoryDataBuilder builder(std::move(document->sections));
    size_t done = 0;
    for (auto& record : document->nodes) {
        if (++done % kNodesPerFrame == 0) {
            co_await engine::NextFrame();
            if (alive.expired()) {
                co_return;
            }
        }
        builder.AddNode(std::move(record));
    }
    self->_data = builder.Finish();
    KLog::Info(kTag, "story {0}: {1} sections, {2} nodes", self->_path,
               self->_data->SectionCount(false), self->_data->NodeCount());
    self->Finish({});
}

void StoryContainer::Finish(engine::ErrorOr<void> result) {
    _loaded = true;
    _loadResult = std::move(result);
    if (_JsonParseFinished) {
        _JsonParseFinished(_loadResult);
    }
}

StorySectionPtr StoryContainer::GetSection(int index, bool isNormal) const {
    if (index < 0 || static_cast<size_t>(index) >= _data->SectionCount(isNormal)) {
        return nullptr;
    }
    return _data->Sections(isNormal)[static_cast<size_t>(index)];
}

std::optional<std::string> StoryContainer::ReadPackageFile(const std::string& name) const {
    if (name.empty() || !_assetBundle) {
        return std::nullopt;
    }
    auto bytes = _assetBundle->Read(name);
    if (!bytes) {
        return std::nullopt;
    }
    return std::move(bytes).value();
}

engine::AudioClipPtr StoryContainer::GetAudio(const std::string& name) const {
    auto bytes = ReadPackageFile(name);
    if (!bytes) {
        return nullptr;
    }
    return engine::AudioClips::FromBytes(name, *bytes);
}

}  // namespace oru
