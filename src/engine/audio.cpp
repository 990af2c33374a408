#include "engine/audio.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>

#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/shared_library.h"

namespace engine {

namespace {

constexpr const char* kTag = "Audio";
constexpr int kFrequency = 44100;
constexpr int kChannels = 2;
constexpr int kChunkBytes = 1024;
constexpr int kInitialChannels = 8;
// Engine time is a sum of frame steps; this absorbs its rounding so a clip
// of exactly N frames ends on frame N.
constexpr double kTimeSlack = 1e-9;

// Components can be torn down during static destruction, after the device;
// a trivially destructible flag stays readable then.
bool g_deviceGone = false;

// Every clip loaded from resources, keyed by resource path. Kept outside the
// device so clips can be freed before the mixer closes.
std::map<std::string, AudioClipPtr, std::less<>>& Cache() {
    static std::map<std::string, AudioClipPtr, std::less<>> cache;
    return cache;
}

// Decodes begun ahead on the dispatcher's workers, by resource path. Load
// takes one over, waiting for it if it still runs, instead of decoding the
// same sound again on the frame thread.
std::mutex& PendingMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<std::string, std::shared_future<AudioClipPtr>, std::less<>>& Pending() {
    static std::map<std::string, std::shared_future<AudioClipPtr>, std::less<>> pending;
    return pending;
}

// Clips are freed before the mixer closes, those decoded ahead too. Closing
// waits for the decodes still running, which decode into the open mixer; at
// exit the workers may be gone, and nothing is waited for.
enum class DecodesRunning { Wait, Leave };
void ForgetClips(DecodesRunning decodes) {
    std::map<std::string, std::shared_future<AudioClipPtr>, std::less<>> pending;
    {
        std::lock_guard lock(PendingMutex());
        pending.swap(Pending());
    }
    if (decodes == DecodesRunning::Wait) {
        for (auto& [path, clip] : pending) {
            clip.wait();
        }
    }
    pending.clear();
    Cache().clear();
}

thread_local uint64_t t_decodes = 0;

// The mixer is loaded on first use rather than at start: it drags in a
// codec library per format it knows, most of which the app never plays.
// The header still gives the types and constants; the calls go through
// this table, bound once from whichever thread first needs it.
#define ORU_MIXER_CALLS(X) \
    X(Init)                \
    X(Quit)                \
    X(OpenAudio)           \
    X(CloseAudio)          \
    X(QuerySpec)           \
    X(AllocateChannels)    \
    X(LoadWAV_RW)          \
    X(FreeChunk)           \
    X(PlayChannel)         \
    X(HaltChannel)         \
    X(Pause)               \
    X(Resume)              \
    X(Volume)

struct MixerCalls {
#define ORU_MIXER_SLOT(name) decltype(&::Mix_##name) name = nullptr;
    ORU_MIXER_CALLS(ORU_MIXER_SLOT)
#undef ORU_MIXER_SLOT
};

ErrorOr<MixerCalls> BindMixer() {
    const SharedLibrary library = TRY(SharedLibrary::Open("libSDL2_mixer-2.0.so.0"));
    MixerCalls calls;
#define ORU_MIXER_BIND(name) TRY(library.Bind(calls.name, "Mix_" #name));
    ORU_MIXER_CALLS(ORU_MIXER_BIND)
#undef ORU_MIXER_BIND
    return calls;
}

const ErrorOr<MixerCalls>& MixerLibrary() {
    static const LibraryCalls<MixerCalls> calls(BindMixer());
    return calls.Get();
}

// The bound mixer. Only called once the library is known to be loaded: the
// device opened its mixer, or a chunk exists.
const MixerCalls& Mix() {
    return MixerLibrary().value();
}

AudioDevice* LiveDevice() {
    return g_deviceGone ? nullptr : &AudioDevice::Instance();
}

std::string CurrentDriverEnv() {
    const char* value = std::getenv("SDL_AUDIODRIVER");
    return value ? value : "";
}

}  // namespace

// ---------------------------------------------------------------- device

AudioDevice& AudioDevice::Instance() {
    // The clip cache and the decodes begun ahead must outlive the device,
    // whose destructor empties them: statics go in the reverse order of
    // their making.
    Cache();
    PendingMutex();
    Pending();
    static AudioDevice device;
    return device;
}

AudioDevice::~AudioDevice() {
    if (_abandoned) {
        ForgetClips(DecodesRunning::Leave);
    } else {
        Close();
    }
    g_deviceGone = true;
}

void AudioDevice::Abandon() {
    ForgetClips(DecodesRunning::Leave);
    if (_mixerOpen) {
        Mix().HaltChannel(-1);
        _abandoned = true;
    } else {
        Close();
    }
}

void AudioDevice::ResetForTests() {
    Instance().Close();
}

bool AudioDevice::OpenMixer() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return false;
    }
    if (Mix().OpenAudio(kFrequency, MIX_DEFAULT_FORMAT, kChannels, kChunkBytes) != 0) {
        // Keep the mixer's reason: quitting the subsystem may overwrite it.
        const std::string reason = Mix_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        SDL_SetError("%s", reason.c_str());
        return false;
    }
    _sdlAudioInit = true;
    _mixerOpen = true;
    // SDL picks its sample-format converters the first time a conversion is
    // built, with no lock: two workers decoding their first clips at once
    // could each see them half chosen and fail ("no conversion from source
    // format to float"). One conversion built here, on the thread that opens
    // the device and before any decode, settles them.
    SDL_AudioCVT prime;
    SDL_BuildAudioCVT(&prime, AUDIO_S16SYS, kChannels, 22050, AUDIO_F32SYS, kChannels, kFrequency);
    const char* driver = SDL_GetCurrentAudioDriver();
    _driver = driver ? driver : "";
    Mix().AllocateChannels(std::max<int>(kInitialChannels, static_cast<int>(_channelUsed.size())));
    return true;
}

