/*
 * Drives clips, sources and the audio device through real SDL_mixer channels, while engine frames
 * of 1/60 s supply the time. Tests on the AudioTest fixture work on small generated WAV files in a
 * temporary assets folder, with the device opened in silent mode. A typical test loads a clip,
 * gives it to a source on a new game object, calls Play and advances frames, then compares what
 * the source reports with what the mixer is doing. The device is one shared instance, so it is
 * reset around each test. The last test sets up its own engine, because it needs the device to
 * fail to open.
 */
#include <SDL_mixer.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "engine/audio.h"
#include "engine/dispatcher.h"
#include "engine/log.h"
#include "engine/templates.h"
#include "engine_fixture.h"

using engine::AudioClips;
using engine::AudioDevice;
using engine::AudioSource;
using engine::GameObject;

namespace {

// A 16-bit PCM WAV holding a quiet tone.
std::string MakeWav(double seconds, int rate = 44100, int channels = 2) {
    // Rounded to whole frames: 0.5 s at 44100 Hz gives 22050 frames, and with two 2-byte channels
    // 88200 bytes of data.
    const uint32_t frames = static_cast<uint32_t>(std::lround(seconds * rate));
    const uint32_t dataBytes = frames * static_cast<uint32_t>(channels) * 2;
    std::string out;
    // RIFF numbers are little-endian, so the low byte goes out first whatever the byte order of
    // the machine.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    auto put16 = [&](uint16_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>(v >> 8));
    };
    out += "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the whole fmt chunk
    // and 8 for the data header make 36. Half a second of stereo at 44100 Hz writes 88236.
    put32(36 + dataBytes);
    out += "WAVEfmt ";
    put32(16);
    put16(1);  // PCM
    put16(static_cast<uint16_t>(channels));
    put32(static_cast<uint32_t>(rate));
    // Bytes per second, then bytes per frame, then bits per sample. These must agree with the rate
    // and channel count above: 44100 Hz stereo gives 176400, 4 and 16.
    put32(static_cast<uint32_t>(rate * channels * 2));
    put16(static_cast<uint16_t>(channels * 2));
    put16(16);
    out += "data";
    put32(dataBytes);
    for (uint32_t i = 0; i < frames; ++i) {
        // The peak of 2000 is about 6% of the 16-bit range. A step of 0.05 radians repeats about
        // every 126 frames, near 351 Hz at a rate of 44100.
        const auto sample = static_cast<int16_t>(2000 * std::sin(i * 0.05));
        for (int c = 0; c < channels; ++c) {
            put16(static_cast<uint16_t>(sample));
        }
    }
    return out;
}

// Sounds written into a private assets folder, played on the silent driver.
class AudioTest : public EngineTest {
  protected:
    // The device is reset before it is opened, so one left by an earlier test cannot carry its
    // mode or channels into this one. If opening fails, the fatal assertion keeps the test body
    // from running.
    void SetUp() override {
        EngineTest::SetUp();
        AudioDevice::ResetForTests();
        // Test processes may run side by side: a folder of this test's own.
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        assets = std::filesystem::path(testing::TempDir()) /
                 ("audio_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(assets);
        // An output file stream does not create folders, so Audio must exist before the first
        // WriteAsset.
        std::filesystem::create_directories(assets / "Audio");
        WriteAsset("Audio/half.wav", MakeWav(0.5));
        WriteAsset("Audio/quarter.wav", MakeWav(0.25));
        engine::Resources::Configure(assets, testing::TempDir());
        ASSERT_TRUE(AudioDevice::Instance().Open(engine::AudioMode::Silent));
    }
    // The engine fixture comes down while the device is still there; the device is reset only
    // after that.
    void TearDown() override {
        EngineTest::TearDown();
        AudioDevice::ResetForTests();
        // With an error code passed in, a folder that cannot be deleted does not throw out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(assets, ec);
    }
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next line can load it. The path is relative to the assets folder.
    void WriteAsset(const std::string& path, const std::string& bytes) {
        std::ofstream(assets / path, std::ios::binary) << bytes;
    }
    // Returns a source that has not started; the caller calls Play. The pointer is not the test's
    // to delete: the object goes away through GameObject::Destroy or with the engine.
    AudioSource* MakeSource(const char* clip, bool loop = false) {
        auto* source = GameObject::Create("Speaker")->AddComponent<AudioSource>();
        source->SetClip(AudioClips::Load(clip));
        source->SetLoop(loop);
        return source;
    }
    std::filesystem::path assets;
};

TEST_F(AudioTest, ClipLengthComesFromTheDecodedSound) {
    struct Case {
        double seconds;
        int rate;
        int channels;
    };
    // Clips in other formats are converted to the device's; the length must survive.
    for (const Case& c : {Case{0.5, 44100, 2}, Case{0.3, 22050, 1}, Case{1.25, 48000, 2}}) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s at " << c.rate << " Hz");
        auto clip = AudioClips::FromBytes("tone", MakeWav(c.seconds, c.rate, c.channels));
        ASSERT_TRUE(clip);
        // Conversion to another rate can shift the end by a few samples, so the length may be off
        // by up to a millisecond.
        EXPECT_NEAR(clip->Duration(), c.seconds, 1e-3);
        EXPECT_NE(clip->Chunk(), nullptr);
    }

