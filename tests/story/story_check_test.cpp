/*
 * Checks the story checker and the story statistics on small documents, most of them built in the
 * test and some read from the data folder. CheckStoryFile and CheckStoryDocument return a list of
 * faults, which the helpers turn into text so that tests can compare the exact wording, location
 * and order. ComputeStoryStats returns either figures or an error, and is tested on scores, taps,
 * cycles and totals beyond 32 bits. Chain builds very long stories for both. The last test ties
 * the checker to ReadStoryDocument: the two must agree on which documents are acceptable.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <zip.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "story/format/story_check.h"
#include "story/format/story_document.h"

namespace oru {
namespace {

// Fault lines begin with the path that was passed in, so expected lines must be built from this
// same string.
std::string DataFile(const std::string& name) {
    return std::string(ORU_TEST_DATA_DIR) + "/check/" + name;
}

// A file that cannot be opened reads as an empty string, so a missing data file shows up as a
// refused document in the statistics tests.
std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Keeps the checker's order. Comparing the whole list therefore fails on an extra, a missing or a
// reordered fault, which HasLine would let pass in part.
std::vector<std::string> Lines(const std::vector<StoryFault>& faults) {
    std::vector<std::string> lines;
    for (const auto& fault : faults) {
        lines.push_back(FormatStoryFault(fault));
    }
    return lines;
}

// The whole line must match, but other faults in the list are ignored.
bool HasLine(const std::vector<StoryFault>& faults, const std::string& line) {
    for (const auto& l : Lines(faults)) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// No faults give an empty string, so a comparison with "" both tests for a good document and
// prints the faults when it fails.
std::string Joined(const std::vector<StoryFault>& faults) {
    std::string all;
    for (const auto& l : Lines(faults)) {
        all += l + "\n";
    }
    return all;
}

// One main section of `lines` lines, each leading to the next and scoring
// `score`; the last leads back to `backTo` when that is not 0.
std::string Chain(int lines, int score, int backTo = 0) {
    std::string text = R"([[{"id":"1","sceneType":2,"category":0,"rootNodes":"1"}],[)";
    for (int i = 1; i <= lines; ++i) {
        // The last line takes `backTo`, and 0 leaves "children" out so that the chain ends there.
        // Chain(3, 1) gives 1 -> 2 -> 3, while Chain(3, 1, 2) gives 1 -> 2 -> 3 -> 2, a cycle that
        // does not include the first line.
        const int next = i < lines ? i + 1 : backTo;
        text += R"({"sectionId":"1","type":1,"word":"w","id":")" + std::to_string(i) +
                R"(","score":)" + std::to_string(score);
        if (next != 0) {
            text += R"(,"children":")" + std::to_string(next) + R"(")";
        }
        // JSON allows no comma after the last element, so only the earlier lines get one.
        text += i < lines ? "}," : "}";
    }
    return text + "]]";
}

TEST(StoryCheckTest, GoodDocumentPasses) {
    auto faults = CheckStoryFile(DataFile("good.json"), StoryKind::Main);
    EXPECT_TRUE(faults.empty()) << Joined(faults);
}

// One document with the faults it must produce. The path is left out of `expected` because it
// depends on where the data folder lies; the test puts it in front.
struct BadCase {
    const char* file;
    StoryKind kind;
    std::vector<std::string> expected;  // after "<path>: "
};

class StoryCheckBadTest : public testing::TestWithParam<BadCase> {};

// Passes when each expected line is among the faults. Further faults do not fail it, so a document
// may break more rules than its case names.
TEST_P(StoryCheckBadTest, ReportsFaultWithLocation) {
    const BadCase& c = GetParam();
    std::string path = DataFile(c.file);
    auto faults = CheckStoryFile(path, c.kind);
    for (const auto& expected : c.expected) {
        EXPECT_TRUE(HasLine(faults, path + ": " + expected)) << "missing: " << expected << "\n"
                                                             << Joined(faults);
    }
}

// The messages are matched to the letter, so rewording one in the checker means changing it here
// too. Where a case lists several lines, they come from one document: the checker has to go on
// after the first fault. The kind matters as well, since the last two cases break rules that
// belong to trigger and main stories respectively.
INSTANTIATE_TEST_SUITE_P(
    Documents, StoryCheckBadTest,
    testing::Values(
        BadCase{"cycle.json",
                StoryKind::Main,
                {"section 100: node 3: cycle in children: 1 -> 2 -> 3 -> 1"}},
        BadCase{"missing_child.json",
                StoryKind::Main,
                {"section 100: node 1: child \"13\" does not exist"}},
        BadCase{"missing_root_nodes.json",
                StoryKind::Main,
                {"section 300: no \"rootNodes\": the player stops loading here"}},
        BadCase{"bad_actions.json",
                StoryKind::Main,
                {"section 100: node 1: action \"jumpscene://com.quill.rezivuz/NoSuchScene\": "
                 "unknown scene \"NoSuchScene\"",
                 "section 100: node 2: action \"jumppage://com.quill.rezivuz/NoSuchPage?x=1\": "
                 "unknown page \"NoSuchPage\"",
                 "section 100: node 3: action \"jumpscene://other.host/MainScene\": unknown host "
                 "\"other.host\"",
                 "section 100: node 4: action "
                 "\"jumpscene://com.quill.rezivuz/AlarmScene?isGuide=true&broken&n=1\": "
                 "parameter \"broken\" is not key=value"}},
        BadCase{"bad_placeholders.json",
                StoryKind::Main,
                {"section 100: node 1: unknown placeholder \"${nick}\"",
                 "section 100: node 2: \"${user_name}\" and \"${together_days}\" in one word: "
                 "only the user name is filled in",
                 "section 100: node 3: unclosed placeholder in \"oops ${user_name\""}},
        BadCase{"trigger_same_words.json",
                StoryKind::Trigger,
                {"fewer than 2 sections of category 0 with different opening words: drawing "
                 "the chat topics never ends"}},
        BadCase{"main_no_normal.json",
                StoryKind::Main,
                {"no section of category 0: choosing a main section at hours 0-5 and 16-18 "
                 "never ends"}}));

TEST(StoryCheckTest, DrawRulesFollowTheKind) {
    // The same document is fine as an extra story, where nothing is drawn.
    EXPECT_TRUE(CheckStoryFile(DataFile("main_no_normal.json"), StoryKind::Extra).empty());
    // Sections that open with the same words are a fault only for the trigger kind, so the
    // document refused as Trigger above passes as Main.
    EXPECT_TRUE(CheckStoryFile(DataFile("trigger_same_words.json"), StoryKind::Main).empty());
    // The file name decides, not the folders: extra.st inside a folder called trigger is still an
    // extra story. A level file is a main story, with or without a folder in front.
    EXPECT_EQ(StoryKindOfPath("/a/story/trigger.st"), StoryKind::Trigger);
    EXPECT_EQ(StoryKindOfPath("/a/trigger/extra.st"), StoryKind::Extra);
    EXPECT_EQ(StoryKindOfPath("level_3.st"), StoryKind::Main);
}

TEST(StoryCheckTest, OnlyGuideSectionsLeadIntoOneAnother) {
    // Two openings share one walk: fine between guide sections, whose nodes
    // are never reset; elsewhere one section's reset would clear the other's.
    auto doc = [](int sceneType) {
        // The lists are made with json::array because a braced list of pairs that start with
        // strings would otherwise turn into an object. Node 11 belongs to section 1, yet both node
        // 10 and node 20 of section 2 lead to it; only the scene type differs between the two
        // uses.
        return nlohmann::json::array(
                   {nlohmann::json::array({{{"id", "1"},
                                            {"sceneType", sceneType},
                                            {"category", 0},
                                            {"rootNodes", "10"}},
                                           {{"id", "2"},
                                            {"sceneType", sceneType},
                                            {"category", 2},
                                            {"rootNodes", "20"}}}),
                    nlohmann::json::array(
                        {{{"sectionId", "1"},
                          {"type", 1},
                          {"id", "10"},
                          {"word", "a"},
                          {"children", "11"}},
                         {{"sectionId", "1"}, {"type", 1}, {"id", "11"}, {"word", "b"}},
                         {{"sectionId", "2"},
                          {"type", 1},
                          {"id", "20"},
                          {"word", "c"},
                          {"children", "11"}}})})
            .dump();
    };
    EXPECT_TRUE(CheckStoryDocument("g.json", doc(1), StoryKind::Main).empty());
    // With scene type 2 the same document has exactly one fault, reported at the node that crosses
    // over and not at the shared node.
    EXPECT_EQ(Lines(CheckStoryDocument("m.json", doc(2), StoryKind::Main)),
              std::vector<std::string>{
                  "m.json: section 2: node 20: child \"11\" belongs to section \"1\""});
}

TEST(StoryCheckTest, ScoresBeyondTenThousandPerLineAreFaults) {
    // The limits themselves are allowed: 10000 and -10000 give no fault, 10001 and -10001 do. The
    // last score is the largest 32-bit integer, so it can still be read as a number and must be
    // caught by the range rule.
    std::string text = R"([[{"id":"1","sceneType":2,"category":0,"rootNodes":"1"}],
        [{"sectionId":"1","type":1,"id":"1","word":"a","children":"2","score":10000},
         {"sectionId":"1","type":1,"id":"2","word":"b","children":"3","score":-10000},
         {"sectionId":"1","type":1,"id":"3","word":"c","children":"4","score":10001},
         {"sectionId":"1","type":1,"id":"4","word":"d","children":"5","score":-10001},
         {"sectionId":"1","type":1,"id":"5","word":"e","score":2147483647}]])";
    EXPECT_EQ(Lines(CheckStoryDocument("s.json", text, StoryKind::Main)),
              (std::vector<std::string>{
                  "s.json: section 1: node 3: score 10001 is outside -10000..10000",
                  "s.json: section 1: node 4: score -10001 is outside -10000..10000",
                  "s.json: section 1: node 5: score 2147483647 is outside -10000..10000"}));
}

// A walk that recursed once per node would run out of stack long before.
TEST(StoryCheckTest, LongChainsAreCheckedWithTheSameFaults) {
    constexpr int kLines = 50000;
    EXPECT_EQ(Joined(CheckStoryDocument("long.json", Chain(kLines, 1), StoryKind::Main)), "");
    EXPECT_EQ(Lines(CheckStoryDocument("loop.json", Chain(kLines, 1, kLines - 1), StoryKind::Main)),
              std::vector<std::string>{
                  "loop.json: section 1: node 50000: cycle in children: 49999 -> 50000 -> 49999"});
}

// Text that is no JSON and a file that cannot be opened come back as one ordinary fault each, with
// only the path as location. A caller needs no second way of handling errors.
TEST(StoryCheckTest, UnreadableDocumentsAreFaults) {
    EXPECT_EQ(Lines(CheckStoryDocument("x.json", "not json", StoryKind::Main)),
              std::vector<std::string>{"x.json: not JSON"});
    EXPECT_EQ(Lines(CheckStoryFile("/nonexistent/level_1.st", StoryKind::Main)),
              std::vector<std::string>{"/nonexistent/level_1.st: cannot open"});
}

TEST(StoryCheckTest, PackageIsReadAndVoiceClipsChecked) {
    auto dir =
        std::filesystem::temp_directory_path() / ("story_check_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string path = (dir / "level_0.st").string();
    std::string text = R"([[{"id":"1","sceneType":2,"category":0,"rootNodes":"1"}],
        [{"sectionId":"1","type":1,"id":"1","word":"a","children":"2","sound":"hi.ogg"},
         {"sectionId":"1","type":1,"id":"2","word":"b","sound":"gone.ogg"}]])";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // libzip does not copy the buffer and reads it only when the archive is closed, so `text` must
    // live until then. The final 0 tells libzip not to free memory it does not own.
    zip_source_t* json = zip_source_buffer(archive, text.data(), text.size(), 0);
    zip_file_add(archive, "story.json", json, ZIP_FL_OVERWRITE);
    zip_source_t* clip = zip_source_buffer(archive, "ogg", 3, 0);
    zip_file_add(archive, "hi.ogg", clip, ZIP_FL_OVERWRITE);
    // Closing is what writes the archive to disk, so it has to succeed before the checker opens
    // the path.
    ASSERT_EQ(zip_close(archive), 0);

    // The clip hi.ogg holds just the three bytes "ogg" and still gives no fault: the check is
    // whether an entry of that name exists, not whether it decodes. Only the clip with no entry is
    // reported.
    EXPECT_EQ(
        Lines(CheckStoryFile(path, StoryKind::Main)),
        std::vector<std::string>{path + ": section 1: node 2: voice clip \"gone.ogg\" is not in "
                                        "the package"});
    std::filesystem::remove_all(dir);
}

TEST(StoryStatsTest, CountsSectionsScoresAndTaps) {
    auto stats = ComputeStoryStats(ReadText(DataFile("good.json")));
    ASSERT_TRUE(stats) << stats.error().message;
    // Both maps count sections by value: one section in category 0 and one in category 2, and both
    // of scene type 2.
    EXPECT_EQ(stats->sectionsPerCategory, (std::map<int, int>{{0, 1}, {2, 1}}));
    EXPECT_EQ(stats->sectionsPerSceneType, (std::map<int, int>{{2, 2}}));
    ASSERT_EQ(stats->sections.size(), 2u);
    // Section 100: lines 10 + 30 + 5; the best path is 1 -> answer 2 -> 4.
    EXPECT_EQ(stats->sections[0].totalScore, 45);
    EXPECT_EQ(stats->sections[0].bestPathScore, 40);
    EXPECT_EQ(stats->sections[0].bestPathTaps, 3);
    // Section 200: the automatic node's score never counts.
    EXPECT_EQ(stats->sections[1].totalScore, 7);
    EXPECT_EQ(stats->sections[1].bestPathTaps, 1);
    EXPECT_EQ(stats->bestSection, "100");
    // 15 passes of 40 points, 3 taps each.
    EXPECT_EQ(stats->tapsToFillGauge, 45);

    // A gauge of 50 fills on the first line of the second pass.
    auto small = ComputeStoryStats(ReadText(DataFile("good.json")), 50);
    ASSERT_TRUE(small);
    // The count stops in the middle of a pass. The first pass takes 3 taps for 40 points and one
    // more tap reaches 50, where counting whole passes would give 6.
    EXPECT_EQ(small->tapsToFillGauge, 4);
}

TEST(StoryStatsTest, LongChainsAreWalkedToTheEnd) {
    constexpr int kLines = 50000;
    auto stats = ComputeStoryStats(Chain(kLines, 1));
    ASSERT_TRUE(stats) << stats.error().message;
    ASSERT_EQ(stats->sections.size(), 1u);
    EXPECT_EQ(stats->sections[0].totalScore, kLines);
    EXPECT_EQ(stats->sections[0].bestPathScore, kLines);
    EXPECT_EQ(stats->sections[0].bestPathTaps, kLines);
    // At one point a line the default gauge of 600 is full after 600 taps, long before the first
    // pass reaches the end of the chain.
    EXPECT_EQ(stats->tapsToFillGauge, 600);

    auto looped = ComputeStoryStats(Chain(kLines, 1, kLines - 1));
    ASSERT_FALSE(looped);
    // A cycle gives an error in place of figures. The message has no path in front, since the
    // function is given text and never learns a file name.
    EXPECT_EQ(looped.error().message, "node 50000: cycle in children: 49999 -> 50000 -> 49999");
}

TEST(StoryStatsTest, TotalsDoNotWrapPast32Bits) {
    // The checker refuses such scores; the figures must still be right.
    std::string text = R"([[{"id":"1","sceneType":2,"category":0,"rootNodes":"1"},
                            {"id":"2","sceneType":2,"category":0,"rootNodes":"3"}],
        [{"sectionId":"1","type":1,"id":"1","word":"a","children":"2","score":2147483647},
         {"sectionId":"1","type":1,"id":"2","word":"b","score":2147483647},
         {"sectionId":"2","type":1,"id":"3","word":"c","children":"4","score":-2147483648},
         {"sectionId":"2","type":1,"id":"4","word":"d","score":-2147483648}]])";
    // With the gauge at the largest int, the first line of section 1 fills it alone, hence the
    // single tap expected at the end.
    auto stats = ComputeStoryStats(text, std::numeric_limits<int>::max());
    ASSERT_TRUE(stats) << stats.error().message;
    ASSERT_EQ(stats->sections.size(), 2u);
    // 2 * 2147483647 = 4294967294, and below 2 * -2147483648 = -4294967296. Held in 32 bits these
    // sums would wrap to -2 and 0, and section 2 would then look better than section 1.
    EXPECT_EQ(stats->sections[0].totalScore, 4294967294);
    EXPECT_EQ(stats->sections[0].bestPathScore, 4294967294);
    EXPECT_EQ(stats->sections[1].totalScore, -4294967296);
    EXPECT_EQ(stats->sections[1].bestPathScore, -4294967296);
    EXPECT_EQ(stats->bestSection, "1");
    EXPECT_EQ(stats->tapsToFillGauge, 1);
}

TEST(StoryStatsTest, RefusesCyclesAndReportsNoScore) {
    auto cycle = ComputeStoryStats(ReadText(DataFile("cycle.json")));
    ASSERT_FALSE(cycle);
    // Only the word is looked for here; the exact wording is compared in the long chain test.
    EXPECT_NE(cycle.error().message.find("cycle"), std::string::npos);
    auto refused = ComputeStoryStats("not a story");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the player refuses the document");
    auto stats = ComputeStoryStats(ReadText(DataFile("main_no_normal.json")));
    ASSERT_TRUE(stats);
    // With no answer to give, the optional is empty. A caller must test it, since no number stands
    // for "never fills".
    EXPECT_FALSE(stats->tapsToFillGauge);
}

}  // namespace
}  // namespace oru

namespace oru {
namespace {

// The checker reads with the player's reader: every member fault of the
// file at once, and a document passes exactly when the player takes it.
TEST(StoryCheckTest, ReadsWithThePlayersReaderAndReportsEveryMemberFault) {
    // Each member fault is of a different sort: a number written as a string, a section that is a
    // bare 7, a word that is false, a score with a fraction, a motion of 2^32, which does not fit
    // 32 bits, and a sound that is a list.
    const std::string text = R"([[{"id":"1","sceneType":"2","rootNodes":"1"},7],
        [{"sectionId":"1","type":1,"id":"1","word":false,"children":"2","score":2.5},
         {"sectionId":"1","type":1,"id":"2","motion":4294967296,"sound":[1]}]])";
    // The reader's faults come first, in document order, and the story rules follow. The sceneType
    // that could not be read counts as 0, which is why the last line complains about it a second
    // time.
    EXPECT_EQ(Lines(CheckStoryDocument("m.json", text, StoryKind::Extra)),
              (std::vector<std::string>{
                  "m.json: section 1: \"sceneType\" is not a number",
                  "m.json: a section is not an object",
                  "m.json: section 1: node 1: \"word\" is not a string",
                  "m.json: section 1: node 1: \"score\" is not a whole number in range",
                  "m.json: section 1: node 2: \"motion\" is not a whole number in range",
                  "m.json: section 1: node 2: \"sound\" is not a string",
                  "m.json: section 1: unknown sceneType 0",
              }));
    // The same text must be refused by the reader itself, or the checker would be stricter than
    // the player.
    EXPECT_FALSE(ReadStoryDocument(text).ok());

    struct Case {
        const char* name;
        std::string text;
    };
    // Good and bad documents are mixed and no verdict is written down, because the test only asks
    // that checker and reader agree. A case the reader accepts must therefore also satisfy the
    // story rules. The NUL padding is added as a counted string, since a plain literal would end
    // at the first NUL.
    const std::vector<Case> cases = {
        {"good",
         R"([[{"id":"1","sceneType":4,"rootNodes":"1"}],[{"sectionId":"1","type":1,"id":"1"}]])"},
        {"NUL padding",
         std::string(
             R"([[{"id":"1","sceneType":4,"rootNodes":"1"}],[{"sectionId":"1","type":1,"id":"1"}]])") +
             std::string(2, '\0')},
        {"byte order mark", "\xEF\xBB\xBF[[],[]]"},
        {"missing rootNodes", R"([[{"id":"1","sceneType":4}],[]])"},
        {"a middle list of junk", R"([[],{"a":[true]},[]])"},
        {"trailing garbage", "[[],[]]x"},
        {"too deep", "[[]," + std::string(1100, '[') + std::string(1100, ']') + ",[]]"},
        {"a node that is a list", "[[],[[]]]"},
        {"root of one number", "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra kind is used because it has no draw rules, which could report faults in a
        // document the reader accepts.
        EXPECT_EQ(CheckStoryDocument("c.json", c.text, StoryKind::Extra).empty(),
                  ReadStoryDocument(c.text).ok())
            << Joined(CheckStoryDocument("c.json", c.text, StoryKind::Extra));
    }
}

}  // namespace
}  // namespace oru