namespace {
std::function<void()>& NoDeviceNotice() {
    static std::function<void()> notice;
    return notice;
}
}  // namespace

void AudioDevice::SetNoDeviceNotice(std::function<void()> notice) {
    NoDeviceNotice() = std::move(notice);
}

bool AudioDevice::Open(AudioMode mode) {
    if (_attempted) {
        return _mixerOpen;
    }
    _attempted = true;
    if (mode == AudioMode::Silent && CurrentDriverEnv().empty()) {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        _setDriverEnv = true;
    }
    if (const auto& mixer = MixerLibrary(); !mixer) {
        Log::Warning(
            kTag, "no audio mixer (" + mixer.error().message + "); sounds are timed but not mixed");
        return false;
    }
    // Codecs beyond WAV are optional; a failure here only matters for OGG
    // clips, which then fail to decode with their own error.
    Mix().Init(MIX_INIT_OGG);
    if (OpenMixer()) {
        Log::Debug(kTag, "audio open on the '" + _driver + "' driver");
        return true;
    }
    const std::string reason = SDL_GetError();
    // Fall back to the silent driver so clips still decode to their real length.
    const std::string previous = CurrentDriverEnv();
    bool fallback = false;
    if (previous != "dummy") {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        fallback = OpenMixer();
        if (previous.empty()) {
            unsetenv("SDL_AUDIODRIVER");
        } else {
            setenv("SDL_AUDIODRIVER", previous.c_str(), 1);
        }
    }
    Log::Warning(kTag, "no audio device (" + reason + "); " +
                           (fallback ? std::string("sounds play silently")
                                     : std::string("sounds are timed but not mixed")));
    if (mode == AudioMode::Default && NoDeviceNotice()) {
        NoDeviceNotice()();
    }
    return _mixerOpen;
}

void AudioDevice::LoadMixer() {
    (void)MixerLibrary();
}

void AudioDevice::OpenOnFirstUse(AudioMode mode) {
    _firstUseMode = mode;
}

bool AudioDevice::EnsureOpen() {
    return Open(_firstUseMode);
}