    // The extension may be left out, and a resource decodes once.
    auto first = AudioClips::Load("Audio/half");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Name(), "Audio/half");
    EXPECT_DOUBLE_EQ(first->Duration(), 0.5);
    // Compares the pointers, so an equal clip decoded a second time would fail.
    EXPECT_EQ(AudioClips::Load("Audio/half"), first);
    // The three clips made by FromBytes above are not counted; only the loaded resource is.
    EXPECT_EQ(AudioClips::CachedCount(), 1u);
}

TEST_F(AudioTest, APreloadedSoundIsDecodedOnAWorkerAndTakenWithoutASecondDecode) {
    // The counter belongs to the calling thread and may not start at zero, so the test compares it
    // with this first reading.
    const uint64_t before = engine::AudioClip::DecodesOnThisThread();
    // The list repeats one name and includes one that does not exist. Neither may add an entry,
    // which is why the count at the end is still 1.
    AudioClips::Preload({"Audio/half", "Audio/half", "Audio/missing"});
    // Taken while it may still be decoding, or after: either way the frame
    // thread decodes nothing and the clip is the one kept from then on.
    auto first = AudioClips::Load("Audio/half");
    engine::Dispatcher::Instance().WaitForWorkers();
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->Duration(), 0.5);
    // An unchanged count shows that the decode ran on another thread, since Load did hand back a
    // clip.
    EXPECT_EQ(engine::AudioClip::DecodesOnThisThread(), before);
    // Preloading a sound that is already kept must leave it in place: the pointer loaded next is
    // the same one.
    AudioClips::Preload({"Audio/half"});
    engine::Dispatcher::Instance().WaitForWorkers();
    EXPECT_EQ(AudioClips::Load("Audio/half"), first);
    EXPECT_EQ(AudioClips::CachedCount(), 1u);
}

TEST_F(AudioTest, BadSoundsAreLoggedAndGiveNoClip) {
    engine::LogCapture log;
    EXPECT_EQ(AudioClips::Load("Audio/missing"), nullptr);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "no sound resource 'Audio/missing'"));

    // The length is given because the literal holds zero bytes; without it the string would end
    // after five characters. The header looks like a WAV, but no format or sample data follows.
    WriteAsset("Audio/broken.wav", std::string("RIFF\x10\0\0\0WAVEjunk", 16));
    EXPECT_EQ(AudioClips::Load("Audio/broken"), nullptr);
    EXPECT_TRUE(log.Contains("cannot decode sound 'Audio/broken'"));
    // A failed load leaves nothing in the cache, neither for the missing file nor for the broken
    // one.
    EXPECT_EQ(AudioClips::CachedCount(), 0u);

    EXPECT_EQ(AudioClips::FromBytes("voice/line_1", "not a sound"), nullptr);
    EXPECT_TRUE(log.Contains("cannot decode sound 'voice/line_1'"));

    // Voice lines from story packages keep the name they were given.
    auto voice = AudioClips::FromBytes("voice/line_2", MakeWav(0.2));
    ASSERT_TRUE(voice);
    EXPECT_EQ(voice->Name(), "voice/line_2");
    EXPECT_EQ(AudioClips::CachedCount(), 0u);
}

