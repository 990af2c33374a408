/*
 * Exercises the path from a JSON story document to a package the player can load: packing, clip
 * compaction, an external speech program, and the stories that ship. Helpers build WAV bytes and
 * small documents in memory, while the fixtures add a directory for each test, a silent audio
 * device and a frame loop that waits for a load to finish. The packing tests write to disk, then
 * read the result back and compare. The clip tests work on bytes alone. The shipped-story tests
 * read packages the build has already made, so a failure there can come from story content as well
 * as from code.
 */
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/scene_router.h"
#include "engine/audio.h"
#include "engine_fixture.h"
#include "story/format/story_check.h"
#include "story/format/story_pack.h"
#include "story/format/story_package.h"
#include "story/format/story_simulation.h"
#include "story/format/growth_rules.h"
#include "story/format/story_document.h"
#include "story/story_config.h"
#include "story/story_container.h"
#include "story/story_model.h"
#include "story/story_run.h"
#include "story/story_selection.h"

namespace oru {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Every WAV built here carries this rate, and SdlDecode expects the same rate after compaction, so
// a compactor that resampled would fail the clip tests.
constexpr uint32_t kRate = 22050;

// WAV header fields and 16-bit samples are little-endian, so the low byte goes out first whatever
// the byte order of the host.
void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
    for (int s = 0; s < 32; s += 8) {
        out.push_back(static_cast<char>((v >> s) & 0xff));
    }
}

// Builds a whole WAV file in memory: a 44-byte header, then the samples. Only 8 and 16 bits are
// laid out correctly, because any other value of bits would still write 16-bit samples under a
// header that disagrees.
std::string PcmWav(const std::vector<int16_t>& samples, uint16_t channels = 1, uint16_t bits = 16) {
    std::string data;
    for (int16_t s : samples) {
        // The same sample is repeated for each channel, so a stereo file has twice the data but
        // the same duration as the mono one.
        for (uint16_t c = 0; c < channels; ++c) {
            if (bits == 8) {
                // 8-bit WAV samples are unsigned with silence at 128: a sample of 0 becomes 128,
                // 6000 becomes 23 + 128 = 151, and -32768 becomes 0.
                data.push_back(static_cast<char>((s >> 8) + 128));
            } else {
                Put16(data, static_cast<uint16_t>(s));
            }
        }
    }
    std::string wav = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data chunk header make the 36.
    Put32(wav, static_cast<uint32_t>(36 + data.size()));
    wav += "WAVEfmt ";
    Put32(wav, 16);
    Put16(wav, 1);
    Put16(wav, channels);
    Put32(wav, kRate);
    // Bytes per second: 22050 * 1 * 16 / 8 = 44100 for 16-bit mono. The block size below is the
    // same product without the rate, 2 bytes for that format.
    Put32(wav, kRate * channels * bits / 8);
    Put16(wav, static_cast<uint16_t>(channels * bits / 8));
    Put16(wav, bits);
    wav += "data";
    Put32(wav, static_cast<uint32_t>(data.size()));
    return wav + data;
}

// Silence, then a voice-like tone (two partials), then silence.
std::vector<int16_t> Tone(double leadSeconds, double toneSeconds, double tailSeconds) {
    // Durations are truncated to whole samples, so 0.1 s gives 2205 samples and 0.05 s gives 1102.
    std::vector<int16_t> samples(static_cast<size_t>(leadSeconds * kRate), 0);
    for (size_t i = 0; i < static_cast<size_t>(toneSeconds * kRate); ++i) {
        double t = static_cast<double>(i) / kRate;
        // The two partials can add up to at most 9000, well inside the int16_t range, so the cast
        // cannot overflow.
        samples.push_back(static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220 * t) +
                                               3000 * std::sin(2 * M_PI * 660 * t)));
    }
    // resize takes a total length, hence the current size is added; the new samples are zero.
    samples.resize(samples.size() + static_cast<size_t>(tailSeconds * kRate), 0);
    return samples;
}

// What a synthesiser that always works answers with.
std::optional<std::string> Spoken(const std::vector<int16_t>& samples) {
    auto clip = CompactVoiceClip(PcmWav(samples));
    if (!clip) {
        // A clip that cannot be compacted is recorded as a test failure here. Returning only
        // nullopt would look to PackStory like a line the synthesiser could not speak.
        ADD_FAILURE() << clip.error().message;
        return std::nullopt;
    }
    return clip.release_value();
}

// Decodes through SDL, the same loader the mixer uses for clips.
std::optional<std::vector<int16_t>> SdlDecode(const std::string& wav) {
    // The stream reads straight from the string's memory without copying it, so wav has to stay
    // alive until the load below has finished.
    SDL_RWops* rw = SDL_RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
    SDL_AudioSpec format{};
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    // The 1 hands the stream to SDL, which closes it whether or not the load succeeds. The sample
    // buffer is SDL's too and goes back through SDL_FreeWAV once it has been copied.
    if (!SDL_LoadWAV_RW(rw, 1, &format, &buffer, &length)) {
        ADD_FAILURE() << SDL_GetError();
        return std::nullopt;
    }
    EXPECT_EQ(format.format, AUDIO_S16LSB);
    EXPECT_EQ(format.channels, 1);
    EXPECT_EQ(format.freq, static_cast<int>(kRate));
    // length counts bytes of decoded audio, and a 16-bit mono sample takes two of them.
    std::vector<int16_t> samples(length / 2);
    std::memcpy(samples.data(), buffer, samples.size() * 2);
    SDL_FreeWAV(buffer);
    return samples;
}

// A file that cannot be opened gives an empty string and no error, so a caller that needs the file
// has to check for that itself.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// The document layout is an array of two lists, sections first and nodes second. NodeById relies
// on the nodes being last.
json Doc(const json& sections, const json& nodes) {
    return json::array({sections, nodes});
}

// Makes one node of section 1. children is a comma-separated list of ids, and an empty one ends
// the story there. Only type 1 nodes, the lines that get voiced in these tests, carry a score.
json Line(const std::string& id, const std::string& word, const std::string& children = "",
          int type = 1) {
    return {{"sectionId", "1"}, {"type", type},         {"id", id},
            {"word", word},     {"children", children}, {"score", type == 1 ? 10 : 0}};
}