void AudioDevice::Close() {
    _abandoned = false;
    ForgetClips(DecodesRunning::Wait);
    if (_mixerOpen) {
        Mix().HaltChannel(-1);
        Mix().CloseAudio();
        _mixerOpen = false;
    }
    // Open loaded the mixer unless it found none.
    if (_attempted && MixerLibrary()) {
        Mix().Quit();
    }
    if (_sdlAudioInit) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        _sdlAudioInit = false;
    }
    if (_setDriverEnv) {
        unsetenv("SDL_AUDIODRIVER");
        _setDriverEnv = false;
    }
    _attempted = false;
    _firstUseMode = AudioMode::Default;
    _driver.clear();
    _channelUsed.clear();
}

int AudioDevice::AcquireChannel() {
    for (size_t i = 0; i < _channelUsed.size(); ++i) {
        if (!_channelUsed[i]) {
            _channelUsed[i] = true;
            return static_cast<int>(i);
        }
    }
    _channelUsed.push_back(true);
    const int needed = static_cast<int>(_channelUsed.size());
    if (_mixerOpen) {
        const int have = Mix().AllocateChannels(-1);
        if (have < needed) {
            Mix().AllocateChannels(std::max(needed, have * 2));
        }
    }
    return needed - 1;
}

void AudioDevice::ReleaseChannel(int channel) {
    if (channel < 0 || channel >= static_cast<int>(_channelUsed.size())) {
        return;
    }
    if (_mixerOpen) {
        Mix().HaltChannel(channel);
    }
    _channelUsed[static_cast<size_t>(channel)] = false;
}

int AudioDevice::ChannelsInUse() const {
    return static_cast<int>(std::count(_channelUsed.begin(), _channelUsed.end(), true));
}

void AudioDevice::SetChannelVolume(int channel, float volume01) {
    if (!_mixerOpen || channel < 0) {
        return;
    }
    Mix().Volume(channel, static_cast<int>(std::lround(std::clamp(volume01, 0.0f, 1.0f) *
                                                       static_cast<float>(MIX_MAX_VOLUME))));
}

int AudioDevice::ChannelVolume(int channel) const {
    if (!_mixerOpen || channel < 0) {
        return -1;
    }
    return Mix().Volume(channel, -1);
}

// ---------------------------------------------------------------- clips

AudioClip::~AudioClip() {
    // Safe after the mixer closed: it only halts channels that still exist.
    if (_chunk) {
        Mix().FreeChunk(_chunk);
    }
}

ErrorOr<AudioClipPtr> AudioClip::Decode(std::string name, const std::string& bytes) {
    if (bytes.empty()) {
        return Error{"no bytes"};
    }
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    if (!rw) {
        return Error{SDL_GetError()};
    }
    return Decode(std::move(name), rw);
}

uint64_t AudioClip::DecodesOnThisThread() {
    return t_decodes;
}

ErrorOr<AudioClipPtr> AudioClip::Decode(std::string name, SDL_RWops* rw) {
    if (!rw) {
        return Error{"no stream"};
    }
    ++t_decodes;
    // The loaders never close the stream: SDL_mixer 2.6 closes it on most
    // failures but leaves it open on some (4 to 11 bytes of no known format),
    // so it is ours to close, once, whatever happens.
    struct Closer {
        void operator()(SDL_RWops* stream) const { SDL_RWclose(stream); }
    };
    std::unique_ptr<SDL_RWops, Closer> stream(rw);
    AudioDevice& device = AudioDevice::Instance();
    device.EnsureOpen();
    if (device.MixerRunning()) {
        Mix_Chunk* chunk = Mix().LoadWAV_RW(stream.get(), 0);
        if (!chunk) {
            return Error{Mix_GetError()};
        }
        int frequency = 0;
        Uint16 format = 0;
        int channels = 0;
        Mix().QuerySpec(&frequency, &format, &channels);
        const double bytesPerSecond =
            static_cast<double>(frequency) * channels * (SDL_AUDIO_BITSIZE(format) / 8);
        const double duration = bytesPerSecond > 0 ? chunk->alen / bytesPerSecond : 0;
        return AudioClipPtr(new AudioClip(std::move(name), chunk, duration));
    }
    // No mixer: WAV headers still give the length, so timing stays right.
    SDL_AudioSpec wavFormat{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV_RW(stream.get(), 0, &wavFormat, &buffer, &length)) {
        return Error{std::string("cannot decode without a mixer: ") + SDL_GetError()};
    }
    SDL_FreeWAV(buffer);
    const double bytesPerSecond = static_cast<double>(wavFormat.freq) * wavFormat.channels *
                                  (SDL_AUDIO_BITSIZE(wavFormat.format) / 8);
    const double duration = bytesPerSecond > 0 ? length / bytesPerSecond : 0;
    return AudioClipPtr(new AudioClip(std::move(name), nullptr, duration));
}