// A stream over bytes that counts how often it is closed.
struct CountedStream {
    std::string bytes;
    // The read position stays between 0 and the size of bytes; the subtraction in read relies on
    // that, as it is unsigned.
    size_t at = 0;
    int closes = 0;

    // The returned stream points back at this object, so the object must stay where it is until
    // the stream is closed. The callbacks capture nothing, since SDL takes plain function
    // pointers, and find the object through Of.
    SDL_RWops* Open() {
        SDL_RWops* rw = SDL_AllocRW();
        rw->hidden.unknown.data1 = this;
        rw->size = [](SDL_RWops* ops) -> Sint64 {
            return static_cast<Sint64>(Of(ops).bytes.size());
        };
        rw->seek = [](SDL_RWops* ops, Sint64 offset, int whence) -> Sint64 {
            CountedStream& s = Of(ops);
            const Sint64 base = whence == RW_SEEK_SET   ? 0
                                : whence == RW_SEEK_CUR ? static_cast<Sint64>(s.at)
                                                        : static_cast<Sint64>(s.bytes.size());
            // A seek past either end stops at that end instead of failing: with 16 bytes, 10 past
            // the end lands on 16.
            s.at = static_cast<size_t>(
                std::clamp<Sint64>(base + offset, 0, static_cast<Sint64>(s.bytes.size())));
            return static_cast<Sint64>(s.at);
        };
        rw->read = [](SDL_RWops* ops, void* out, size_t size, size_t count) -> size_t {
            CountedStream& s = Of(ops);
            if (size == 0) {
                return 0;
            }
            // Only whole items are read. With 10 bytes left, a request for three 4-byte items
            // returns 2 and leaves the last 2 bytes unread.
            const size_t n = std::min(count, (s.bytes.size() - s.at) / size);
            std::memcpy(out, s.bytes.data() + s.at, n * size);
            s.at += n * size;
            return n;
        };
        rw->write = [](SDL_RWops*, const void*, size_t, size_t) -> size_t { return 0; };
        rw->close = [](SDL_RWops* ops) -> int {
            // Counted before the stream is freed, because Of reads the pointer stored inside it.
            ++Of(ops).closes;
            SDL_FreeRW(ops);
            return 0;
        };
        return rw;
    }
    static CountedStream& Of(SDL_RWops* ops) {
        return *static_cast<CountedStream*>(ops->hidden.unknown.data1);
    }
};

