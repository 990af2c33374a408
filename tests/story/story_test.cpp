/*
 * Follows a story package from the file on disk to the lines a user is shown: loading in frame
 * steps, refusing malformed documents, walking a section's nodes, choosing sections by category
 * and hour, filling placeholders and caching stories by level. StoryTest::Load writes a package,
 * steps frames until the container reports and then hands it over; WalkTest puts a StoryRun on
 * that container's data and reads the outcome from a Journal. Selection draws use generators with
 * fixed seeds, so a result repeats from run to run. The wall clock, the preferences and the
 * sources given to StoryConfig outlive a single test, so changes to them need undoing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/wall_clock.h"
#include "engine_fixture.h"
#include "storage/prefs.h"
#include "story/story_config.h"
#include "story/story_container.h"
#include "story/story_model.h"
#include "story/story_run.h"
#include "story/story_selection.h"
#include "story_test_util.h"

namespace oru {
namespace {

using nlohmann::json;

using testing_util::Node;
using testing_util::Section;
using testing_util::WritePackage;

// Writes each callback as one line of text, so a test can compare a whole walk, order included,
// with a list such as "start s", "node 1", "node 12". A choice is one line, "nodes 2 3", and a
// null node is written as "-".
struct Journal : HandleNodeCallback {
    std::vector<std::string> lines;
    void OnStorySectionStart(const StorySection& s) override {
        lines.push_back("start " + s.SectionInfo.Id);
    }
    void OnNodeUpdated(const StorySection&, const PlotNodePtr& node) override {
        lines.push_back("node " + (node ? node->Id : std::string("-")));
    }
    void OnNodeUpdated(const StorySection&, const std::vector<PlotNodePtr>& nodes) override {
        std::string line = "nodes";
        for (const auto& n : nodes) {
            line += " " + n->Id;
        }
        lines.push_back(line);
    }
    void OnStorySectionEnd(const StorySection& s) override {
        lines.push_back("end " + s.SectionInfo.Id);
    }
};

class StoryTest : public EngineTest {
  protected:
    // Resetting the clock here and not in the test body means that a test which returns early on a
    // failed ASSERT still does not pass its set time to the next one.
    void TearDown() override {
        engine::WallClock::ResetForTests();
        EngineTest::TearDown();
    }
    // Loads a package and steps frames until its load has finished.
    std::unique_ptr<StoryContainer> Load(const std::string& document,
                                         const std::map<std::string, std::string>& files = {}) {
        auto container = std::make_unique<StoryContainer>(WritePackage("t.st", document, files));
        int finished = 0;
        container->SetJsonParseFinished([&finished](const engine::ErrorOr<void>&) { ++finished; });
        // The limit of 100 frames turns a load that never reports into a failed expectation
        // instead of an endless loop.
        for (int i = 0; i < 100 && !finished; ++i) {
            E().AdvanceFrames(1);
        }
        EXPECT_EQ(finished, 1);
        // The callback holds a reference to the local `finished`, so it must be removed before the
        // container leaves this function.
        container->SetJsonParseFinished(nullptr);
        return container;
    }
    std::unique_ptr<StoryContainer> Load(const json& sections, const json& nodes) {
        return Load(json::array({sections, nodes}).dump());
    }
};

TEST_F(StoryTest, LoadsInFrameStepsAndIsEmptyUntilDone) {
    json nodes = json::array();
    // Only node 0 is the section's root; the others just add bulk, so that the load has to spread
    // over several frames.
    for (int i = 0; i < 450; ++i) {  // more than one frame's batch
        nodes.push_back(Node("1", std::to_string(i), ""));
    }
    std::string path =
        WritePackage("big.st", json::array({json::array({Section("1", 0, "0")}), nodes}).dump(),
                     {{"voice.wav", "not audio"}});
    StoryContainer container(path);
    int finished = 0;
    container.SetJsonParseFinished([&](const engine::ErrorOr<void>&) { ++finished; });
    int frames = 0;
    while (!finished && frames < 100) {
        // While the load is under way the container answers as if empty. A partly read story must
        // never be visible, so both lookups are repeated ahead of each frame.
        EXPECT_EQ(container.GetSectionCount(false), 0);
        EXPECT_EQ(container.GetPlotNode("0"), nullptr);
        E().AdvanceFrames(1);
        ++frames;
    }
    EXPECT_EQ(finished, 1);
    EXPECT_GT(frames, 2);
    EXPECT_EQ(container.GetSectionCount(false), 1);
    EXPECT_EQ(container.GetSectionCount(true), 1);
    ASSERT_NE(container.GetPlotNode("449"), nullptr);
    EXPECT_EQ(container.GetPlotNode("449")->GetSectionId(), "1");
    // Other files of the package can be read by name once the story is loaded, while an empty or
    // unknown audio name gives null.
    EXPECT_EQ(container.ReadPackageFile("voice.wav"), std::optional<std::string>("not audio"));
    EXPECT_EQ(container.GetAudio(""), nullptr);
    EXPECT_EQ(container.GetAudio("missing.wav"), nullptr);
    // More frames after the end must not report a second time.
    E().AdvanceFrames(5);
    EXPECT_EQ(finished, 1);
}

TEST_F(StoryTest, EmptyPathLoadsNothingAndMissingFileFinishesEmpty) {
    StoryContainer none("");
    int calls = 0;
    none.SetJsonParseFinished([&](const engine::ErrorOr<void>&) { ++calls; });
    E().AdvanceFrames(5);
    // An empty path is not a failed load: no load takes place, so the callback stays silent.
    EXPECT_EQ(calls, 0);

    StoryContainer missing(testing::TempDir() + "/no_such.st");
    missing.SetJsonParseFinished([&](const engine::ErrorOr<void>&) { ++calls; });
    E().AdvanceFrames(5);
    // The count is shared and `none` is still alive, so exactly 1 means that the missing file
    // reported once and the empty path still has not reported.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(missing.GetSectionCount(false), 0);
}

TEST_F(StoryTest, ContainerDestroyedWhileLoadingIsSafe) {
    auto container = std::make_unique<StoryContainer>(WritePackage("x.st", "[[],[]]"));
    // Destroyed before a single frame has run, so the load is still pending. The frames that
    // follow would run any step left behind against a container that is gone.
    container.reset();
    E().AdvanceFrames(5);
}

TEST_F(StoryTest, ReadsMembersByTheDocumentRules) {
    json section = Section("7", 0, "1");
    // The id is given as the number 1 and is found below as "1", so numbers are accepted where
    // text is expected. No event state is given, and it reads as 0.
    json node = {
        {"sectionId", "7"}, {"type", 1},       {"id", 1},
        {"word", "hi"},     {"score", -3},     {"sound", "a.wav"},
        {"motion", 5},      {"botMotion", -1}, {"action", "jumppage://com.quill.rezivuz/X"}};
    // Type 9 is not a known node type: the node is dropped and the rest of the document still
    // loads.
    json skipped = {{"sectionId", "7"}, {"type", 9}, {"id", "2"}};
    // No section has the id "zz". The node is kept all the same, but it belongs to no section, so
    // its section id reads as empty and its category as 0.
    json question = {{"sectionId", "zz"}, {"type", 2}, {"id", "3"}};
    auto c = Load(json::array({section}), json::array({node, skipped, question}));
    auto n = c->GetPlotNode("1");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Type(), PlotNode::TYPE_PASSIVE_RESPONSE);
    EXPECT_EQ(n->Word, "hi");
    EXPECT_EQ(n->Score, -3);
    EXPECT_EQ(n->SoundName, "a.wav");
    EXPECT_EQ(n->Motion, 5);
    EXPECT_EQ(n->BotMotion, -1);
    EXPECT_EQ(n->EventState, 0);
    EXPECT_TRUE(n->ChildrenIds.empty());
    EXPECT_EQ(c->GetPlotNode("2"), nullptr);
    ASSERT_NE(c->GetPlotNode("3"), nullptr);
    EXPECT_EQ(c->GetPlotNode("3")->Type(), PlotNode::TYPE_INITIATIVE_QUESTION);
    EXPECT_EQ(c->GetPlotNode("3")->GetSectionId(), "");
    EXPECT_EQ(c->GetPlotNode("3")->GetCategoryType(), 0);
    // An index outside the list gives null, both past the end and below zero.
    EXPECT_EQ(c->GetSection(5, false), nullptr);
    EXPECT_EQ(c->GetSection(-1, true), nullptr);
}

TEST_F(StoryTest, RefusedDocumentsLeaveTheContainerEmpty) {
    struct Case {
        const char* name;
        std::string document;
    };
    // A single bad member refuses the whole document: in "missing rootNodes" the first section is
    // valid, yet the count must be 0. The value 4294967296 is 2 to the power of 32, which would
    // become a harmless-looking 0 if it were cut to 32 bits, so the reader has to check the range.
    const std::vector<Case> cases = {
        {"not JSON", "\x89PNG garbage {["},
        {"huge number", R"([[{"id":"1","rootNodes":"1","category":99999999999999999999}],[]])"},
        {"number beyond int", R"([[{"id":"1","rootNodes":"1","sceneType":4294967296}],[]])"},
        {"string for number", R"([[{"id":"1","rootNodes":"1"}],[{"id":"1","type":"1"}]])"},
        {"object for string", R"([[{"id":{},"rootNodes":"1"}],[]])"},
        {"missing rootNodes", R"([[{"id":"1","rootNodes":"1"},{"id":"2"}],[]])"},
        {"root not array", R"({"a":1})"},
        {"empty root", "[]"},
        {"list not array", R"([1,2])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto container = Load(c.document);
        // A refused document still counts as loaded, in the sense that the container has finished
        // with it and is empty.
        EXPECT_TRUE(container->IsLoaded());
        EXPECT_EQ(container->GetSectionCount(false), 0);
        EXPECT_EQ(container->GetPlotNode("1"), nullptr);
    }
}

// A section "s" whose root 1 has children given per case.
class WalkTest : public StoryTest {
  protected:
    std::unique_ptr<StoryContainer> c;
    std::unique_ptr<StoryRun> run;
    Journal journal;
    // Builds a new container and a new run over its data, with a fixed seed. The journal is kept
    // between calls, so a test that calls this more than once has to clear it.
    StorySectionPtr Make(const json& nodes, int sceneType = 2) {
        c = Load(json::array({Section("s", 0, "1", 0, sceneType)}), nodes);
        run = std::make_unique<StoryRun>(c->Data(), 7, &journal);
        return c->GetSection("s");
    }
    // Steps from the node named, not from the current one, so a test can go back to a node and try
    // another outcome. The id must exist, as the result of the lookup is dereferenced.
    std::vector<PlotNodePtr> Next(const char* id, int state) {
        return run->Next(*c->GetPlotNode(id), state);
    }
    bool Marked(const char* id) { return run->IsMarked(*c->GetPlotNode(id)); }
};

TEST_F(WalkTest, MissingChildIsSkipped) {
    // Node 13 is listed as a child but is not in the document. It must not count as a candidate,
    // or the step would become a choice of two and not a move to 12.
    auto s = Make(json::array({Node("s", "1", "12,13"), Node("s", "12", "")}));
    run->Start(*s, 0);
    auto moved = Next("1", 0);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0]->Id, "12");
    EXPECT_EQ(run->CurrentNode(*s)->Id, "12");
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"start s", "node 1", "node 12"}));
}

TEST_F(WalkTest, TwoChildrenOfStateZeroAreAChoice) {
    // Nodes 2 and 3 have event state 0 and node 4 has state 11, so the state passed to Next
    // decides which children are candidates.
    auto s = Make(json::array({Node("s", "1", "2,3,4"), Node("s", "2", "", 0, "", 2),
                               Node("s", "3", "", 0, "", 2), Node("s", "4", "", 11, "", 2)}));
    run->Start(*s, 0);
    auto moved = Next("1", 0);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_EQ(journal.lines.back(), "nodes 2 3");
    // A choice does not move the walk; node 1 stays current until one of the answers is taken.
    EXPECT_EQ(run->CurrentNode(*s)->Id, "1");
    // Another outcome picks the child of that state alone.
    auto guided = Next("1", 11);
    ASSERT_EQ(guided.size(), 1u);
    EXPECT_EQ(run->CurrentNode(*s)->Id, "4");
    // No child of the state: the section ends.
    EXPECT_TRUE(Next("1", 31).empty());
    EXPECT_EQ(journal.lines.back(), "end s");
}

TEST_F(WalkTest, EndResetsSoTheRootStartsAgainExceptInGuides) {
    // The same two-node walk runs in both scene types. At the end a main section clears its marks,
    // while a guide keeps them and so is shown once only.
    for (int sceneType : {StorySection::SCENE_TYPE_MAIN, StorySection::SCENE_TYPE_GUIDE}) {
        SCOPED_TRACE(sceneType);
        journal.lines.clear();
        auto s = Make(json::array({Node("s", "1", "2"), Node("s", "2", "")}), sceneType);
        run->Start(*s, 0);
        Next("1", 0);
        EXPECT_TRUE(Next("2", 0).empty());
        EXPECT_EQ(journal.lines.back(), "end s");
        EXPECT_EQ(run->CurrentNode(*s), nullptr);
        bool guide = sceneType == StorySection::SCENE_TYPE_GUIDE;
        EXPECT_EQ(Marked("1"), guide);
        EXPECT_EQ(Marked("2"), guide);
        journal.lines.clear();
        // In the main section the root is unmarked again, so this start is announced. In the guide
        // node 1 is still marked and the start does nothing, which leaves the journal empty.
        run->Start(*s, 0);
        EXPECT_EQ(journal.lines.empty(), guide);
    }
}

TEST_F(WalkTest, MarkedRootDoesNotStart) {
    auto s = Make(json::array({Node("s", "1", "2"), Node("s", "2", "")}));
    // Marked before any start, so it is the mark alone that holds the section back, not an earlier
    // walk.
    run->Mark(*c->GetPlotNode("1"));
    run->Start(*s, 0);
    EXPECT_TRUE(journal.lines.empty());
    EXPECT_EQ(run->CurrentNode(*s), nullptr);
}

TEST_F(WalkTest, CyclicChildrenDoNotHangTheReset) {
    // Node 2 leads back to 1, and 3 leads back to 2. The reset follows children to clear their
    // marks, so it has to stop at nodes it has already dealt with or it would circle forever.
    auto s = Make(json::array({Node("s", "1", "2"), Node("s", "2", "3,1"), Node("s", "3", "2")}));
    run->Start(*s, 0);
    Next("1", 0);
    Next("2", 5);  // no child of state 5: ends and resets
    for (const char* id : {"1", "2", "3"}) {
        EXPECT_FALSE(Marked(id)) << id;
    }
    EXPECT_EQ(journal.lines.back(), "end s");
}

TEST_F(StoryTest, RootChoiceByEventState) {
    auto c =
        Load(json::array({Section("s", 0, "1,2,3")}),
             json::array({Node("s", "1", "", 11), Node("s", "2", "", 0), Node("s", "3", "", 0)}));
    auto s = c->GetSection("s");
    StorySelection::Generator random(1);
    // Nodes 2 and 3 both fit state 0, and the earlier one in the root list is expected. Node 1
    // comes before them but has state 11.
    EXPECT_EQ(StorySelection::GetRootNode(*s, 0, random)->Id, "2");
    EXPECT_EQ(StorySelection::GetRootNode(*s, 11, random)->Id, "1");
    // No root has state 99. The answer is null and not a root of some other state.
    EXPECT_EQ(StorySelection::GetRootNode(*s, 99, random), nullptr);
}

// The position in the list becomes the section id, and its root is "n" plus that position: {2, 0}
// gives section "0" of category 2 with root n0, and section "1" of category 0 with root n1.
json Sections(const std::vector<int>& categories) {
    json list = json::array();
    for (size_t i = 0; i < categories.size(); ++i) {
        list.push_back(Section(std::to_string(i), categories[i], "n" + std::to_string(i)));
    }
    return list;
}
// Makes the roots that Sections() refers to, so the count has to match the number of categories.
// With `sameWords` the roots all carry the same text, which tests the rule on distinct words.
json RootNodes(size_t count, bool sameWords = false) {
    json list = json::array();
    for (size_t i = 0; i < count; ++i) {
        list.push_back(Node(std::to_string(i), "n" + std::to_string(i), "", 0,
                            sameWords ? "same" : "word" + std::to_string(i)));
    }
    return list;
}
std::vector<std::string> Ids(const std::vector<StorySectionPtr>& sections) {
    std::vector<std::string> ids;
    for (const auto& s : sections) {
        ids.push_back(s->SectionInfo.Id);
    }
    return ids;
}

TEST_F(StoryTest, TriggerWithThreeNormalSectionsGivesTheFirstThree) {
    StorySelection::Generator random(3);
    // Sections 1, 2 and 4 are the three ordinary ones. The answer is nevertheless the first three
    // of the whole list, so it includes the morning section 0, and even for category 3 it leaves
    // out the night section 3.
    auto c = Load(Sections({2, 0, 0, 3, 0}), RootNodes(5));
    for (int category : {0, 2, 3}) {
        EXPECT_EQ(Ids(StorySelection::GetTriggerSections(c->Data().get(), category, random)),
                  (std::vector<std::string>{"0", "1", "2"}));
    }
    EXPECT_TRUE(StorySelection::GetTriggerSections(nullptr, 0, random).empty());
}

TEST_F(StoryTest, TriggerSelectionPutsTheSpecialSectionFirst) {
    StorySelection::Generator random(3);
    auto c = Load(Sections({0, 0, 0, 0, 0, 3}), RootNodes(6));
    // The topics are drawn at random, so a pair of equal ones might show up only now and then;
    // hence the repeats.
    for (int i = 0; i < 30; ++i) {
        auto night = Ids(StorySelection::GetTriggerSections(c->Data().get(), 3, random));
        ASSERT_EQ(night.size(), 3u);
        EXPECT_EQ(night[0], "5");
        EXPECT_NE(night[1], night[2]);
        auto normal = Ids(StorySelection::GetTriggerSections(c->Data().get(), 0, random));
        ASSERT_EQ(normal.size(), 2u);
        EXPECT_NE(normal[0], normal[1]);
    }
    // No special section of the category: three normal ones.
    EXPECT_EQ(StorySelection::GetTriggerSections(c->Data().get(), 2, random).size(), 3u);
}

TEST_F(StoryTest, RandomSectionsNeedDistinctWordsAndEndWithoutThem) {
    StorySelection::Generator random(3);
    auto same = Load(Sections({0, 0, 0, 0}), RootNodes(4, true));
    // Two are asked for, but after the first draw no section with a different word is left. The
    // search has to give up with one result and not go on drawing.
    EXPECT_EQ(StorySelection::GetRandomSections(same->Data().get(), 2, true, random).size(), 1u);
    // Asking for more sections than the story has gives none at all, not the four that exist.
    // Asking for zero also gives none.
    EXPECT_TRUE(StorySelection::GetRandomSections(same->Data().get(), 5, true, random).empty());
    EXPECT_TRUE(StorySelection::GetRandomSections(same->Data().get(), 0, true, random).empty());
    auto distinct = Load(Sections({0, 0, 0, 0}), RootNodes(4));
    EXPECT_EQ(StorySelection::GetRandomSections(distinct->Data().get(), 4, true, random).size(),
              4u);
}

TEST_F(StoryTest, MainSectionFollowsTheTimeOfDay) {
    StorySelection::Generator random(3);
    // Sections: 0 upgrade, 1 morning, 2 noon, 3 night, 4 normal.
    auto c = Load(Sections({1, 2, 4, 3, 0}), RootNodes(5));
    struct Case {
        int hour;
        std::string special;
    };
    // Both edges of each window are tested along with the hours just outside them: 5 and 16 have
    // no special section, 6 and 15 do.
    const std::vector<Case> cases = {{6, "1"}, {10, "1"}, {11, "2"}, {15, "2"}, {16, ""},
                                     {18, ""}, {19, "3"}, {23, "3"}, {0, ""},   {5, ""}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.hour);
        std::set<std::string> seen;
        for (int i = 0; i < 60; ++i) {
            seen.insert(
                StorySelection::GetMainSection(c->Data().get(), k.hour, random)->SectionInfo.Id);
        }
        // The ordinary section can be drawn at any hour, and the special one only joins it. Since
        // the sets must be equal, 60 draws have to turn up both, and never the upgrade section 0.
        std::set<std::string> expected{"4"};
        if (!k.special.empty()) {
            expected.insert(k.special);
        }
        EXPECT_EQ(seen, expected);
    }
    EXPECT_EQ(StorySelection::TriggerCategoryOfHour(8), 2);
    // Noon counts for the main section but not for the topics, so hour 12 maps to the ordinary
    // category 0.
    EXPECT_EQ(StorySelection::TriggerCategoryOfHour(12), 0);
    EXPECT_EQ(StorySelection::TriggerCategoryOfHour(20), 3);
}

TEST_F(StoryTest, MainSectionWithoutEligibleSectionDoesNotHang) {
    StorySelection::Generator random(3);
    // Neither of the two upgrade sections may be drawn, so a loop that draws until one fits would
    // never end. Null is the expected answer.
    auto c = Load(Sections({1, 1}), RootNodes(2));
    EXPECT_EQ(StorySelection::GetMainSection(c->Data().get(), 8, random), nullptr);
    auto one = Load(Sections({1}), RootNodes(1));
    // A story with a single section gives that section whatever its category, even an upgrade.
    EXPECT_EQ(StorySelection::GetMainSection(one->Data().get(), 8, random)->SectionInfo.Id, "0");
}

TEST_F(StoryTest, SpecialSectionByCategory) {
    StorySelection::Generator random(3);
    auto c = Load(Sections({1001, 0, 1003, 1003}), RootNodes(4));
    EXPECT_EQ(StorySelection::GetSpecialSection(c->Data().get(), 1001, random)->SectionInfo.Id,
              "0");
    // A category that no section has gives null.
    EXPECT_EQ(StorySelection::GetSpecialSection(c->Data().get(), 1005, random), nullptr);
    // Two sections have category 1003 and either may be drawn, so the category is checked and not
    // the id.
    EXPECT_EQ(
        StorySelection::GetSpecialSection(c->Data().get(), 1003, random)->SectionInfo.Category,
        1003);
}

TEST_F(StoryTest, Placeholders) {
    Prefs::SetString(PrefsKeys::USER_NAME, "小明");
    StoryStringUtils::SetMeetDaysSource(nullptr);
    // The last second of a day: the first meeting is today, whatever the
    // hour the test runs at.
    engine::WallClock::SetLocal(2026, 12, 24, 23, 59, 59);
    // The first meeting is set to the current moment, and the day of meeting counts as day 1, not
    // 0.
    PrefsUtils::SetFirstOpenMainSceneTime(engine::WallClock::NowMillis());
    struct Case {
        std::string word, expected;
    };
    // In the third case both names are filled in, but the day count between them stays as it was:
    // a text with a name placeholder gets only its names replaced. Unknown placeholders are left
    // untouched.
    const std::vector<Case> cases = {
        {"早上好，${user_name}", "早上好，小明"},
        {"${together_days}", "1"},
        {"${user_name}${together_days}${user_name}", "小明${together_days}小明"},
        {"no placeholder", "no placeholder"},
        {"", ""},
        {"${other}", "${other}"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(StoryStringUtils::Replace(k.word), k.expected) << k.word;
    }
    // No name given at the tour: a word of address, never an empty one.
    Prefs::SetString(PrefsKeys::USER_NAME, "");
    EXPECT_EQ(StoryStringUtils::Replace("${user_name}，早安！"), "朋友，早安！");
    EXPECT_TRUE(StoryStringUtils::IsContainPlaceHolder("a ${together_days}"));
    EXPECT_FALSE(StoryStringUtils::IsContainPlaceHolder("", "${}"));
}

TEST_F(StoryTest, ConfigPathsAndCache) {
    auto& r = engine::Resources::Instance();
    // Level 1 is read from the assets and level 2 from the data directory.
    EXPECT_EQ(StoryConfig::GetStoryPath(1), r.AssetsDir().string() + "/story/level_1.st");
    EXPECT_EQ(StoryConfig::GetStoryPath(2), r.DataDir().string() + "/story/level_2.st");
    // Level 12 is above the highest story, so the story of level 7 is used. Asking for 7 by number
    // must then return the very same object, which shows that the cache goes by the capped level.
    StoryConfig::SetLevelSource([] { return 12; });
    auto top = StoryConfig::GetStory();
    EXPECT_EQ(top->Path(), StoryConfig::GetStoryPath(7));
    EXPECT_EQ(StoryConfig::GetStory(7), top);
    EXPECT_NE(StoryConfig::GetStory(3), top);
    EXPECT_EQ(StoryConfig::GetTriggerStory(), StoryConfig::GetTriggerStory());
    // The cached stories and the level source are static, so both are cleared here; otherwise a
    // later test would still be told level 12.
    StoryConfig::Destroy();
    StoryConfig::SetLevelSource(nullptr);
}

}  // namespace
}  // namespace oru