// Returns a reference into document, so the document must outlive it. Ids are compared in order
// and the first match wins.
const json& NodeById(const json& document, const std::string& id) {
    for (const auto& node : document.back()) {
        if (node["id"] == id) {
            return node;
        }
    }
    // The null value is static so that a failed lookup still has something to refer to after the
    // function returns.
    static const json none;
    ADD_FAILURE() << "no node " << id;
    return none;
}

// Shared base of the packing and shipped-story tests. It adds to the engine fixture a scratch
// directory and a loader that runs the container's parsing to its end.
class StoryPackTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Clips are loaded and measured through the audio device, so one must be open, but nothing
        // should reach real speakers.
        engine::AudioDevice::Instance().Open(engine::AudioMode::Silent);
        // The process id and the test name together keep tests that run at the same time out of
        // each other's files.
        dir = fs::path(testing::TempDir()) /
              ("story_pack_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // Tears down in the reverse order of SetUp: the audio device goes first and the engine,
        // which was set up before it, goes last.
        engine::AudioDevice::ResetForTests();
        fs::remove_all(dir);
        EngineTest::TearDown();
    }

    // Loads a package the way the player does and steps frames until done.
    std::unique_ptr<StoryContainer> Load(const std::string& path) {
        auto container = std::make_unique<StoryContainer>(path);
        // Set by the callback whether the parse worked or failed, because the ErrorOr is not
        // inspected. A caller therefore has to check the loaded content itself.
        bool finished = false;
        container->SetJsonParseFinished(
            [&finished](const engine::ErrorOr<void>&) { finished = true; });
        // Parsing completes while frames advance, so the loop has to step them. The limit of 100
        // turns a load that never finishes into a failed expectation instead of a hang.
        for (int i = 0; i < 100 && !finished; ++i) {
            E().AdvanceFrames(1);
        }
        EXPECT_TRUE(finished);
        // The callback refers to the local flag, while the container lives on in the caller, so it
        // has to be removed before this function returns.
        container->SetJsonParseFinished(nullptr);
        return container;
    }

    // Reads the document back out of a written package. A failed read records the error and gives
    // a null document.
    json PackedDocument(const std::string& path) {
        auto text = ReadStoryText(path, nullptr);
        EXPECT_TRUE(text) << (text ? "" : text.error().message);
        return text ? json::parse(text.value()) : json();
    }

    // Scratch directory of the running test, emptied before it starts and removed after it ends.
    fs::path dir;
};

TEST_F(StoryPackTest, VoicedPackageNamesClipsThePlayerCanPlay) {
    std::vector<std::string> spoken;
    PackOptions options;
    // Records each text it is asked to speak, so the test can check both which lines are voiced
    // and the exact wording.
    options.synthesize = [&](const std::string& text) -> std::optional<std::string> {
        spoken.push_back(text);
        return Spoken(Tone(0.1, 0.4, 0.1));
    };
    options.clipDir = dir.string();
    { std::ofstream(dir / "hello.wav", std::ios::binary) << PcmWav(Tone(0, 0.2, 0)); }
    // Each node stands for one case. 1 and 4 are type 1 lines with words and no clip, so they get
    // voices; 2 and 3 are type 2 answers, 5 has no words, 6 brings its own recording and 7 is type
    // 3. That gives two voiced lines and one copied clip.
    json source = Doc({{{"id", "1"}, {"sceneType", 2}, {"category", 0}, {"rootNodes", "1"}}},
                      {Line("1", "早上好，${user_name}！", "2,3"), Line("2", "早", "4", 2),
                       Line("3", "嗯", "4", 2), Line("4", "我们认识${together_days}天了", "5"),
                       Line("5", "", "6"), Line("6", "这句已经录好了", "7"), Line("7", "", "", 3)});
    // Index 5 of the node list is the node with id 6. Its clip name refers to the file just
    // written into clipDir.
    source[1][5]["sound"] = "hello.wav";

    // Nothing in the test creates the out folder, so a successful pack also shows that PackStory
    // makes the parent directory.
    std::string out = (dir / "out" / "level.st").string();
    PackReport report;
    auto written = PackStory(source.dump(), out, options, report);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(report.voiced, 2);
    EXPECT_EQ(report.clipsCopied, 1);
    EXPECT_TRUE(report.warnings.empty());
    // The recording says neutral words where the app fills in the user's.
    EXPECT_EQ(spoken, (std::vector<std::string>{"早上好，你！", "我们认识好多天了"}));
    // The temporary file beside the target must be gone once the package is in place.
    EXPECT_FALSE(fs::exists(out + ".part"));

    json packed = PackedDocument(out);
    EXPECT_EQ(NodeById(packed, "1")["sound"], "v_1.wav");
    EXPECT_EQ(NodeById(packed, "4")["sound"], "v_4.wav");
    EXPECT_EQ(NodeById(packed, "6")["sound"], "hello.wav");
    for (const char* id : {"2", "3", "5", "7"}) {
        // contains() is needed here, since operator[] on a const JSON object requires the key to
        // exist.
        EXPECT_FALSE(NodeById(packed, id).contains("sound")) << id;
    }
    // The neutral words go only into the recording. The text in the package keeps its placeholder
    // so that the real name can be filled in later.
    EXPECT_EQ(NodeById(packed, "1")["word"], "早上好，${user_name}！");
    EXPECT_TRUE(CheckStoryFile(out, StoryKind::Main).empty());

    auto container = Load(out);
    for (const char* id : {"1", "4", "6"}) {
        auto line = container->GetPlotNode(id);
        ASSERT_TRUE(line && line->Type() == PlotNode::TYPE_PASSIVE_RESPONSE) << id;
        auto clip = container->GetAudio(line->SoundName);
        ASSERT_TRUE(clip) << id;
        // The shortest source tone is the 0.2 s recording, so 0.15 s separates a clip with sound
        // in it from an empty or cut one.
        EXPECT_GT(clip->Duration(), 0.15) << id;
    }
}

