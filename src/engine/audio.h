#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/component_kinds.h"
#include "engine/error.h"
#include "engine/object.h"

struct Mix_Chunk;
struct SDL_RWops;

namespace engine {

enum class AudioMode {
    // Whatever SDL picks, or the driver named by SDL_AUDIODRIVER.
    Default,
    // The "dummy" driver: everything plays, nothing is heard. SDL_AUDIODRIVER
    // still wins when it is set, so a developer can listen to a headless run.
    Silent,
};

// The one sound output: SDL audio and the mixer at 44100 Hz stereo. When no
// device opens, it logs one warning and falls back to the silent driver so
// clips still decode and sources still keep time; if even that fails, sounds
// play logically only (WAV clips still know their length).
class AudioDevice {
  public:
    static AudioDevice& Instance();
    // Closes the device (see Close), so the next Open starts from scratch.
    static void ResetForTests();

    // Loads the mixer library on the calling thread unless it is loaded
    // already; any thread. Open does it too: this lets a worker pay for it
    // ahead of time. A mixer that cannot be loaded is reported by Open.
    static void LoadMixer();
    // Called once, by the Open that finds no sound device in the default
    // mode (sounds then play silently), to tell the user.
    static void SetNoDeviceNotice(std::function<void()> notice);

    // Opens the device once; later calls return the first result. True when
    // the mixer is running (possibly on the silent fallback).
    bool Open(AudioMode mode = AudioMode::Default);
    // Leaves the opening to the first use (EnsureOpen), in `mode`: a start
    // then does not wait for the device, and the mixer can meanwhile be
    // loaded off the frame thread (LoadMixer).
    void OpenOnFirstUse(AudioMode mode);
    // Opens the device unless something opened it already, in the mode
    // OpenOnFirstUse named (the default one otherwise).
    bool EnsureOpen();
    // Stops every sound and frees the cached clips. Sources still alive keep
    // their logical state but no longer own channels; meant for shutdown.
    void Close();

    // For the end of the process: silences every sound and frees the clips,
    // but leaves the device itself to the operating system. Closing it would
    // wait for the audio thread to wake from its current period, which at
    // exit has nothing left to play. The device stays usable; Close (or
    // ResetForTests) still closes it properly.
    void Abandon();

    // True once Open ran, whether or not a device came up.
    bool IsOpen() const { return _attempted; }
    // True when the mixer runs, i.e. channels really exist.
    bool MixerRunning() const { return _mixerOpen; }
    // The SDL driver in use ("dummy", "pulseaudio", ...); empty without a mixer.
    const std::string& DriverName() const { return _driver; }

    // A channel for one sound; the mixer's channel count grows as needed.
    int AcquireChannel();
    void ReleaseChannel(int channel);
    int ChannelsInUse() const;

    // Mixer helpers that do nothing when no mixer runs.
    void SetChannelVolume(int channel, float volume01);
    // The channel's mixer volume, 0..128; -1 when no mixer runs.
    int ChannelVolume(int channel) const;

    ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

  private:
    AudioDevice() = default;
    bool OpenMixer();

    bool _attempted = false;
    bool _mixerOpen = false;
    bool _sdlAudioInit = false;
    bool _setDriverEnv = false;  // we set SDL_AUDIODRIVER and unset it on Close
    bool _abandoned = false;     // left open for the process's exit
    AudioMode _firstUseMode = AudioMode::Default;
    std::string _driver;
    std::vector<bool> _channelUsed;
};

// Decoded sound in the mixer's format. Clips are shared: sources keep theirs
// alive while they play it.
class AudioClip {
  public:
    // Decodes WAV or OGG bytes; the error says why when it cannot.
    static ErrorOr<std::shared_ptr<AudioClip>> Decode(std::string name, const std::string& bytes);
    // The same from a stream, which it takes over: closed exactly once,
    // decoded or not.
    static ErrorOr<std::shared_ptr<AudioClip>> Decode(std::string name, SDL_RWops* source);
    // How many decodes the calling thread has run: a frame that decodes
    // stalls for the length of it, so callers and tests watch the frame
    // thread's count. Decoding is safe on any thread once the device is open.
    static uint64_t DecodesOnThisThread();