// The mixer closes a stream it was handed on some failures and not on
// others (text of 4 to 11 bytes stays open); a clip must close it once.
TEST_F(AudioTest, DecodingClosesItsStreamOnceWhateverTheBytes) {
    // Sounds can also be decoded without a device, but then the mixer's own closing of streams
    // would not be put to the test.
    ASSERT_TRUE(AudioDevice::Instance().MixerRunning());
    struct Case {
        const char* label;
        std::string bytes;
        bool decodes;
    };
    // The 9-byte and 4-byte texts fall in the range the mixer leaves open, and 3 bytes lies just
    // below it. The longer texts and the broken headers fail in other ways, and the good WAV
    // covers success.
    const Case cases[] = {
        {"short text", "not a sou", false},
        {"four bytes", "abcd", false},
        {"three bytes", "abc", false},
        {"text", "not a sound, only words", false},
        {"broken wav", std::string("RIFF\x10\0\0\0WAVEjunk", 16), false},
        {"broken aiff", "FORMjunkjunkjunk", false},
        {"wav", MakeWav(0.1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CountedStream stream{c.bytes};
        auto clip = engine::AudioClip::Decode("voice", stream.Open());
        // The error is read only when there is no clip, as a result that succeeded has none to
        // give.
        EXPECT_EQ(clip.ok(), c.decodes) << (clip ? "" : clip.error().message);
        EXPECT_EQ(stream.closes, 1);
        if (!c.decodes) {
            EXPECT_FALSE(clip.error().message.empty());
        } else {
            EXPECT_NE(clip.value(), nullptr);
        }
    }
}

TEST_F(AudioTest, SingleClipPlaysForItsLengthOfEngineTime) {
    AudioSource* source = MakeSource("Audio/half");
    source->Play();
    ASSERT_TRUE(source->isPlaying());
    // Kept now, because Channel() turns to -1 once the sound ends and the mixer is asked about
    // this channel afterwards.
    const int channel = source->Channel();
    ASSERT_GE(channel, 0);
    EXPECT_EQ(Mix_Playing(channel), 1);

    E().AdvanceFrames(29);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_NEAR(source->time(), 29.0 / 60, 1e-9);

    E().RunFrame();  // 30 frames: exactly half a second
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(source->time(), 0);
    EXPECT_EQ(source->Channel(), -1);
    EXPECT_EQ(AudioDevice::Instance().ChannelsInUse(), 0);
    // The source ends by engine time, so it has to halt the mixer's channel as well as forget it.
    EXPECT_EQ(Mix_Playing(channel), 0);

    // Started during a frame, before the source's own update: that frame's
    // time was spent before the sound began.
    bool started = false;
    // The hook runs in every frame; the flag lets it start the sound in the first one only, so a
    // sound that has ended is not started again.
    E().AddHook(engine::FramePhase::Input, [&] {
        if (!started) {
            started = true;
            source->Play();
        }
    });
    // The first of these 30 frames adds no play time, which leaves 29/60 s. The 31st frame
    // completes the half second.
    E().AdvanceFrames(30);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_NEAR(source->time(), 29.0 / 60, 1e-9);
    E().RunFrame();
    EXPECT_FALSE(source->isPlaying());
}

TEST_F(AudioTest, LoopingClipKeepsPlayingAndTimeWraps) {
    AudioSource* source = MakeSource("Audio/quarter", true);
    source->Play();
    E().AdvanceFrames(15);  // one pass
    EXPECT_TRUE(source->isPlaying());
    EXPECT_NEAR(source->time(), 0, 1e-9);
    E().AdvanceFrames(20);
    EXPECT_TRUE(source->isPlaying());
    // 35 frames are 0.583 s. Two full passes take 0.5 s, so the source is 5 frames into its third
    // pass.
    EXPECT_NEAR(source->time(), 35.0 / 60 - 0.5, 1e-9);
    EXPECT_EQ(Mix_Playing(source->Channel()), 1);

    // Switched off mid-pass, the loop still finishes the pass it is in.
    source->SetLoop(false);
    // 5 frames into a 15-frame pass, 9 more make 14; the frame after that ends the pass and the
    // sound.
    E().AdvanceFrames(9);
    EXPECT_TRUE(source->isPlaying());
    E().RunFrame();
    EXPECT_FALSE(source->isPlaying());
}

TEST_F(AudioTest, PauseHoldsThePositionAndStopRewinds) {
    AudioSource* source = MakeSource("Audio/half");
    source->Play();
    E().AdvanceFrames(12);
    source->Pause();
    // Far longer than the 30 frames of the clip, so a clock that ran on during the pause would
    // show.
    E().AdvanceFrames(100);
    EXPECT_FALSE(source->isPlaying());
    EXPECT_TRUE(source->isPaused());
    EXPECT_NEAR(source->time(), 12.0 / 60, 1e-9);

    source->UnPause();
    EXPECT_TRUE(source->isPlaying());
    E().AdvanceFrames(17);  // 29 frames of play in all
    EXPECT_TRUE(source->isPlaying());
    E().RunFrame();
    EXPECT_FALSE(source->isPlaying());

    source->Play();
    E().AdvanceFrames(6);
    source->Stop();
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(source->time(), 0);
    EXPECT_EQ(AudioDevice::Instance().ChannelsInUse(), 0);
    // Play after Stop starts over.
    source->Play();
    E().AdvanceFrames(3);
    // 3 frames, not 9: the 6 played before Stop are gone.
    EXPECT_NEAR(source->time(), 3.0 / 60, 1e-9);
}

TEST_F(AudioTest, VolumeAndMuteReachTheMixerChannel) {
    AudioSource* source = MakeSource("Audio/half", true);
    source->SetVolume(0.25f);
    source->Play();
    auto& device = AudioDevice::Instance();
    // The mixer's volume runs from 0 to 128, so 0.25 becomes 32 and 0.5 becomes 64.
    EXPECT_EQ(device.ChannelVolume(source->Channel()), 32);
    source->SetVolume(0.5f);  // while playing
    EXPECT_EQ(device.ChannelVolume(source->Channel()), 64);
    source->SetMute(true);
    EXPECT_EQ(device.ChannelVolume(source->Channel()), 0);
    // Values above 1 are cut to 1. The new volume is remembered during the mute but reaches the
    // channel only when the mute is lifted.
    source->SetVolume(3);
    EXPECT_EQ(source->Volume(), 1);
    EXPECT_EQ(device.ChannelVolume(source->Channel()), 0);
    source->SetMute(false);
    EXPECT_EQ(device.ChannelVolume(source->Channel()), MIX_MAX_VOLUME);
    // Muted sources still keep time.
    source->SetMute(true);
    E().AdvanceFrames(10);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_NEAR(source->time(), 10.0 / 60, 1e-9);
}

TEST_F(AudioTest, TemplatePropertiesConfigureTheSource) {
    // The template names its component by kind, so the type has to be registered under that name
    // before Instantiate runs.
    engine::ComponentFactory::Register<AudioSource>("AudioSource");
    auto made = engine::Instantiate(nlohmann::json::parse(R"({"name": "Music", "components": [
        {"kind": "AudioSource", "clip": "Audio/quarter", "volume": 0.5, "loop": true,
         "playOnAwake": true, "mute": false}]})"));
    ASSERT_TRUE(made);
    auto* music = made.value()->GetComponent<AudioSource>();
    ASSERT_TRUE(music);
    ASSERT_TRUE(music->Clip());
    EXPECT_TRUE(music->isPlaying());  // on enable
    EXPECT_TRUE(music->Loop());
    EXPECT_EQ(AudioDevice::Instance().ChannelVolume(music->Channel()), 64);

    auto quiet = engine::Instantiate(nlohmann::json::parse(R"({"name": "Click", "components": [
        {"kind": "AudioSource", "clip": "Audio/half", "playOnAwake": false}]})"));
    ASSERT_TRUE(quiet);
    EXPECT_FALSE(quiet.value()->GetComponent<AudioSource>()->isPlaying());
}