// Default options carry neither a synthesiser nor a clip folder. The document must then come back
// equal to the source, with no sound fields added.
TEST_F(StoryPackTest, WithoutVoicesThePackageIsStillComplete) {
    json source = Doc({{{"id", "1"}, {"sceneType", 2}, {"category", 0}, {"rootNodes", "1"}}},
                      {Line("1", "你好", "2"), Line("2", "再见")});
    std::string out = (dir / "plain.st").string();
    PackReport report;
    auto written = PackStory(source.dump(), out, {}, report);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(report.voiced, 0);
    EXPECT_EQ(PackedDocument(out), source);
    EXPECT_TRUE(CheckStoryFile(out, StoryKind::Main).empty());
    auto container = Load(out);
    EXPECT_EQ(container->GetSectionCount(false), 1);
    EXPECT_TRUE(container->GetPlotNode("2"));
}

// The two kinds of failure differ: a line that cannot be spoken costs one warning and the package
// is still written, while a document that cannot be used must leave the earlier file as it was.
TEST_F(StoryPackTest, FailedLinesStaySilentAndBadDocumentsLeaveTheOldPackage) {
    json source = Doc({{{"id", "1"}, {"sceneType", 2}, {"category", 0}, {"rootNodes", "1"}}},
                      {Line("1", "能说", "2"), Line("2", "说不出")});
    PackOptions options;
    options.synthesize = [](const std::string& text) -> std::optional<std::string> {
        // Node 2 takes this branch, which is why the report shows one voiced line, one unvoiced
        // line and one warning.
        if (text == "说不出") {
            return std::nullopt;
        }
        return Spoken(Tone(0, 0.2, 0));
    };
    std::string out = (dir / "partly.st").string();
    PackReport report;
    auto written = PackStory(source.dump(), out, options, report);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(report.voiced, 1);
    EXPECT_EQ(report.unvoiced, 1);
    ASSERT_EQ(report.warnings.size(), 1u);
    json packed = PackedDocument(out);
    EXPECT_EQ(NodeById(packed, "1")["sound"], "v_1.wav");
    EXPECT_FALSE(NodeById(packed, "2").contains("sound"));

    // The refused packs below all target this same path, so comparing the bytes shows that a
    // refusal neither truncates nor replaces the package. The inputs are text that is not JSON, a
    // section with nothing but an id, an object in place of the array, and a node whose type is a
    // string.
    const std::string before = ReadAll(out);
    for (const std::string bad :
         {"not json", "[[{\"id\":\"1\"}],[]]", "{\"a\":1}", "[[],[{\"type\":\"one\"}]]"}) {
        PackReport ignored;
        auto refused = PackStory(bad, out, options, ignored);
        ASSERT_FALSE(refused) << bad;
        EXPECT_FALSE(refused.error().message.empty()) << bad;
        EXPECT_EQ(ReadAll(out), before) << bad;
        EXPECT_FALSE(fs::exists(out + ".part")) << bad;
    }
}

TEST_F(StoryPackTest, NewClipNamesStayInsideThePackageAndNeverCollide) {
    EXPECT_EQ(VoiceClipName("42"), "v_42.wav");
    // The id holds characters that do not belong in a file name, so its bytes are written in hex:
    // two dots give 2e2e, the slash 2f and x 78. The dash after v sets such names apart from plain
    // ids, which use an underscore.
    EXPECT_EQ(VoiceClipName("../x"), "v-2e2e2f78.wav");
    json source = Doc({{{"id", "1"}, {"sceneType", 2}, {"category", 0}, {"rootNodes", "7"}}},
                      {Line("7", "先说", "../evil"), Line("../evil", "再说", "8"),
                       Line("8", "最后", "9"), Line("9", "")});
    // An authored line already uses the name node 7 would get.
    source[1][3]["sound"] = "v_7.wav";
    // No clipDir is set, so v_7.wav is only a name in the document here. That is enough to make
    // node 7 take a different one.
    PackOptions options;
    options.synthesize = [](const std::string&) -> std::optional<std::string> {
        return Spoken(Tone(0, 0.2, 0));
    };
    std::string out = (dir / "names.st").string();
    PackReport report;
    auto written = PackStory(source.dump(), out, options, report);
    ASSERT_TRUE(written) << written.error().message;
    json packed = PackedDocument(out);
    std::string seven = NodeById(packed, "7")["sound"];
    std::string evil = NodeById(packed, "../evil")["sound"];
    EXPECT_NE(seven, "v_7.wav");
    // A slash in the name would place the clip outside the flat list of names in the package.
    EXPECT_EQ(evil.find('/'), std::string::npos);
    EXPECT_NE(seven, evil);
}

TEST(VoiceClipTest, CompactsToAShorterClipThatSdlDecodesFaithfully) {
    // 1.6 s in total, or 35280 samples, of which the 13230 in the middle are the tone. The file is
    // 70604 bytes, so the size check below wants a clip of at most 11767 bytes.
    std::vector<int16_t> source = Tone(0.5, 0.6, 0.5);
    std::string wav = PcmWav(source);
    auto clip = CompactVoiceClip(wav);
    ASSERT_TRUE(clip) << clip.error().message;
    EXPECT_LT(clip->size() * 6, wav.size());  // a third of the samples at a quarter of the bits

    auto decoded = SdlDecode(clip.value());
    ASSERT_TRUE(decoded);
    // The silence is gone, a short margin on either side is kept.
    double seconds = static_cast<double>(decoded->size()) / kRate;
    // The lower bound shows that no part of the tone was trimmed. The upper one leaves 0.2 s for
    // both margins and the padding of the last block, against the full second of silence in the
    // source.
    EXPECT_GT(seconds, 0.6);
    EXPECT_LT(seconds, 0.6 + 0.2);

    // Line the decoded tone up with the source (the cut lies a few samples
    // either way of the lead margin) and compare sample by sample.
    double bestSnr = -1e9;
    // The tone starts at sample 11025 and a lead margin of 0.03 s is 661 samples, so the decoded
    // clip should begin near sample 10364 of the source. The loop tries 10356 to 10372 and keeps
    // the best match.
    const size_t around = static_cast<size_t>(0.5 * kRate) - static_cast<size_t>(0.03 * kRate);
    for (size_t offset = around - 8; offset <= around + 8; ++offset) {
        double signal = 0;
        double noise = 0;
        for (size_t i = 0; i < static_cast<size_t>(0.6 * kRate); ++i) {
            double want = source[offset + i];
            double got = (*decoded)[i];
            signal += want * want;
            noise += (want - got) * (want - got);
        }
        // Ratio of signal to error in decibels; the required 20 dB means the error has less than a
        // hundredth of the signal's energy. Raising the noise to at least 1 avoids dividing by
        // zero on an exact match.
        bestSnr = std::max(bestSnr, 10 * std::log10(signal / std::max(noise, 1.0)));
    }
    EXPECT_GT(bestSnr, 20.0);

    // Both channels hold the same tone. A compactor that read the interleaved samples as mono
    // would give about 0.6 s in place of 0.3 s, which the bounds below catch.
    auto stereo = CompactVoiceClip(PcmWav(Tone(0, 0.3, 0), 2));
    ASSERT_TRUE(stereo) << stereo.error().message;
    auto mono = SdlDecode(stereo.value());
    ASSERT_TRUE(mono);
    // Same length as one channel (up to the silent end of the last block).
    EXPECT_GE(static_cast<double>(mono->size()) / kRate, 0.3);
    EXPECT_LT(static_cast<double>(mono->size()) / kRate, 0.3 + 0.05);
}