namespace {

// The packaged sound's bytes, with or without its extension.
std::optional<std::string> SoundBytes(const std::string& path) {
    const Resources& resources = Resources::Instance();
    for (const char* ext : {"", ".wav", ".ogg"}) {
        if (!resources.Resolve(path + ext)) {
            continue;
        }
        auto loaded = resources.LoadText(path + ext);
        if (!loaded) {
            Log::Error(kTag, loaded.error().message);
            return std::nullopt;
        }
        return std::move(loaded.value());
    }
    Log::Error(kTag, "no sound resource '" + path + "'");
    return std::nullopt;
}

AudioClipPtr DecodeSound(const std::string& path, const std::string& bytes) {
    auto clip = AudioClip::Decode(path, bytes);
    if (!clip) {
        Log::Error(kTag, "cannot decode sound '" + path + "': " + clip.error().message);
        return nullptr;
    }
    return clip.release_value();
}

}  // namespace

AudioClipPtr AudioClips::Load(std::string_view resourcePath) {
    auto& cache = Cache();
    if (auto it = cache.find(resourcePath); it != cache.end()) {
        return it->second;
    }
    const std::string path(resourcePath);
    AudioClipPtr clip;
    std::optional<std::shared_future<AudioClipPtr>> ahead;
    {
        std::lock_guard lock(PendingMutex());
        if (auto it = Pending().find(path); it != Pending().end()) {
            ahead = it->second;
            Pending().erase(it);
        }
    }
    bool decoded = false;
    if (ahead) {
        try {
            clip = ahead->get();
            decoded = true;
        } catch (const std::future_error&) {
            // The worker's task was dropped unrun (its dispatcher went away).
        }
    }
    if (!decoded) {
        if (auto bytes = SoundBytes(path)) {
            clip = DecodeSound(path, *bytes);
        }
    }
    if (clip) {
        cache.emplace(path, clip);
    }
    return clip;
}

void AudioClips::Preload(const std::vector<std::string>& resourcePaths) {
    // The device is opened here, on the caller's thread, before any worker
    // decodes for it: SDL keeps per-thread state for the thread that opens
    // the mixer, and never frees it for threads it did not make.
    if (!resourcePaths.empty()) {
        AudioDevice::Instance().EnsureOpen();
    }
    for (const std::string& path : resourcePaths) {
        if (Cache().count(path)) {
            continue;
        }
        {
            std::lock_guard lock(PendingMutex());
            if (Pending().count(path)) {
                continue;
            }
        }
        // The file is read here, the decode (and its resampling to the
        // device's rate) runs on a worker.
        auto bytes = SoundBytes(path);
        if (!bytes) {
            continue;
        }
        auto promise = std::make_shared<std::promise<AudioClipPtr>>();
        {
            std::lock_guard lock(PendingMutex());
            Pending().emplace(path, promise->get_future().share());
        }
        Dispatcher::Instance().RunAsync([promise, path, bytes = std::move(*bytes)] {
            promise->set_value(DecodeSound(path, bytes));
        });
    }
}

AudioClipPtr AudioClips::FromBytes(std::string name, const std::string& bytes) {
    auto clip = AudioClip::Decode(name, bytes);
    if (!clip) {
        Log::Error(kTag, "cannot decode sound '" + name + "': " + clip.error().message);
        return nullptr;
    }
    return clip.release_value();
}

