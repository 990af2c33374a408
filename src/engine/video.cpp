/*
 * Loads video clips from a folder's clip.json into decoded pictures, and plays them by turning
 * engine time into a frame index. Loaded clips sit in one process-wide cache and are handed out as
 * shared pointers to const, so players of the same clip share its frames. Play prepares the clip
 * if needed and shows the current frame; each later Update adds the engine's delta time, pushes a
 * changed frame to the RawImage on the same object, and calls the listeners when a pass ends.
 * Prepare's own notice is held back until the next Update.
 */
#include "engine/video.h"

#include <cmath>
#include <map>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/ui.h"

namespace engine {

namespace {

constexpr const char* kTag = "Video";
// Engine time is a sum of frame steps; this absorbs its rounding so frame
// boundaries land on the engine frame they belong to.
constexpr double kTimeSlack = 1e-6;

// Keyed by the clip description's file, so a different assets folder never
// serves stale frames.
std::map<std::string, std::shared_ptr<const VideoClip>>& Cache() {
    static std::map<std::string, std::shared_ptr<const VideoClip>> cache;
    return cache;
}

// Logs the reason and returns null, so Load can fail in a single return statement.
std::shared_ptr<const VideoClip> Fail(const std::string& clipPath, const std::string& why) {
    Log::Error(kTag, "video clip '" + clipPath + "': " + why);
    return nullptr;
}

}  // namespace

std::shared_ptr<const VideoClip> VideoClips::Load(const std::string& clipPath) {
    const Resources& resources = Resources::Instance();
    const std::string descriptionPath = clipPath + "/clip.json";
    auto file = resources.Resolve(descriptionPath);
    if (!file) {
        return Fail(clipPath, "no clip.json");
    }
    auto& cache = Cache();
    // The key is the resolved file, so a hit returns before anything is read or decoded. Failures
    // are not stored: a later Load reads the files again.
    if (auto it = cache.find(file->string()); it != cache.end()) {
        return it->second;
    }
    auto description = resources.LoadJson(descriptionPath);
    if (!description) {
        return Fail(clipPath, description.error().message);
    }
    const nlohmann::json& json = description.value();
    if (!json.is_object()) {
        return Fail(clipPath, "clip.json is not an object");
    }

    auto clip = std::make_shared<VideoClip>();
    clip->path = clipPath;
    // Appends in call order, so a picture's position in `frames` is its frame index.
    auto decode = [&](const nlohmann::json& name) -> bool {
        if (!name.is_string() || name.get<std::string>().empty()) {
            Fail(clipPath, "a frame name is not a file name");
            return false;
        }
        auto picture = resources.LoadPicture(clipPath + "/" + name.get<std::string>());
        if (!picture) {
            Fail(clipPath, picture.error().message);
            return false;
        }
        clip->frames.push_back(std::move(picture.value()));
        return true;
    };

    if (auto frames = json.find("frames"); frames != json.end()) {
        const double fps = json.value("fps", 0.0);
        // A missing "fps" reads as 0 and is refused here; the negated comparison also refuses NaN.
        if (!(fps > 0) || !std::isfinite(fps)) {
            return Fail(clipPath, "\"fps\" must be a positive number");
        }
        if (!frames->is_array() || frames->empty()) {
            return Fail(clipPath, "\"frames\" must be a non-empty list");
        }
        for (const auto& name : *frames) {
            if (!decode(name)) {
                return nullptr;
            }
        }
        clip->fps = fps;
        // For example, 24 frames at 12 fps last 2 seconds.
        clip->length = static_cast<double>(clip->frames.size()) / fps;
    } else if (auto poster = json.find("poster"); poster != json.end()) {
        const auto duration = json.find("duration");
        if (duration == json.end() || !duration->is_number() || !(duration->get<double>() >= 0)) {
            return Fail(clipPath, "a poster needs a \"duration\" of zero or more seconds");
        }
        if (!decode(*poster)) {
            return nullptr;
        }
        // `fps` keeps its 0, which makes FrameAt answer 0 at any time.
        clip->length = duration->get<double>();
    } else {
        return Fail(clipPath, "clip.json has neither \"frames\" nor \"poster\"");
    }
    // Stored last, once every picture has decoded, so a half-loaded clip cannot be found in the
    // cache.
    cache.emplace(file->string(), clip);
    return clip;
}

size_t VideoClips::CachedCount() {
    return Cache().size();
}

void VideoClips::ClearCache() {
    // Players that hold a clip keep it alive through their own pointer; the next Load decodes a
    // new copy.
    Cache().clear();
}

void VideoPlayer::Configure(const nlohmann::json& properties) {
    if (auto clip = properties.find("clip"); clip != properties.end() && clip->is_string()) {
        SetClip(clip->get<std::string>());
    }
    _loop = properties.value("loop", _loop);
    playOnAwake = properties.value("playOnAwake", playOnAwake);
}

void VideoPlayer::OnEnable() {
    // Without a clip this stays quiet, where Play would log an error.
    if (playOnAwake && !_clipPath.empty()) {
        Play();
    }
}

void VideoPlayer::OnDisable() {
    Stop();
}

void VideoPlayer::SetClip(std::string clipPath) {
    // Setting the same path again leaves playback, position and prepared frames untouched.
    if (clipPath == _clipPath) {
        return;
    }
    _clipPath = std::move(clipPath);
    _prepared.reset();
    _prepareNoticePending = false;
    _playing = false;
    _time = 0;
    _frame = 0;
    // No real index equals -1, so the next ShowFrame replaces the picture even for frame 0.
    _shownFrame = -1;
}

bool VideoPlayer::Prepare() {
    if (_prepared) {
        return true;
    }
    if (_clipPath.empty()) {
        Log::Error(kTag, "VideoPlayer on " + gameObject().Path() + " has no clip");
        return false;
    }
    _prepared = VideoClips::Load(_clipPath);
    if (!_prepared) {
        return false;
    }
    _time = 0;
    _frame = 0;
    _shownFrame = -1;
    _prepareNoticePending = true;
    return true;
}

void VideoPlayer::Play() {
    // Comes before the active check, so an inactive player still has its clip loaded by Play.
    if (!Prepare()) {
        return;
    }
    if (!IsActiveAndEnabled()) {
        Log::Warning(kTag, "VideoPlayer on " + gameObject().Path() + " is inactive; not playing");
        return;
    }
    if (_playing) {
        return;
    }
    // A finished single pass starts over, as a fresh Play would.
    if (!_loop && _time + kTimeSlack >= _prepared->length) {
        _time = 0;
    }
    _playing = true;
    // Update skips this engine frame: after Play in frame 10, time first advances in frame 11.
    _startFrame = Engine::Get().FrameCount();
    ShowFrame(FrameAt(_time));
}

void VideoPlayer::Pause() {
    _playing = false;
}

void VideoPlayer::Stop() {
    _playing = false;
    _time = 0;
    if (_prepared) {
        ShowFrame(0);
    }
}

int VideoPlayer::FrameAt(double time) const {
    if (!_prepared || _prepared->fps <= 0) {
        return 0;
    }
    const int last = static_cast<int>(_prepared->frames.size()) - 1;
    // At 12 fps, a summed time of 0.2499999999 gives 2.9999999988, which the slack lifts to frame
    // 3. A time equal to the length gives one past the last frame, which the clamp brings back.
    const int index = static_cast<int>(std::floor(time * _prepared->fps + kTimeSlack));
    return std::clamp(index, 0, last);
}

void VideoPlayer::ShowFrame(int index) {
    if (!_prepared) {
        return;
    }
    // Moves even when there is no image, while `_shownFrame` changes only after the pixels are
    // handed over. A RawImage added later is therefore filled by the next call, even for the same
    // index.
    _frame = index;
    if (index == _shownFrame) {
        return;
    }
    RawImage* image = gameObject().GetComponent<RawImage>();
    if (!image) {
        if (!_warnedNoImage) {
            _warnedNoImage = true;
            Log::Warning(kTag,
                         "VideoPlayer on " + gameObject().Path() + " has no RawImage to show");
        }
        return;
    }
    // The index must lie within the clip: callers pass 0, the last frame or FrameAt's clamped
    // result. SetPixels takes its picture by value, so the shared clip's frame is copied.
    image->SetPixels(_prepared->frames[static_cast<size_t>(index)],
                     _clipPath + "#" + std::to_string(index));
    _shownFrame = index;
}

void VideoPlayer::Notify(std::vector<std::pair<int, Listener>>& listeners) {
    // Listeners may add or remove listeners; call the ones present now.
    auto due = listeners;
    // A listener removed by an earlier one in this round still runs; one added now waits for the
    // next notice.
    for (auto& [id, fn] : due) {
        fn(*this);
    }
}

void VideoPlayer::Update() {
    if (_prepareNoticePending) {
        // Cleared before the listeners run, so a listener that prepares another clip gets a notice
        // for that one on the next update.
        _prepareNoticePending = false;
        Notify(_prepareListeners);
    }
    const Engine& engine = Engine::Get();
    if (!_playing || !_prepared || engine.FrameCount() <= _startFrame) {
        return;
    }
    // Keeps the clip alive and its address comparable while listeners run, even if one of them
    // changes the player's clip.
    const std::shared_ptr<const VideoClip> clip = _prepared;
    _time += engine.DeltaTime();
    if (_time + kTimeSlack < clip->length) {
        ShowFrame(FrameAt(_time));
        return;
    }
    // A zero length must end here, since subtracting it in the loop below would never finish.
    if (!_loop || clip->length <= 0) {
        // Ends on its last picture.
        _time = clip->length;
        // State is settled before the listeners run, so one of them can call Play, which finds the
        // time at the end and starts over.
        _playing = false;
        ShowFrame(static_cast<int>(clip->frames.size()) - 1);
        Notify(_loopListeners);
        return;
    }
    int passes = 0;
    // A long frame can cover several passes: with a length of 2 and a time of 5, this leaves 1 and
    // counts 2.
    while (_time + kTimeSlack >= clip->length) {
        _time -= clip->length;
        ++passes;
    }
    // The slack can end a pass slightly early, leaving a tiny negative time.
    _time = std::max(0.0, _time);
    ShowFrame(FrameAt(_time));
    // A listener may stop the player or change its clip; later passes then
    // no longer belong to this playback.
    for (int i = 0; i < passes && _playing && _prepared == clip; ++i) {
        Notify(_loopListeners);
    }
}

int VideoPlayer::loopPointReached(Listener listener) {
    // Both listener lists draw from one counter, so an id names a single listener and
    // RemoveListener can search both.
    const int id = _nextListenerId++;
    _loopListeners.emplace_back(id, std::move(listener));
    return id;
}

int VideoPlayer::prepareCompleted(Listener listener) {
    const int id = _nextListenerId++;
    _prepareListeners.emplace_back(id, std::move(listener));
    return id;
}

void VideoPlayer::RemoveListener(int id) {
    std::erase_if(_loopListeners, [id](const auto& l) { return l.first == id; });
    std::erase_if(_prepareListeners, [id](const auto& l) { return l.first == id; });
}

void RegisterVideoComponents(const KindAdder& add) {
    add("VideoPlayer", [] { return std::make_unique<VideoPlayer>(); });
}

}  // namespace engine