TEST(VoiceClipTest, RefusesWhatItCannotShip) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string why;  // the synthesiser's warning quotes it
    };
    // 30 bytes hold the 12-byte RIFF header, the 8-byte header of the format chunk and only 10 of
    // its 16 bytes, so the cut falls inside that chunk.
    std::string truncated = PcmWav(Tone(0, 0.1, 0)).substr(0, 30);
    // The silent case holds a second of samples with the value 3, not 0, so the compactor has to
    // treat faint noise as silence too.
    const Case cases[] = {
        {"not a WAV", "hello", "not a WAV file"},
        {"8-bit PCM", PcmWav(Tone(0, 0.2, 0), 1, 8), "WAV is not 16-bit PCM, mono or stereo"},
        {"only silence", PcmWav(std::vector<int16_t>(kRate, 3)), "the clip is silent"},
        {"cut in its format chunk", truncated, "WAV format chunk too short"},
        {"empty", "", "not a WAV file"},
    };
    for (const auto& c : cases) {
        auto clip = CompactVoiceClip(c.bytes);
        ASSERT_FALSE(clip) << c.what;
        EXPECT_EQ(clip.error().message, c.why) << c.what;
    }
}

// A stand-in for espeak-ng: notes its text argument and answers with a
// prepared clip, or fails on request.
class StoryPackProgramTest : public StoryPackTest {
  protected:
    void SetUp() override {
        StoryPackTest::SetUp();
        // The script's path is also the stem of its side files: .args collects the calls, and the
        // presence of .fail makes it exit with an error.
        script = (dir / "fake-tts").string();
        std::ofstream(dir / "tone.wav", std::ios::binary) << PcmWav(Tone(0.05, 0.3, 0.05));
        // The script takes the output path from the argument after -w and the text from the last
        // argument. It logs before it looks for the .fail file, so failed calls are recorded too.
        // Fields end in a NUL byte, which an argument cannot contain, so a text with line breaks
        // is logged unchanged.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "out=''; prev=''; last=''\n"
                                 "for a in \"$@\"; do\n"
                                 "  if [ \"$prev\" = -w ]; then out=\"$a\"; fi\n"
                                 "  prev=\"$a\"; last=\"$a\"\n"
                                 "done\n"
                                 "printf '%s\\0' \"$#\" \"$last\" >> \"$0.args\"\n"
                                 "[ -e \"$0.fail\" ] && exit 3\n"
                                 "cp \"$(dirname \"$0\")/tone.wav\" \"$out\"\n";
        // A file created through ofstream is not executable, so without this the synthesiser would
        // refuse the script.
        chmod(script.c_str(), 0755);
    }

    // (argument count, text) of every call, in order.
    std::vector<std::pair<int, std::string>> Calls() {
        // No log exists until the script has run once; ReadAll then gives an empty string and the
        // result is an empty list.
        std::string log = ReadAll(script + ".args");
        std::vector<std::string> fields;
        std::string field;
        for (char c : log) {
            if (c == '\0') {
                fields.push_back(field);
                field.clear();
            } else {
                field.push_back(c);
            }
        }
        std::vector<std::pair<int, std::string>> calls;
        // Fields come in pairs of count and text. The i + 1 bound leaves out a final field that
        // has no partner.
        for (size_t i = 0; i + 1 < fields.size(); i += 2) {
            calls.emplace_back(std::stoi(fields[i]), fields[i + 1]);
        }
        return calls;
    }

    std::string script;
};

// Shows that a line reaches the program as a single argument, byte for byte, with no shell in
// between to split or expand it.
TEST_F(StoryPackProgramTest, WordsReachTheProgramAsOneUntouchedArgument) {
    // Each text would change if a shell parsed it: quotes, repeated spaces, a semicolon, a command
    // substitution, backticks with a pipe and redirection, and a line break. The one with a
    // leading dash could instead be taken for an option.
    const std::vector<std::string> words = {"她说\"你好\"，'再见'",
                                            "a b  c",
                                            "好; touch " + (dir / "pwned").string(),
                                            "$(touch " + (dir / "pwned").string() + ")",
                                            "`id` & | > x",
                                            "-v 不是选项",
                                            "换行\n也算"};
    auto synthesize = MakeProgramSynthesizer(script);
    ASSERT_TRUE(synthesize) << synthesize.error().message;

    json nodes = json::array();
    for (size_t i = 0; i < words.size(); ++i) {
        // Chains the nodes into one story: index 0 is node 1 and points to 2, and the last node
        // gets no children, so every text lies on the path.
        std::string next = i + 1 < words.size() ? std::to_string(i + 2) : "";
        nodes.push_back(Line(std::to_string(i + 1), words[i], next));
    }
    json source =
        Doc({{{"id", "1"}, {"sceneType", 2}, {"category", 0}, {"rootNodes", "1"}}}, nodes);
    std::string out = (dir / "quoted.st").string();
    PackOptions options;
    options.synthesize = synthesize.release_value();
    PackReport report;
    auto written = PackStory(source.dump(), out, options, report);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(report.voiced, static_cast<int>(words.size()));

    auto calls = Calls();
    ASSERT_EQ(calls.size(), words.size() + 1);  // the test line comes first
    // The test line sets the expected number of arguments. A text split in two would raise the
    // count, and one swallowed as an option could change it.
    const int argc = calls.front().first;
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(calls[i + 1].second, words[i]);
        EXPECT_EQ(calls[i + 1].first, argc) << words[i];
    }
    // Two of the texts would create this file if any part of them were run as a command.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    json packed = PackedDocument(out);
    EXPECT_EQ(NodeById(packed, "4")["sound"], "v_4.wav");
    EXPECT_TRUE(CheckStoryFile(out, StoryKind::Main).empty());
}

