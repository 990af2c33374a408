#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/component_kinds.h"
#include "engine/object.h"
#include "engine/resources.h"

namespace engine {

// A clip is a folder resource holding "clip.json", either a picture
// sequence {"fps": 12, "frames": ["frame_000.png", ...]} or a still with a
// running time {"poster": "poster.png", "duration": 3.0}.
struct VideoClip {
    std::string path;  // the folder's resource path, "Video/caller"
    double fps = 0;    // 0 for a still
    double length = 0;
    std::vector<Picture> frames;
};

// Decoded clips, shared by every player of the same clip.
class VideoClips {
  public:
    // Null, with an error in the log, when the clip or a frame cannot be read.
    static std::shared_ptr<const VideoClip> Load(const std::string& clipPath);
    static size_t CachedCount();
    static void ClearCache();
};

// Plays a clip into the RawImage on the same object. Time follows engine
// time and starts counting from the frame after Play; the picture is
// replaced only when the frame index changes.
class VideoPlayer : public Component {
  public:
    using Listener = std::function<void(VideoPlayer&)>;

    std::string_view Kind() const override { return "VideoPlayer"; }
    // {"clip": "Video/caller", "loop": true, "playOnAwake": true}
    void Configure(const nlohmann::json& properties) override;
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;

    // Changing the clip stops playback and drops the prepared frames.
    void SetClip(std::string clipPath);
    const std::string& Clip() const { return _clipPath; }
    void SetLooping(bool loop) { _loop = loop; }
    bool isLooping() const { return _loop; }
    bool playOnAwake = true;

    // Loads the clip now; listeners of prepareCompleted hear about it on the
    // player's next update, so a listener added right after still runs.
    bool Prepare();
    bool IsPrepared() const { return _prepared != nullptr; }
    // Prepares when needed, shows the current frame and runs. Resumes after Pause.
    void Play();
    // Keeps the position and the picture.
    void Pause();
    // Back to the start, showing the first frame.
    void Stop();

    bool isPlaying() const { return _playing; }
    double time() const { return _time; }
    int frame() const { return _frame; }
    // Frames in the clip (1 for a still); 0 until prepared.
    size_t frameCount() const { return _prepared ? _prepared->frames.size() : 0; }
    // Seconds; 0 until prepared.
    double length() const { return _prepared ? _prepared->length : 0; }

    // Runs at the end of every pass, looping or not. Returns an id for RemoveListener.
    int loopPointReached(Listener listener);
    int prepareCompleted(Listener listener);
    void RemoveListener(int id);

  private:
    int FrameAt(double time) const;
    void ShowFrame(int index);
    void Notify(std::vector<std::pair<int, Listener>>& listeners);

    std::string _clipPath;
    bool _loop = false;
    std::shared_ptr<const VideoClip> _prepared;
    bool _prepareNoticePending = false;
    bool _playing = false;
    double _time = 0;
    int _frame = 0;
    int _shownFrame = -1;
    uint64_t _startFrame = 0;
    bool _warnedNoImage = false;
    std::vector<std::pair<int, Listener>> _loopListeners;
    std::vector<std::pair<int, Listener>> _prepareListeners;
    int _nextListenerId = 1;
};

// Adds "VideoPlayer" to the view template kinds.
void RegisterVideoComponents(const KindAdder& add);

}  // namespace engine
