/*
 * Tests the path from the memory seed's SQL to one WAV clip per memory: parsing the texts, writing
 * the clips through a synthesiser callback, running the oru-story program on a seed, and loading
 * the packaged clips through the engine. Sound is mostly judged by duration, since a clip whose
 * length follows from its text shows where it came from. The fixture gives each test its own
 * folder, which Narrate fills and OutFiles and Decoded read back. OutFiles needs a successful
 * Narrate first, because listing a folder that does not exist throws.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/audio.h"
#include "engine/resources.h"
#include "engine_fixture.h"
#include "story/format/growth_rules.h"
#include "story/format/memory_narration.h"
#include "story/format/story_pack.h"

namespace oru {
namespace {

namespace fs = std::filesystem;

// Used for the sample count, the phase and the header alike, so a tone keeps its length in seconds
// if this changes.
constexpr uint32_t kRate = 22050;

// WAV fields are little-endian, so the low byte goes first whatever the host's own byte order.
void Put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
// Low byte first again: 22050 is 0x5622 and goes out as 22 56 00 00.
void Put32(std::string& out, uint32_t v) {
    for (int s = 0; s < 32; s += 8) {
        out.push_back(static_cast<char>((v >> s) & 0xff));
    }
}

// A tone of `seconds`, as a synthesiser's raw 16-bit WAV.
std::string ToneWav(double seconds) {
    std::string data;
    // The cast drops a partial sample: 0.5 seconds gives 11025 samples, which is 22050 bytes of
    // data.
    for (size_t i = 0; i < static_cast<size_t>(seconds * kRate); ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The value goes through int16_t first because converting a negative double straight to an
        // unsigned type is undefined; the second cast then only keeps the bits. A peak of 6000
        // stays well inside the 16-bit range.
        Put16(data,
              static_cast<uint16_t>(static_cast<int16_t>(6000 * std::sin(2 * M_PI * 220 * t))));
    }
    std::string wav = "RIFF";
    // The RIFF size counts all that follows its own field: 4 bytes for "WAVE", 24 for the fmt
    // chunk with its header, and 8 for the data chunk's header make 36, plus the samples.
    Put32(wav, static_cast<uint32_t>(36 + data.size()));
    wav += "WAVEfmt ";
    // The fmt body is 16 bytes long: PCM, one channel, the sample rate, bytes per second, bytes
    // per frame and bits per sample. With one channel of two bytes a frame is 2 bytes and a second
    // is 44100, so these fields must change together.
    Put32(wav, 16);
    Put16(wav, 1);
    Put16(wav, 1);
    Put32(wav, kRate);
    Put32(wav, kRate * 2);
    Put16(wav, 2);
    Put16(wav, 16);
    wav += "data";
    Put32(wav, static_cast<uint32_t>(data.size()));
    return wav + data;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Seeds written the way the packaged one is: the table, then one insert.
constexpr const char* kTwoMemoriesSeed = R"(-- two memories, ids apart
CREATE TABLE IF NOT EXISTS Memory (_id INTEGER PRIMARY KEY AUTOINCREMENT, _title TEXT, _coverPath TEXT, _textContent TEXT, _audioPath TEXT, _amountChips INTEGER);
INSERT INTO Memory (_id, _title, _coverPath, _textContent, _audioPath, _amountChips) VALUES
(11, '长', 'Drawable/Memory/cover_2',
 '那天的雨下得很大，小小的车站里只剩下我一个人。屋檐上的水一串串落下来，把站台的灯光都打碎了。我抱着膝盖数着经过的列车，一直在等一个说好要来的人。',
 'Audio/Memory/memory_11', 4),
(3, '短', 'Drawable/Memory/cover_1', '花海很美。', 'Audio/Memory/memory_3', 1);
)";

class MemoryNarrationTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::AudioDevice::Instance().Open(engine::AudioMode::Silent);
        // Process id and test name keep tests that run side by side apart. The folder is still
        // emptied first, because a process id can come round again and find an older run's files.
        dir = fs::path(testing::TempDir()) /
              ("memory_narration_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        engine::AudioDevice::ResetForTests();
        fs::remove_all(dir);
        EngineTest::TearDown();
    }

    // The clip's length as the engine's decoder reads it; nullopt when it
    // does not decode.
    std::optional<double> Decoded(const fs::path& file) {
        auto clip = engine::AudioClip::Decode(file.filename().string(), ReadAll(file));
        if (!clip) {
            // ADD_FAILURE records the failure and goes on, which a fatal ASSERT cannot do in a
            // function that returns a value. Callers therefore have to check the optional before
            // reading it.
            ADD_FAILURE() << file << ": " << clip.error().message;
            return std::nullopt;
        }
        return clip.value()->Duration();
    }

    // Runs the story tool's narrate command on `seed` into dir/out.
    int Narrate(const std::string& seed, const std::vector<std::string>& voiceArgs) {
        const fs::path seedFile = dir / "seed.sql";
        // The stream is a temporary that closes at the end of this statement, so the seed is
        // completely written before the program starts.
        std::ofstream(seedFile, std::ios::binary) << seed;
        std::vector<std::string> argv = {std::string(ORU_BIN_DIR) + "/oru-story", "narrate"};
        // The options go between the command and the two paths, so a lone "--voice" is directly
        // followed by the seed's path.
        argv.insert(argv.end(), voiceArgs.begin(), voiceArgs.end());
        argv.push_back(seedFile.string());
        argv.push_back((dir / "out").string());
        return RunProgram(argv);
    }

    // The files in dir/out, by name.
    std::vector<std::string> OutFiles() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "out")) {
            names.push_back(entry.path().filename().string());
        }
        // Directory order is unspecified. The sort is by bytes, not by number, so memory_11.wav
        // comes before memory_3.wav.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

TEST_F(MemoryNarrationTest, TheSeedsTextsAreReadAsTheDatabaseWouldStoreThem) {
    // The columns stand in a different order in each insert and the rows are not in id order, so
    // columns must be matched by name and the result sorted by id: 2, 1, 5 comes back as 1, 2, 5.
    // NULL becomes an empty text, a doubled quote becomes one, and brackets, semicolons and dashes
    // inside a literal are plain text.
    auto texts = ParseMemoryTexts(R"(
INSERT INTO Memory (_textContent, _id, _amountChips) VALUES
('it''s (one), "two"; -- not a comment', 2, 4),
(NULL, 1, 1);
INSERT INTO Memory (_id, _textContent) VALUES (5, '');
)");
    ASSERT_TRUE(texts) << texts.error().message;
    ASSERT_EQ(texts->size(), 3u);
    EXPECT_EQ(texts.value()[0].id, 1);
    EXPECT_EQ(texts.value()[0].text, "");
    EXPECT_EQ(texts.value()[1].id, 2);
    EXPECT_EQ(texts.value()[1].text, "it's (one), \"two\"; -- not a comment");
    EXPECT_EQ(texts.value()[2].id, 5);

    // In turn: no text column, a number as the text, a string as the id, and a literal that never
    // closes. Each must fail the whole parse instead of dropping the row.
    for (const char* broken : {"INSERT INTO Memory (_id, _title) VALUES (1, 'x');",
                               "INSERT INTO Memory (_id, _textContent) VALUES (1, 42);",
                               "INSERT INTO Memory (_id, _textContent) VALUES ('1', 'x');",
                               "INSERT INTO Memory (_id, _textContent) VALUES (1, 'x"}) {
        EXPECT_FALSE(ParseMemoryTexts(broken)) << broken;
    }
}

// The writer with a synthesiser whose clip lasts a tenth of a second per
// byte of text, so each clip shows which text it was made from.
TEST_F(MemoryNarrationTest, EveryMemoryGetsItsOwnTextsClipOrSilenceAndNothingElseStays) {
    std::vector<std::string> heard;
    LineSynthesizer synthesize = [&heard](const std::string& text) -> std::optional<std::string> {
        heard.push_back(text);
        if (text.find("哑") != std::string::npos) {
            return std::nullopt;
        }
        // size() counts bytes, not characters: the ten numerals take three bytes each in UTF-8, so
        // their clip lasts 30 * 0.1 = 3 seconds.
        auto clip = CompactVoiceClip(ToneWav(0.1 * static_cast<double>(text.size())));
        EXPECT_TRUE(clip);
        return clip ? std::optional<std::string>(clip.release_value()) : std::nullopt;
    };
    const fs::path out = dir / "Audio" / "Memory";
    fs::create_directories(out);
    // A clip of a memory gone from the seed and a stopped run's leftover go;
    // what the writer does not own stays.
    for (const char* name :
         {"memory_9.wav", "memory_2.wav.part", "memory_intro.wav", "notes.txt"}) {
        std::ofstream(out / name) << "x";
    }

    // One memory for each way through the writer: a placeholder, an empty text, a text the
    // synthesiser gives no clip for, and a plain text with a two-digit id.
    const std::vector<MemoryText> memories = {
        {2, "我叫${user_name}"}, {4, ""}, {7, "哑"}, {10, "一二三四五六七八九十"}};
    NarrationReport report;
    auto written = WriteMemoryNarrations(memories, out.string(), synthesize, report);
    ASSERT_TRUE(written) << written.error().message;

    // Placeholders are spoken as the story lines speak them.
    EXPECT_EQ(heard, (std::vector<std::string>{SpokenText("我叫${user_name}"), "哑",
                                               "一二三四五六七八九十"}));
    EXPECT_EQ(heard.front().find("${"), std::string::npos);
    // Memories 2 and 10 are voiced. Memory 4 is silent without the synthesiser being asked, which
    // is why its text is absent from `heard`; memory 7 is silent because the synthesiser returned
    // nothing.
    EXPECT_EQ(report.voiced, 2);
    EXPECT_EQ(report.silent, 2);
    EXPECT_EQ(report.warnings.size(), 2u);
    // The report keeps the order of the memories, so memory_10.wav is last here but first in the
    // list sorted by name below.
    EXPECT_EQ(report.written, (std::vector<std::string>{"memory_2.wav", "memory_4.wav",
                                                        "memory_7.wav", "memory_10.wav"}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"memory_10.wav", "memory_2.wav", "memory_4.wav",
                                              "memory_7.wav", "memory_intro.wav", "notes.txt"}));

    // Measured on the spoken text, because that is what the synthesiser receives, not the text
    // with its placeholder.
    const double expected2 = 0.1 * static_cast<double>(SpokenText("我叫${user_name}").size());
    const double expected10 = 0.1 * std::string("一二三四五六七八九十").size();
    struct Case {
        const char* file;
        double seconds;
    } cases[] = {{"memory_2.wav", expected2},
                 {"memory_4.wav", kSilentNarrationSeconds},
                 {"memory_7.wav", kSilentNarrationSeconds},
                 {"memory_10.wav", expected10}};
    for (const auto& c : cases) {
        auto seconds = Decoded(out / c.file);
        ASSERT_TRUE(seconds) << c.file;
        // The compaction keeps a little lead and tail around the tone.
        EXPECT_NEAR(*seconds, c.seconds, 0.15) << c.file;
    }
}

TEST_F(MemoryNarrationTest, TheToolVoicesEachMemoryFromItsTextWithEspeakNg) {
    if (!FindProgram(ProgramVoice::DEFAULT_PROGRAM)) {
        GTEST_SKIP() << "espeak-ng is not installed";
    }
    ASSERT_EQ(Narrate(kTwoMemoriesSeed, {"--voice", ProgramVoice::DEFAULT_PROGRAM}), 0);
    EXPECT_EQ(OutFiles(), (std::vector<std::string>{"memory_11.wav", "memory_3.wav"}));
    auto shortClip = Decoded(dir / "out" / "memory_3.wav");
    auto longClip = Decoded(dir / "out" / "memory_11.wav");
    ASSERT_TRUE(shortClip && longClip);
    // Five characters are said in about a second, seventy in many.
    EXPECT_GT(*shortClip, kSilentNarrationSeconds);
    // A ratio holds whatever pace the voice speaks at, where a fixed length would not.
    EXPECT_GT(*longClip, 4 * *shortClip);
}

TEST_F(MemoryNarrationTest, WithoutAVoiceTheToolStillWritesEveryClip) {
    // Two ways to be without a voice: switched off by the option, or naming a program that does
    // not exist. Both must exit with 0 and give the same silent files.
    const std::vector<std::vector<std::string>> silentRuns = {
        {"--no-voice"}, {"--voice", (dir / "no-such-program").string()}};
    for (const auto& voiceArgs : silentRuns) {
        // Without this the second run could pass on the files the first one left.
        fs::remove_all(dir / "out");
        ASSERT_EQ(Narrate(kTwoMemoriesSeed, voiceArgs), 0) << voiceArgs.back();
        EXPECT_EQ(OutFiles(), (std::vector<std::string>{"memory_11.wav", "memory_3.wav"}));
        for (const char* file : {"memory_3.wav", "memory_11.wav"}) {
            auto seconds = Decoded(dir / "out" / file);
            ASSERT_TRUE(seconds) << file;
            EXPECT_NEAR(*seconds, kSilentNarrationSeconds, 0.01) << file;
        }
    }
}

// Status 1 stands for a seed that cannot be narrated, status 2 for arguments that are wrong, such
// as "--voice" with no program or an unknown option.
TEST_F(MemoryNarrationTest, TheToolRefusesSeedsItCannotNarrate) {
    struct Case {
        const char* what;
        std::string seed;
        int status;
    } cases[] = {
        {"no memory rows", "CREATE TABLE Memory (_id INTEGER, _textContent TEXT);", 1},
        {"no text column", "INSERT INTO Memory (_id, _title) VALUES (1, 'x');", 1},
        {"cut in a row", "INSERT INTO Memory (_id, _textContent) VALUES (1, 'x", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Narrate(c.seed, {"--no-voice"}), c.status) << c.what;
        // A refused seed must not even create the output folder, so parsing has to succeed before
        // anything is written.
        EXPECT_FALSE(fs::exists(dir / "out")) << c.what;
    }
    EXPECT_EQ(Narrate(kTwoMemoriesSeed, {"--voice"}), 2);
    EXPECT_EQ(Narrate(kTwoMemoriesSeed, {"--loud"}), 2);
}

// What the build made from the packaged seed, read the way the app reads it.
TEST_F(MemoryNarrationTest, EveryShippedMemoryHasANarrationTheEngineLoads) {
    const std::string assets = ORU_ASSETS_DIR;
    // The ids come from the packaged seed itself, so a memory added there without a clip among the
    // assets fails this test.
    auto memories = ParseMemoryTexts(ReadAll(fs::path(assets) / "db" / "MyDatabase.sql"));
    ASSERT_TRUE(memories) << memories.error().message;
    ASSERT_FALSE(memories->empty());
    engine::Resources::Configure(assets, dir);
    // Emptied before the loop so that each clip is read from these assets, and again after it so
    // that none stays cached for a later test.
    engine::AudioClips::ClearCache();
    for (const auto& memory : memories.value()) {
        const std::string path = "Audio/Memory/memory_" + std::to_string(memory.id);
        auto clip = engine::AudioClips::Load(path);
        ASSERT_TRUE(clip) << path;
        EXPECT_GT(clip->Duration(), 0.0) << path;
    }
    engine::AudioClips::ClearCache();
}

}  // namespace
}  // namespace oru