// Covers four ways to have no synthesiser: a path that does not exist, a name not found on the
// PATH, a program that fails on the test line, and a file without execute permission. Each must
// show when the synthesiser is made, before any packing starts.
TEST_F(StoryPackProgramTest, NoSynthesizerWithoutARunnableProgram) {
    const std::string missing = (dir / "no-such-program").string();
    auto absent = MakeProgramSynthesizer(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "\"" + missing + "\" is not a runnable program");
    EXPECT_FALSE(MakeProgramSynthesizer("oru-no-such-program-on-path"));

    std::ofstream(script + ".fail") << "";
    auto mute = MakeProgramSynthesizer(script);
    ASSERT_FALSE(mute);
    EXPECT_EQ(mute.error().message, script + " could not speak a Mandarin test line");

    fs::remove(script + ".fail");
    // The failure marker is removed first, so the lost execute permission is the only reason left
    // for the refusal.
    chmod(script.c_str(), 0644);
    EXPECT_FALSE(MakeProgramSynthesizer(script));
}

// The shipped tour, packed and walked the way the guide results drive it.
class StoryPackContentTest : public StoryPackTest {
  protected:
    // Packs a story source without voices, checks it by the kind its name implies, and loads the
    // result. The scratch directory receives the package, so the source tree is not touched.
    std::unique_ptr<StoryContainer> PackAndLoad(const std::string& name) {
        fs::path source = fs::path(ORU_TEST_DATA_DIR) / "../../../assets/story-src" / name;
        std::string text = ReadAll(source);
        EXPECT_FALSE(text.empty()) << source;
        // The extension is added to the full name, so level_0.json becomes level_0.json.st.
        std::string out = (dir / (name + ".st")).string();
        PackReport report;
        auto written = PackStory(text, out, {}, report);
        EXPECT_TRUE(written) << written.error().message;
        EXPECT_TRUE(CheckStoryFile(out, StoryKindOfPath(name)).empty()) << name;
        return Load(out);
    }

    // Follows `states` from the root of the guide section of `category` and
    // gives the ids passed, one per step (answers joined by '|').
    std::vector<std::string> Walk(StoryContainer& story, int category,
                                  const std::vector<int>& states) {
        // Stays null when no guide section has the category. If several had it, the last one would
        // be walked.
        StorySectionPtr section;
        for (const auto& s : story.Sections(false)) {
            if (s->SectionInfo.SceneType == StorySection::SCENE_TYPE_GUIDE &&
                s->SectionInfo.Category == category) {
                section = s;
            }
        }
        EXPECT_TRUE(section);
        if (!section) {
            return {};
        }
        StoryRun run(story.Data(), 1);
        PlotNodePtr node = run.GetRootNode(*section, 0);
        // The root is recorded before any state is applied, so a full walk gives one id more than
        // there are states.
        std::vector<std::string> ids = {node->Id};
        for (int state : states) {
            auto next = run.Next(*node, state);
            // Stays empty when the story ends. That empty string is still recorded, which lets a
            // test tell an ended walk from one that ran out of states.
            std::string step;
            for (const auto& n : next) {
                step += (step.empty() ? "" : "|") + n->Id;
            }
            ids.push_back(step);
            if (next.empty()) {
                break;
            }
            // Where several answers are offered, the walk goes on from the first. After the step
            // 4|5, for example, the next state is applied to node 4.
            node = next.front();
        }
        return ids;
    }
};

TEST_F(StoryPackContentTest, TheFirstDayTourFollowsEveryGuideResult) {
    struct Case {
        const char* what;
        std::vector<int> states;
        std::vector<std::string> ids;
    };
    // The first five states of every case are 0 and lead along this shared path to node 9, where
    // the cases part.
    const std::vector<std::string> greeting = {"1", "2", "3", "4|5", "15", "9"};
    auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = greeting;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    // The sixth state is applied to node 9 and picks the branch: 3 leads to 7, 4 to 8, 1 to 10 and
    // 2 to 11. In the first case the remaining states then go 4 to 12, 11 to 13, 0 to 20, 41 to
    // 21, and four zeros through 23, 24 and 25 to the end.
    const Case cases[] = {
        {"first alarm, clothes pending, outfit changed, name saved",
         {0, 0, 0, 0, 0, 3, 4, 11, 0, 41, 0, 0, 0, 0},
         with({"7", "12", "13", "20", "21", "23", "24", "25", ""})},
        {"another alarm, clothes already shown, default info kept",
         {0, 0, 0, 0, 0, 4, 3, 42, 0, 0, 0, 0},
         with({"8", "20", "22", "23", "24", "25", ""})},
        {"alarm cancelled, outfit unchanged",
         {0, 0, 0, 0, 0, 1, 0, 12, 0},
         with({"10", "12", "14", "20"})},
        {"alarm failed", {0, 0, 0, 0, 0, 2, 0}, with({"11", "12"})},
        {"toolbox left before the wardrobe",
         {0, 0, 0, 0, 0, 1, 0, 21, 0},
         with({"10", "12", "17", "20"})},
    };
    for (const auto& c : cases) {
        // Each case gets a freshly loaded story, so nothing marked during one walk can affect the
        // next.
        auto story = PackAndLoad("level_0.json");
        EXPECT_EQ(Walk(*story, StorySection::CATEGORY_NORMAL, c.states), c.ids) << c.what;
    }
    auto story = PackAndLoad("level_0.json");
    // The nodes at which the tour sends the user to another scene. The parameters are compared in
    // full, because a changed number would open that scene in a different step of the guide.
    const std::map<std::string, std::string> actions = {
        {"9", "AlarmScene?guide=1"}, {"12", "ToolBoxScene?guide=1"}, {"20", "MainScene?guide=3"},
        {"23", "MainScene?guide=4"}, {"25", "MainScene?guide=1"},
    };
    for (const auto& [id, action] : actions) {
        auto node = story->GetPlotNode(id);
        ASSERT_TRUE(node) << id;
        EXPECT_EQ(node->Action, std::string("jumpscene://com.quill.rezivuz/") + action) << id;
    }
    EXPECT_NE(story->GetPlotNode("21")->Word.find("${user_name}"), std::string::npos);
}