TEST_F(AudioTest, DisablingOrDestroyingASourceStopsItsSound) {
    AudioSource* source = MakeSource("Audio/half", true);
    source->Play();
    source->PlayOneShot(AudioClips::Load("Audio/quarter"));
    // The clip and the one-shot each hold a channel. The clip loops, so it cannot fall silent by
    // running out.
    EXPECT_EQ(AudioDevice::Instance().ChannelsInUse(), 2);

    // No frame runs between this and the checks: switching the object off stops its sounds at
    // once.
    source->gameObject().SetActive(false);
    EXPECT_FALSE(source->isPlaying());
    EXPECT_EQ(source->OneShotsPlaying(), 0u);
    EXPECT_EQ(AudioDevice::Instance().ChannelsInUse(), 0);

    {
        engine::LogCapture log;
        source->Play();
        EXPECT_FALSE(source->isPlaying());
        EXPECT_TRUE(log.Contains("is inactive; not playing"));
    }

    source->gameObject().SetActive(true);
    source->Play();
    source->SetEnabled(false);
    EXPECT_FALSE(source->isPlaying());
    source->SetEnabled(true);
    source->Play();
    GameObject::Destroy(&source->gameObject());
    // Destroy is followed by a frame before the check, so the object's removal has been carried
    // out by then.
    E().RunFrame();
    EXPECT_EQ(AudioDevice::Instance().ChannelsInUse(), 0);
    EXPECT_EQ(Mix_Playing(-1), 0);
}

TEST_F(AudioTest, OneShotsLayerOverTheClipOnTheirOwnChannels) {
    AudioSource* source = MakeSource("Audio/half");
    source->SetVolume(0.5f);
    source->Play();
    auto quarter = AudioClips::Load("Audio/quarter");
    source->PlayOneShot(quarter, 0.5f);
    source->PlayOneShot(quarter);
    EXPECT_EQ(source->OneShotsPlaying(), 2u);
    EXPECT_EQ(Mix_Playing(-1), 3);
    // Volume scales per shot: 0.5 * 0.5 of full.
    EXPECT_EQ(AudioDevice::Instance().ChannelVolume(source->Channel() + 1), 32);

    // 15 frames use up both quarter-second shots and half of the clip, which plays on alone.
    E().AdvanceFrames(15);
    EXPECT_EQ(source->OneShotsPlaying(), 0u);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_EQ(AudioDevice::Instance().ChannelsInUse(), 1);
}