    ~AudioClip();
    AudioClip(const AudioClip&) = delete;
    AudioClip& operator=(const AudioClip&) = delete;

    const std::string& Name() const { return _name; }
    double Duration() const { return _duration; }
    // Null when no mixer runs.
    Mix_Chunk* Chunk() const { return _chunk; }

  private:
    AudioClip(std::string name, Mix_Chunk* chunk, double duration)
        : _name(std::move(name)), _chunk(chunk), _duration(duration) {}

    std::string _name;
    Mix_Chunk* _chunk = nullptr;  // owned; freed through Mix_FreeChunk
    double _duration = 0;
};

using AudioClipPtr = std::shared_ptr<AudioClip>;

// Loads clips. Resource clips are cached by path; the extension may be left
// out ("Audio/click" finds "Audio/click.wav" or "Audio/click.ogg").
class AudioClips {
  public:
    // Null (and an error in the log) when the resource is missing or undecodable.
    static AudioClipPtr Load(std::string_view resourcePath);
    // Reads the sounds now and decodes them on the dispatcher's workers, so
    // that the Load that first needs one only takes it (or waits for the
    // decode still running) instead of decoding on the frame thread.
    static void Preload(const std::vector<std::string>& resourcePaths);
    // A clip from bytes held elsewhere (voice lines inside story packages);
    // not cached.
    static AudioClipPtr FromBytes(std::string name, const std::string& bytes);
    static size_t CachedCount();
    static void ClearCache();
};

// Plays clips on an object. Playing state and the play position follow
// engine time, not the sound card, so what code sees is the same on every
// machine and on the virtual clock: a clip counts as playing from the frame
// after Play until its length of engine time has passed.
class AudioSource : public Component {
  public:
    ~AudioSource() override;

    std::string_view Kind() const override { return "AudioSource"; }
    // The clip, whether it plays and how loud.
    std::optional<nlohmann::json> DumpState() const override;
    // {"clip": "Audio/click", "volume": 0.5, "loop": true, "playOnAwake": false, "mute": false}
    void Configure(const nlohmann::json& properties) override;
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;

    void SetClip(AudioClipPtr clip);
    const AudioClipPtr& Clip() const { return _clip; }
    void SetVolume(float volume);  // clamped to 0..1, applied to sounds already playing
    float Volume() const { return _volume; }
    void SetMute(bool mute);
    bool Mute() const { return _mute; }
    // Takes effect at the end of the current pass through the clip.
    void SetLoop(bool loop) { _loop = loop; }
    bool Loop() const { return _loop; }
    bool playOnAwake = true;

    // Starts the clip from the beginning; logs and does nothing without a
    // clip or while the source is inactive.
    void Play();
    // Stops the clip and every one-shot of this source.
    void Stop();
    void Pause();
    void UnPause();
    // Plays a clip over whatever plays already, at volume * volumeScale.
    // One-shots do not count for isPlaying.
    void PlayOneShot(const AudioClipPtr& clip, float volumeScale = 1.0f);

    bool isPlaying() const { return _playing && !_paused; }
    bool isPaused() const { return _playing && _paused; }
    // Seconds into the clip; wraps when looping.
    double time() const { return _time; }
    // The mixer channel of the clip while playing, else -1.
    int Channel() const { return _channel; }
    size_t OneShotsPlaying() const { return _oneShots.size(); }

  private:
    struct OneShot {
        int channel;
        AudioClipPtr clip;
        float volumeScale;
        double remaining;
        uint64_t startFrame;
    };
    float EffectiveVolume(float scale = 1.0f) const;
    void ApplyVolume();
    void StartOnMixer(bool loopOnMixer);
    void ReleaseMain();
    void StopOneShots();

    AudioClipPtr _clip;
    float _volume = 1;
    bool _mute = false;
    bool _loop = false;

    bool _playing = false;
    bool _paused = false;
    double _time = 0;
    int _channel = -1;
    bool _mixerLoops = false;  // the mixer repeats the clip by itself
    uint64_t _startFrame = 0;  // time counts from the frame after this one
    std::vector<OneShot> _oneShots;
};

// Adds "AudioSource" to the view template kinds.
void RegisterAudioComponents(const KindAdder& add);

}  // namespace engine