size_t AudioClips::CachedCount() {
    return Cache().size();
}

void AudioClips::ClearCache() {
    ForgetClips(DecodesRunning::Wait);
}

// ---------------------------------------------------------------- source

AudioSource::~AudioSource() {
    // A source deleted without its teardown hooks must not keep channels.
    if (AudioDevice* device = LiveDevice()) {
        device->ReleaseChannel(_channel);
        for (const OneShot& shot : _oneShots) {
            device->ReleaseChannel(shot.channel);
        }
    }
}

void AudioSource::Configure(const nlohmann::json& properties) {
    if (auto clip = properties.find("clip"); clip != properties.end() && clip->is_string()) {
        const std::string path = clip->get<std::string>();
        SetClip(path.empty() ? nullptr : AudioClips::Load(path));
    }
    if (auto volume = properties.find("volume");
        volume != properties.end() && volume->is_number()) {
        SetVolume(volume->get<float>());
    }
    _loop = properties.value("loop", _loop);
    playOnAwake = properties.value("playOnAwake", playOnAwake);
    if (auto mute = properties.find("mute"); mute != properties.end() && mute->is_boolean()) {
        SetMute(mute->get<bool>());
    }
}

void AudioSource::OnEnable() {
    // A source without a clip yet is normal while code sets it up.
    if (playOnAwake && _clip) {
        Play();
    }
}

void AudioSource::OnDisable() {
    Stop();
}

float AudioSource::EffectiveVolume(float scale) const {
    return _mute ? 0.0f : std::clamp(_volume * scale, 0.0f, 1.0f);
}

void AudioSource::ApplyVolume() {
    AudioDevice* device = LiveDevice();
    if (!device) {
        return;
    }
    device->SetChannelVolume(_channel, EffectiveVolume());
    for (const OneShot& shot : _oneShots) {
        device->SetChannelVolume(shot.channel, EffectiveVolume(shot.volumeScale));
    }
}

void AudioSource::SetVolume(float volume) {
    _volume = std::clamp(volume, 0.0f, 1.0f);
    ApplyVolume();
}

void AudioSource::SetMute(bool mute) {
    _mute = mute;
    ApplyVolume();
}

void AudioSource::SetClip(AudioClipPtr clip) {
    if (clip == _clip) {
        return;
    }
    if (_playing) {
        _playing = false;
        _time = 0;
        ReleaseMain();
    }
    _clip = std::move(clip);
}

void AudioSource::StartOnMixer(bool loopOnMixer) {
    AudioDevice* device = LiveDevice();
    if (!device || !device->MixerRunning() || !_clip || !_clip->Chunk() || _channel < 0) {
        return;
    }
    Mix().HaltChannel(_channel);
    device->SetChannelVolume(_channel, EffectiveVolume());
    if (Mix().PlayChannel(_channel, _clip->Chunk(), loopOnMixer ? -1 : 0) < 0) {
        Log::Warning(kTag, "cannot play '" + _clip->Name() + "': " + Mix_GetError());
        return;
    }
    _mixerLoops = loopOnMixer;
}

void AudioSource::ReleaseMain() {
    if (AudioDevice* device = LiveDevice()) {
        device->ReleaseChannel(_channel);
    }
    _channel = -1;
    _mixerLoops = false;
}

void AudioSource::StopOneShots() {
    AudioDevice* device = LiveDevice();
    for (const OneShot& shot : _oneShots) {
        if (device) {
            device->ReleaseChannel(shot.channel);
        }
    }
    _oneShots.clear();
}

std::optional<nlohmann::json> AudioSource::DumpState() const {
    return nlohmann::json{{"clip", _clip ? nlohmann::json(_clip->Name()) : nlohmann::json()},
                          {"playing", isPlaying()},
                          {"volume", _volume}};
}