TEST_F(AudioTest, EverySourceGetsItsOwnChannel) {
    std::vector<AudioSource*> sources;
    // A set drops repeats, so it reaches 20 only if no two sources share a channel.
    std::set<int> channels;
    for (int i = 0; i < 20; ++i) {
        sources.push_back(MakeSource("Audio/half"));
        sources.back()->Play();
        channels.insert(sources.back()->Channel());
    }
    EXPECT_EQ(channels.size(), 20u);
    // Asking for -1 channels changes nothing and returns the current number. SDL_mixer starts with
    // 8, so the device has to add more for 20 sources.
    EXPECT_GE(Mix_AllocateChannels(-1), 20);
    EXPECT_EQ(Mix_Playing(-1), 20);
    // Read before Stop, after which the source reports -1. The late source must reuse this channel
    // instead of adding another.
    const int freed = sources[3]->Channel();
    sources[3]->Stop();
    AudioSource* late = MakeSource("Audio/half");
    late->Play();
    EXPECT_EQ(late->Channel(), freed);
}

#ifdef ORU_ASSETS_DIR
// The packaged sounds from scripts/make-sounds.py: all decode, effects stay short.
TEST_F(AudioTest, PackagedSoundsDecode) {
    // Replaces the temporary folder set up by the fixture with the real assets.
    engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
    struct Case {
        const char* path;
        double maxSeconds;
    };
    for (const Case& c : {Case{"Audio/click", 1}, Case{"Audio/pop", 1}, Case{"Audio/levelup", 1},
                          Case{"Audio/gift_open", 1}, Case{"Audio/coin", 1}, Case{"Audio/shake", 1},
                          Case{"Audio/alarm", 1}, Case{"Audio/Bgm/default_bgm", 10},
                          Case{"Audio/SoundEffect/raining", 4}}) {
        SCOPED_TRACE(c.path);
        auto clip = AudioClips::Load(c.path);
        ASSERT_TRUE(clip);
        // The lower bound catches a file that decodes to next to nothing.
        EXPECT_GT(clip->Duration(), 0.01);
        EXPECT_LE(clip->Duration(), c.maxSeconds);
    }
}
#endif

TEST(AudioDeviceTest, WithoutADeviceSoundsStillKeepTimeAfterOneWarning) {
    engine::Engine::Reset({});
    AudioDevice::ResetForTests();
    const char* before = std::getenv("SDL_AUDIODRIVER");
    // Copied, because setenv may invalidate the pointer from getenv. An empty optional means the
    // variable was not set, which is not the same as set to an empty value.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);

    engine::LogCapture log;
    // The result is ignored, since no driver has that name and opening is meant to fail.
    AudioDevice::Instance().Open();
    auto clip = AudioClips::FromBytes("tone", MakeWav(0.1));
    auto* source = GameObject::Create("Speaker")->AddComponent<AudioSource>();
    source->SetClip(clip);
    source->Play();
    engine::Engine::Get().AdvanceFrames(5);
    // Results are stored and checked only after the clean-up below. A failed ASSERT returns at
    // once and would leave the driver name in place for later tests. The clip lasts 6 frames: 5
    // leave it playing, the sixth ends it.
    const bool playingBeforeEnd = source->isPlaying();
    engine::Engine::Get().RunFrame();
    const bool playingAfterEnd = source->isPlaying();

    if (saved) {
        setenv("SDL_AUDIODRIVER", saved->c_str(), 1);
    } else {
        unsetenv("SDL_AUDIODRIVER");
    }
    engine::Engine::Shutdown();
    AudioDevice::ResetForTests();

    ASSERT_TRUE(clip);
    EXPECT_NEAR(clip->Duration(), 0.1, 1e-3);
    EXPECT_TRUE(playingBeforeEnd);
    EXPECT_FALSE(playingAfterEnd);
    // Opening, decoding and playing all go without a device, yet only one warning may come of it.
    int warnings = 0;
    for (const auto& line : log.Lines()) {
        warnings += line.level == engine::LogLevel::Warning;
    }
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(log.Contains("no audio device"));
}

}  // namespace