TEST_F(StoryPackContentTest, ExtraGuidesContinueOnTheirResults) {
    struct Case {
        int category;
        std::vector<int> states;
        size_t steps;  // nodes passed before the end
        std::string lastAction;
    };
    // The two rows for the caller show guide differ only in the result, 51 or 52, and must end the
    // same way.
    const Case cases[] = {
        {StorySection::CATEGORY_EXTRA_CALLER_SHOW_GUIDE,
         {0, 0, 51, 0},
         4,
         "ToolBoxScene?func_guide=1&guide_func_id=3"},
        {StorySection::CATEGORY_EXTRA_CALLER_SHOW_GUIDE,
         {0, 0, 52, 0},
         4,
         "ToolBoxScene?func_guide=1&guide_func_id=3"},
        {StorySection::CATEGORY_EXTRA_TOOLBOX_GUIDE, {21, 0}, 2, "ToolBoxScene?guide=1"},
        {StorySection::CATEGORY_EXTRA_REMIND_GUIDE, {0, 0}, 2, "RemindScene?guide=1"},
    };
    for (const auto& c : cases) {
        auto story = PackAndLoad("extra.json");
        auto ids = Walk(*story, c.category, c.states);
        // One more id than steps, because the closing empty string is counted too. This also
        // secures at least three entries for the index used below.
        ASSERT_EQ(ids.size(), c.steps + 1) << c.category;
        EXPECT_EQ(ids.back(), "") << c.category;
        // Third from the end is the node that received the second to last state. For the states 21
        // and 0 the ids are the root, the next node and the empty end, so it is the root, which
        // waited for 21.
        auto waiting = story->GetPlotNode(ids[ids.size() - 3]);
        EXPECT_EQ(waiting->Action, std::string("jumpscene://com.quill.rezivuz/") + c.lastAction)
            << c.category;
    }
    auto story = PackAndLoad("extra.json");
    StorySelection::Generator random(1);
    auto cooldown = StorySelection::GetSpecialSection(
        story->Data().get(), StorySection::CATEGORY_EXTRA_COOLDOWN, random);
    ASSERT_TRUE(cooldown);
    // The cooldown line stands alone: its root leads to no further node.
    EXPECT_TRUE(StorySelection::GetRootNode(*cooldown, 0, random)->ChildrenIds.empty());
    for (const char* name : {"level_1.json", "trigger.json"}) {
        EXPECT_GT(PackAndLoad(name)->GetSectionCount(true), 8) << name;
    }
}

// The packages the build ships, read the way the player reads them: levels
// 0 and 1, the topics and the extra story from the app's assets, the later
// levels out of the package the app downloads.
class ShippedStoryTest : public StoryPackTest {
  protected:
    // Runs once for the whole suite, so the downloaded package is unpacked a single time and
    // shared by all of its tests.
    static void SetUpTestSuite() {
        // Assigns through the returned reference. The process id keeps parallel test processes
        // from sharing the folder.
        Downloaded() = fs::temp_directory_path() /
                       ("oru-shipped-" + std::to_string(::getpid()) + "-" +
                        std::to_string(reinterpret_cast<uintptr_t>(&Downloaded())));
        fs::create_directories(Downloaded());
        auto package = StoryPackage::Open(ORU_STORY_V2_ZIP);
        ASSERT_TRUE(package) << ORU_STORY_V2_ZIP;
        for (const auto& entry : package->EntryNames()) {
            // Unpacked into one folder, so a name must not lead elsewhere.
            ASSERT_EQ(fs::path(entry).filename().string(), entry);
            auto bytes = package->Read(entry);
            ASSERT_TRUE(bytes) << entry;
            std::ofstream(Downloaded() / entry, std::ios::binary) << bytes.value();
        }
    }
    static void TearDownTestSuite() {
        // The overload with an error code does not throw, so a folder that cannot be deleted does
        // not disturb the end of the run.
        std::error_code ec;
        fs::remove_all(Downloaded(), ec);
    }
    // A function-local static is created on first use and is reachable from the static suite
    // hooks. The per-test directory would not do, since it is deleted after each test.
    static fs::path& Downloaded() {
        static fs::path dir;
        return dir;
    }
    // level_2 and above come from the unpacked download. level_0, level_1 and names without the
    // level prefix, such as trigger, come from the assets.
    static fs::path ShippedPath(const std::string& name) {
        if (name.starts_with("level_") && name != "level_0" && name != "level_1") {
            return Downloaded() / (name + ".st");
        }
        return fs::path(ORU_ASSETS_DIR) / "story" / (name + ".st");
    }

    std::unique_ptr<StoryContainer> LoadShipped(const std::string& name) {
        std::string path = ShippedPath(name).string();
        EXPECT_TRUE(fs::exists(path)) << path;
        // The format check runs before the load, so a malformed package is reported by path and
        // not only through the odd behaviour of a loaded story.
        EXPECT_TRUE(CheckStoryFile(path, StoryKindOfPath(path)).empty()) << path;
        return Load(path);
    }

    // The main stories after the tour that the build ships, by level.
    static std::vector<int> ShippedLaterLevels() {
        std::vector<int> levels;
        // A level without a file is skipped here without a failure. A gap in the sequence is
        // caught by LaterLevelsPlayAllDayAndTheirUpgradeOpensTheNextMemory.
        for (int level = 2; level <= StoryConfig::MaxLevel; ++level) {
            if (fs::exists(ShippedPath("level_" + std::to_string(level)))) {
                levels.push_back(level);
            }
        }
        return levels;
    }