void AudioSource::Play() {
    if (!_clip) {
        Log::Warning(kTag, "AudioSource on " + gameObject().Path() + " has no clip to play");
        return;
    }
    if (!IsActiveAndEnabled()) {
        Log::Warning(kTag, "AudioSource on " + gameObject().Path() + " is inactive; not playing");
        return;
    }
    AudioDevice& device = AudioDevice::Instance();
    device.EnsureOpen();
    if (_channel < 0) {
        _channel = device.AcquireChannel();
    }
    if (_paused) {
        _paused = false;
        for (const OneShot& shot : _oneShots) {
            if (device.MixerRunning()) {
                Mix().Resume(shot.channel);
            }
        }
    }
    _playing = true;
    _time = 0;
    _startFrame = Engine::Get().FrameCount();
    StartOnMixer(_loop);
}

void AudioSource::Stop() {
    _playing = false;
    _paused = false;
    _time = 0;
    ReleaseMain();
    StopOneShots();
}

void AudioSource::Pause() {
    if (_paused) {
        return;
    }
    _paused = true;
    AudioDevice* device = LiveDevice();
    if (!device || !device->MixerRunning()) {
        return;
    }
    if (_channel >= 0) {
        Mix().Pause(_channel);
    }
    for (const OneShot& shot : _oneShots) {
        Mix().Pause(shot.channel);
    }
}

void AudioSource::UnPause() {
    if (!_paused) {
        return;
    }
    _paused = false;
    AudioDevice* device = LiveDevice();
    if (!device || !device->MixerRunning()) {
        return;
    }
    if (_channel >= 0) {
        Mix().Resume(_channel);
    }
    for (const OneShot& shot : _oneShots) {
        Mix().Resume(shot.channel);
    }
}

void AudioSource::PlayOneShot(const AudioClipPtr& clip, float volumeScale) {
    if (!clip) {
        Log::Warning(kTag, "PlayOneShot on " + gameObject().Path() + " without a clip");
        return;
    }
    if (!IsActiveAndEnabled()) {
        Log::Warning(kTag, "AudioSource on " + gameObject().Path() + " is inactive; not playing");
        return;
    }
    AudioDevice& device = AudioDevice::Instance();
    device.EnsureOpen();
    OneShot shot{device.AcquireChannel(), clip, std::max(0.0f, volumeScale), clip->Duration(),
                 Engine::Get().FrameCount()};
    if (device.MixerRunning() && clip->Chunk()) {
        device.SetChannelVolume(shot.channel, EffectiveVolume(shot.volumeScale));
        if (Mix().PlayChannel(shot.channel, clip->Chunk(), 0) < 0) {
            Log::Warning(kTag, "cannot play '" + clip->Name() + "': " + Mix_GetError());
        } else if (_paused) {
            Mix().Pause(shot.channel);
        }
    }
    _oneShots.push_back(std::move(shot));
}

void AudioSource::Update() {
    const Engine& engine = Engine::Get();
    const double dt = engine.DeltaTime();
    const uint64_t frame = engine.FrameCount();
    if (_paused) {
        return;
    }
    AudioDevice* device = LiveDevice();
    std::erase_if(_oneShots, [&](OneShot& shot) {
        if (frame <= shot.startFrame) {
            return false;
        }
        shot.remaining -= dt;
        if (shot.remaining > kTimeSlack) {
            return false;
        }
        if (device) {
            device->ReleaseChannel(shot.channel);
        }
        return true;
    });

    if (!_playing || frame <= _startFrame || !_clip) {
        return;
    }
    _time += dt;
    const double length = _clip->Duration();
    if (_time + kTimeSlack < length) {
        return;
    }
    if (!_loop || length <= 0) {
        _playing = false;
        _time = 0;
        ReleaseMain();
        return;
    }
    while (_time + kTimeSlack >= length) {
        _time -= length;
    }
    _time = std::max(0.0, _time);
    // The loop flag may have been switched on during a single pass; the
    // sound card's pass may not have ended yet, so restart rather than wait.
    if (!_mixerLoops) {
        StartOnMixer(true);
    }
}

void RegisterAudioComponents(const KindAdder& add) {
    add("AudioSource", [] { return std::make_unique<AudioSource>(); });
}

}  // namespace engine