    // Every node a section of `story` can reach.
    static std::vector<PlotNodePtr> Reachable(const StoryContainer& story) {
        // Depth-first search with an explicit stack, starting from the roots of every section. The
        // order of the result has no meaning, and nodes that no section leads to are left out.
        std::vector<PlotNodePtr> found;
        std::set<std::string> seen;
        std::vector<PlotNodePtr> todo;
        for (const auto& section : story.Sections(false)) {
            for (const auto& id : section->SectionInfo.RootNodeIds) {
                if (auto node = story.GetPlotNode(id)) {
                    todo.push_back(node);
                }
            }
        }
        while (!todo.empty()) {
            PlotNodePtr node = todo.back();
            todo.pop_back();
            // A node can be pushed several times when several lines lead to it. Only the first
            // visit counts, which also ends the walk on stories that loop back.
            if (!seen.insert(node->Id).second) {
                continue;
            }
            found.push_back(node);
            for (const auto& child : node->Children()) {
                if (child) {
                    todo.push_back(child);
                }
            }
        }
        return found;
    }
};

// Oru answers what the user picked: two answers of one question that say
// different things never lead to the same line of hers.
TEST_F(ShippedStoryTest, DifferentAnswersGetDifferentReplies) {
    // Questions, by package and node id, whose answers mean the same and may
    // share a reply.
    const std::set<std::pair<std::string, std::string>> alike = {};
    std::vector<std::string> names = {"level_0", "level_1", "trigger", "extra"};
    for (int level : ShippedLaterLevels()) {
        names.push_back("level_" + std::to_string(level));
    }
    for (const auto& name : names) {
        auto story = LoadShipped(name);
        size_t questions = 0;
        for (const auto& node : Reachable(*story)) {
            std::vector<PlotNodePtr> answers;
            for (const auto& child : node->Children()) {
                if (child && child->Type() == PlotNode::TYPE_INITIATIVE_QUESTION) {
                    answers.push_back(child);
                }
            }
            // With fewer than two answers there is no choice to tell apart, so the node does not
            // count as a question.
            if (answers.size() < 2 || alike.count({name, node->Id})) {
                continue;
            }
            ++questions;
            // Reply line -> the answer that leads to it.
            std::map<std::string, std::string> replied;
            // The map is new for each question, so the same reply may appear under different
            // questions and is compared only among the answers to one.
            for (const auto& answer : answers) {
                EXPECT_FALSE(answer->ChildrenIds.empty())
                    << name << ": \"" << answer->Word << "\" leads nowhere";
                for (const auto& reply : answer->Children()) {
                    ASSERT_TRUE(reply) << name << ": " << answer->Id;
                    // emplace keeps the first answer stored for a reply. If answers A and B both
                    // lead to the same words, the second insert fails, finds A stored and reports
                    // the pair. Two answers with identical words may share a reply.
                    auto [at, added] = replied.emplace(reply->Word, answer->Word);
                    EXPECT_TRUE(added || at->second == answer->Word)
                        << name << ": \"" << node->Word << "\" answers \"" << at->second
                        << "\" and \"" << answer->Word << "\" alike: \"" << reply->Word << "\"";
                }
            }
        }
        // The walk reaches the questions at all: every package asks some.
        EXPECT_GT(questions, 0u) << name;
    }
}

TEST_F(ShippedStoryTest, TheFriendshipQuestionRepliesToEachAnswerAndGoesOn) {
    auto story = LoadShipped("level_0");
    auto question = story->GetPlotNode("3");
    ASSERT_TRUE(question);
    ASSERT_EQ(question->Word, "以后我们就要一起生活啦，你愿意和我做朋友吗？");
    // The one reply both answers used to share.
    const std::string shared = "嘿嘿，那我们慢慢来，先从每天的小事开始熟悉吧。";
    // Builds with and without voices both have to pass, so the package itself tells which it is:
    // one clip on any reachable line means it was voiced.
    bool voiced = false;
    for (const auto& node : Reachable(*story)) {
        voiced = voiced || !node->SoundName.empty();
    }
    std::map<std::string, std::string> replies;  // answer -> reply
    for (const auto& answer : question->Children()) {
        ASSERT_TRUE(answer);
        // Exactly one reply is required, because only the first child is examined below.
        ASSERT_EQ(answer->Children().size(), 1u) << answer->Word;
        auto reply = answer->Children().front();
        ASSERT_TRUE(reply) << answer->Word;
        replies[answer->Word] = reply->Word;
        EXPECT_NE(reply->Word, shared) << answer->Word;
        EXPECT_GT(reply->Score, 0) << answer->Word;
        // A package built with voices voices the new lines too.
        EXPECT_EQ(!reply->SoundName.empty(), voiced) << reply->Word;
        // Both ways lead on to the alarm, where the tour goes on.
        EXPECT_EQ(reply->ChildrenIds, std::vector<std::string>{"9"}) << reply->Word;
    }
    // Keyed by the answer's words, so two entries mean two differently worded answers. The count
    // is checked first, since operator[] below would add an absent answer with an empty reply.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_NE(replies["当然愿意！"], replies["先认识一下吧"]);
}

// A level after the tour is played for days: its main scene needs enough
// ordinary sections and some for each time of day, and the level's rise
// plays its one upgrade section, whose line opens the memory of the next
// level; the last level has nothing to rise to.
TEST_F(ShippedStoryTest, LaterLevelsPlayAllDayAndTheirUpgradeOpensTheNextMemory) {
    std::vector<int> levels = ShippedLaterLevels();
    ASSERT_FALSE(levels.empty());
    for (size_t i = 0; i < levels.size(); ++i) {
        // A gap would leave a level with no story at all between two that have one.
        EXPECT_EQ(levels[i], static_cast<int>(i) + 2) << "no main story for level " << i + 2;
    }
    for (int level : levels) {
        std::string name = "level_" + std::to_string(level);
        // Only the tour's levels ship in the app; the rest is downloaded.
        EXPECT_FALSE(fs::exists(fs::path(ORU_ASSETS_DIR) / "story" / (name + ".st"))) << name;
        auto story = LoadShipped(name);
        // operator[] starts a category at zero, so one with no sections at all fails the minimums
        // below like any other shortage.
        std::map<int, int> perCategory;
        std::vector<StorySectionPtr> upgrades;
        for (const auto& section : story->Sections(false)) {
            // Any other scene would play the line outside the main scene; a
            // guide's lines would also stay marked for good.
            EXPECT_EQ(section->SectionInfo.SceneType, StorySection::SCENE_TYPE_MAIN)
                << name << ": section " << section->SectionInfo.Id;
            ++perCategory[section->SectionInfo.Category];
            if (section->SectionInfo.Category == StorySection::CATEGORY_MAIN_UPGRADE) {
                upgrades.push_back(section);
            }
        }
        EXPECT_GE(perCategory[StorySection::CATEGORY_NORMAL], 10) << name;
        for (int category : {StorySection::CATEGORY_MORNING, StorySection::CATEGORY_NOON,
                             StorySection::CATEGORY_NIGHT}) {
            EXPECT_GE(perCategory[category], 2) << name << ": category " << category;
        }
        // There is no next level to open here, so an upgrade section would have nowhere to lead,
        // and the checks on its action are skipped.
        if (level == StoryConfig::MaxLevel) {
            EXPECT_TRUE(upgrades.empty()) << name;
            continue;
        }
        ASSERT_EQ(upgrades.size(), 1u) << name;
        StorySelection::Generator random(1);
        // The fixed seed keeps the choice the same on every run, should the section have more than
        // one root.
        auto root = StorySelection::GetRootNode(*upgrades.front(), 0, random);
        ASSERT_TRUE(root) << name;
        // Read the way the player reads it when the line is tapped.
        auto params = MSceneManager::GetParamsFromUrl(root->Action);
        ASSERT_TRUE(params) << name << ": \"" << root->Action << "\"";
        EXPECT_NE(root->Action.find("/MemoryScene?"), std::string::npos) << name;
        auto memory = params->find("memory_id");
        ASSERT_NE(memory, params->end()) << name << ": " << root->Action;
        // The type is checked before the value is read, so an id that was parsed as text is
        // reported with its action and does not throw in get. For level 2 the expected id is 3.
        ASSERT_TRUE(memory->second.is_number_integer()) << name << ": " << root->Action;
        EXPECT_EQ(memory->second.get<int>(), level + 1) << name;
    }
}

// Balanced with the simulator: a user who plays an hour a day, in the
// morning or at night, fast or slow, still has ordinary sections she has
// not met when the next level begins, at every level after the tour.
TEST_F(ShippedStoryTest, NoLevelRunsOutOfNewSectionsBeforeTheNext) {
    // Filled in level order starting with level_0, so that an index into this list is also the
    // level number.
    std::vector<SimulatedStory> stories;
    std::vector<std::string> names = {"level_0", "level_1"};
    for (int level : ShippedLaterLevels()) {
        names.push_back("level_" + std::to_string(level));
    }
    for (const auto& name : names) {
        auto text = ReadStoryText(ShippedPath(name).string(), nullptr);
        ASSERT_TRUE(text) << name;
        auto document = ReadStoryDocument(text.value());
        ASSERT_TRUE(document) << name;
        stories.push_back({name, StoryDataBuilder::Build(document.release_value())});
    }
    auto tables = ReadGrowthTables(std::string(ORU_ASSETS_DIR) + "/Text");
    ASSERT_TRUE(tables);
    std::ifstream seed(std::string(ORU_ASSETS_DIR) + "/db/MyDatabase.sql");
    std::ostringstream sql;
    sql << seed.rdbuf();
    auto memories = ParseMemoryCards(sql.str());
    ASSERT_TRUE(memories);
    // Seconds between taps and the hour at which play starts. With three seeds each, the four
    // users make twelve simulated runs.
    const struct {
        int tapSeconds;
        int startHour;
    } users[] = {{4, 20}, {4, 8}, {8, 12}, {2, 21}};
    for (const auto& user : users) {
        for (uint32_t seedValue = 1; seedValue <= 3; ++seedValue) {
            SimulationOptions options;
            options.tapSeconds = user.tapSeconds;
            options.startHour = user.startHour;
            options.seed = seedValue;
            // The parsed stories, growth tables and memory cards are the same for every run; only
            // the options change.
            SimulationResult result =
                SimulateGrowth(stories, tables.value(), memories.value(), options);
            // The tour's level is the guide; a level whose next one never
            // begins (the last, played for good) cannot run out before it.
            for (size_t i = 1; i < result.levels.size() && i + 1 < result.reached.size(); ++i) {
                // With four levels listed and four reached, i takes the values 1 and 2: level 0 is
                // the guide, and level 3 has no later level to run out before. A user who gets
                // less far is checked only for the levels actually left behind.
                EXPECT_GT(result.levels[i].ordinaryNeverReached, 0u)
                    << result.levels[i].name << ": every ordinary section played before level "
                    << i + 1 << " (a tap every " << user.tapSeconds << " s from "
                    << user.startHour << ":00, seed " << seedValue << ")";
            }
        }
    }
}

// Oru grows with the user: what she says at one level she does not say
// again word for word at another, nor as a chat topic.
TEST_F(ShippedStoryTest, NoLineOfOrusRepeatsAcrossLevelsOrTopics) {
    // The extra story is not part of this comparison; only the levels and the chat topics are.
    std::vector<std::string> names = {"level_0", "level_1", "trigger"};
    for (int level : ShippedLaterLevels()) {
        names.push_back("level_" + std::to_string(level));
    }
    std::map<std::string, std::string> firstSaidIn;  // line -> package
    for (const auto& name : names) {
        auto story = LoadShipped(name);
        for (const auto& node : Reachable(*story)) {
            if (node->Type() != PlotNode::TYPE_PASSIVE_RESPONSE) {
                continue;
            }
            // Remembers the package that said a line first. Meeting the line again in that same
            // package is allowed, and only a different package fails.
            auto [at, added] = firstSaidIn.emplace(node->Word, name);
            EXPECT_TRUE(added || at->second == name)
                << "\"" << node->Word << "\" in " << at->second << " and " << name;
        }
    }
}

}  // namespace
}  // namespace oru
