// The walk held by a run: snapshots that restore exactly, seeded draws, the
// selection rules by hour, and how a package load ends.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/page.h"
#include "app/scene_router.h"
#include "engine/log.h"
#include "engine_fixture.h"
#include "story/format/story_addresses.h"
#include "story/format/story_document.h"
#include "story/story_container.h"
#include "story/story_run.h"
#include "story/story_selection.h"
#include "story_test_util.h"

namespace oru {
namespace {

using nlohmann::json;
using testing_util::Node;
using testing_util::Section;

// Flattens one step of a walk into one entry of `shown`, so the size of the list counts steps. A
// choice between nodes 2 and 3 becomes "2|3", and the end of section s becomes "end s". Section
// starts are left out.
struct Lines : HandleNodeCallback {
    std::vector<std::string> shown;
    void OnStorySectionStart(const StorySection&) override {}
    void OnNodeUpdated(const StorySection&, const PlotNodePtr& node) override {
        shown.push_back(node->Id);
    }
    void OnNodeUpdated(const StorySection&, const std::vector<PlotNodePtr>& nodes) override {
        std::string choice;
        for (const auto& node : nodes) {
            choice += (choice.empty() ? "" : "|") + node->Id;
        }
        shown.push_back(choice);
    }
    void OnStorySectionEnd(const StorySection& section) override {
        shown.push_back("end " + section.SectionInfo.Id);
    }
};

// Sends the JSON through ReadStoryDocument, so a test story has to pass the reader's own rules
// before it is built. The order in the array matters: sections first, nodes second.
std::shared_ptr<const StoryData> Story(const json& sections, const json& nodes) {
    auto document = ReadStoryDocument(json::array({sections, nodes}).dump());
    EXPECT_TRUE(document.ok());
    return StoryDataBuilder::Build(std::move(document).value());
}

// Section "s": root 1 draws one of five lines at random, each of which
// draws again among five more; a second section "t" is under way beside it.
std::shared_ptr<const StoryData> DrawingStory() {
    json nodes = json::array();
    json first = Node("s", "1", "10,11,12,13,14");
    first["selectMode"] = SELECT_MODE_RANDOM;
    nodes.push_back(first);
    for (int i = 10; i < 15; ++i) {
        json line = Node("s", std::to_string(i), "20,21,22,23,24");
        line["selectMode"] = SELECT_MODE_RANDOM;
        nodes.push_back(line);
    }
    // Nodes 20 to 24 have no children, which ends the walk there: one pass shows the root, a line
    // from 10 to 14, a line from 20 to 24, then "end s".
    for (int i = 20; i < 25; ++i) {
        nodes.push_back(Node("s", std::to_string(i), ""));
    }
    nodes.push_back(Node("t", "30", "31"));
    nodes.push_back(Node("t", "31", ""));
    return Story(json::array({Section("s", 0, "1"), Section("t", 0, "30")}), nodes);
}

// Walks the current node of `section` on until the section ends.
void WalkToEnd(StoryRun& run, const StorySection& section) {
    // The current node is read again after each step, because Next moves it and the end of the
    // section makes it null. A step that offers a choice leaves the current node where it is, so
    // this loop suits only stories whose steps lead to a single node.
    for (PlotNodePtr node = run.CurrentNode(section); node; node = run.CurrentNode(section)) {
        run.Next(*node, 0);
    }
}

TEST(StoryRunTest, ARestoredSnapshotGoesOnWithTheSameLines) {
    auto story = DrawingStory();
    auto s = story->GetSection("s");
    auto t = story->GetSection("t");
    for (uint32_t seed : {1u, 2u, 3u, 99u}) {
        SCOPED_TRACE(seed);
        Lines before;
        StoryRun run(story, seed, &before);
        run.Start(*s, 0);
        // With t started as well, the snapshot has to carry a current node for each of two
        // sections. Nothing steps t afterwards, so it must still stand at 30 after the restore.
        run.Start(*t, 0);
        run.Next(*run.CurrentNode(*s), 0);  // one drawn line in
        run.SetGuideNode(story->GetPlotNode("30"));
        // Through JSON text, as a snapshot would leave the process.
        auto snapshot = StoryRunSnapshot::FromJson(json::parse(run.Snapshot().ToJson().dump()));
        ASSERT_TRUE(snapshot.ok());
        // The second snapshot is taken after the first, so equality also shows that taking one
        // leaves the run unchanged.
        EXPECT_EQ(snapshot.value(), run.Snapshot());

        Lines after;
        // The other seed matters: the two runs can agree on later draws only if Restore brings
        // back the generator's state along with the nodes.
        StoryRun fresh(story, seed + 1000, &after);
        ASSERT_TRUE(fresh.Restore(snapshot.value()).ok());
        ASSERT_TRUE(fresh.CurrentNode(*s));
        EXPECT_EQ(fresh.CurrentNode(*s)->Id, run.CurrentNode(*s)->Id);
        EXPECT_EQ(fresh.CurrentNode(*t)->Id, "30");
        EXPECT_EQ(fresh.GuideNode()->Id, "30");
        EXPECT_TRUE(fresh.IsMarked(*story->GetPlotNode("1")));

        // `before` still holds the lines from ahead of the snapshot, while `after` has heard only
        // the restored run. Clearing the first makes both lists begin at the same point.
        before.shown.clear();
        WalkToEnd(run, *s);
        WalkToEnd(fresh, *s);
        EXPECT_EQ(after.shown, before.shown);
        // The run stood on a line from 10 to 14, so what is left is one line from 20 to 24 and
        // "end s". A Restore that announced the nodes it puts back would add entries here.
        ASSERT_EQ(after.shown.size(), 2u);
        EXPECT_EQ(after.shown.back(), "end s");
        // The draws after the section agree as well.
        EXPECT_EQ(fresh.Random()(), run.Random()());
    }
}

TEST(StoryRunTest, ASnapshotThatDoesNotFitTheStoryIsRefusedAndLogged) {
    auto story = DrawingStory();
    StoryRun run(story, 5);
    run.Start(*story->GetSection("s"), 0);
    const StoryRunSnapshot good = run.Snapshot();
    struct Case {
        const char* name;
        StoryRunSnapshot snapshot;
        const char* logged;
    };
    std::vector<Case> cases;
    // Each case starts from a copy of the good snapshot and spoils one thing, so a refusal can
    // come only from that change. The parameter is `auto` because each lambda passed in has its
    // own type.
    auto add = [&](const char* name, auto change, const char* logged) {
        StoryRunSnapshot snapshot = good;
        change(snapshot);
        cases.push_back({name, snapshot, logged});
    };
    add(
        "current node gone", [](auto& s) { s.currentNodes["s"] = "404"; }, "current node 404");
    // Node 1 does exist in the story, so it is the unknown section key that has to cause the
    // refusal.
    add(
        "section gone", [](auto& s) { s.currentNodes["gone"] = "1"; }, "section gone");
    add(
        "marked node gone", [](auto& s) { s.markedNodes.push_back("404"); }, "marked node 404");
    add(
        "guide node gone", [](auto& s) { s.guideNode = "404"; }, "guide node 404");
    add(
        "generator unreadable", [](auto& s) { s.generator = "not numbers"; }, "generator");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps an error logged by an earlier one from satisfying the
        // check below.
        engine::LogCapture log;
        Lines heard;
        StoryRun fresh(story, 6, &heard);
        // Taken before the attempt and compared after it: a refused Restore must change nothing,
        // not even the parts of the snapshot that were valid, and must tell the listener nothing.
        const StoryRunSnapshot untouched = fresh.Snapshot();
        auto restored = fresh.Restore(c.snapshot);
        ASSERT_FALSE(restored.ok());
        EXPECT_NE(restored.error().message.find(c.logged), std::string::npos)
            << restored.error().message;
        bool logged = false;
        for (const auto& line : log.Lines()) {
            // Level and text have to match on the same log line; an error about something else
            // does not count.
            logged |= line.level == engine::LogLevel::Error &&
                      line.message.find(c.logged) != std::string::npos;
        }
        EXPECT_TRUE(logged);
        EXPECT_EQ(fresh.Snapshot(), untouched);
        EXPECT_TRUE(heard.shown.empty());
    }
    // These two fail before any story is involved: an array where an object is needed, and a
    // number where the list of marked nodes belongs.
    EXPECT_FALSE(StoryRunSnapshot::FromJson(json::array()).ok());
    EXPECT_FALSE(StoryRunSnapshot::FromJson({{"marked", 1}}).ok());
}

TEST(StoryRunTest, RunsOfOneSeedDrawTheSameWalksAndOthersDiffer) {
    auto story = DrawingStory();
    auto s = story->GetSection("s");
    // Each call builds a new run, so the generator starts from the seed again and two calls with
    // 42 must give equal lists.
    auto walks = [&](uint32_t seed) {
        Lines lines;
        StoryRun run(story, seed, &lines);
        // One walk has 5 x 5 = 25 possible outcomes, so two seeds could easily agree on a single
        // one. Twenty walks in a row make such a chance match remote.
        for (int i = 0; i < 20; ++i) {
            run.Start(*s, 0);
            WalkToEnd(run, *s);
        }
        return lines.shown;
    };
    EXPECT_EQ(walks(42), walks(42));
    EXPECT_NE(walks(42), walks(43));
}

// Sections: 0 upgrade, 1 morning, 2 noon, 3 night, 4 to 7 ordinary.
std::shared_ptr<const StoryData> DayStory() {
    json sections = json::array();
    json nodes = json::array();
    // The position is the section id and the value its category. Noon is category 4 and night is
    // 3, so sections 2 and 3 are not in category order.
    const int categories[] = {1, 2, 4, 3, 0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        std::string id = std::to_string(i);
        sections.push_back(Section(id, categories[i], "n" + id, 0, 3));
        // Each root gets its own word because the draw of ordinary topics passes over sections
        // whose words repeat.
        nodes.push_back(Node(id, "n" + id, "", 0, "word" + id));
    }
    return Story(sections, nodes);
}

TEST(StorySelectionTest, MainSectionsAndTopicsByHour) {
    auto story = DayStory();
    struct Case {
        int hour;
        std::set<std::string> main;  // every section the main draw can give
        std::string firstTopic;      // the special topic first, "" for none
    };
    const std::set<std::string> any = {"4", "5", "6", "7"};
    // Copies `any` before adding the special section, so the shared set stays the four ordinary
    // ids.
    auto with = [&any](const char* special) {
        std::set<std::string> ids = any;
        ids.insert(special);
        return ids;
    };
    // The hours sit on both edges of each window: 6 to 10 is morning, 11 to 15 noon and 19 to 23
    // night. Noon adds a section to the main draw but has no special topic.
    const std::vector<Case> cases = {
        {0, any, ""},         {5, any, ""},         {6, with("1"), "1"}, {10, with("1"), "1"},
        {11, with("2"), ""},  {15, with("2"), ""},  {16, any, ""},       {18, any, ""},
        {19, with("3"), "3"}, {23, with("3"), "3"},
    };
    StorySelection::Generator random(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour);
        std::set<std::string> drawn;
        // The set is compared for equality, so the 200 draws must reach each allowed section and
        // never another. Section 0, the upgrade, is in none of the expected sets.
        for (int i = 0; i < 200; ++i) {
            drawn.insert(
                StorySelection::GetMainSection(story.get(), c.hour, random)->SectionInfo.Id);
        }
        EXPECT_EQ(drawn, c.main);
        auto topics = StorySelection::GetTriggerSections(
            story.get(), StorySelection::TriggerCategoryOfHour(c.hour), random);
        // Four ordinary sections give two different topics. A special one is put in front of them
        // and makes three, so at hour 8 the list would be "1" and then two of 4 to 7.
        if (c.firstTopic.empty()) {
            ASSERT_EQ(topics.size(), 2u);
            EXPECT_NE(topics[0]->SectionInfo.Id, topics[1]->SectionInfo.Id);
        } else {
            ASSERT_EQ(topics.size(), 3u);
            EXPECT_EQ(topics[0]->SectionInfo.Id, c.firstTopic);
            EXPECT_TRUE(any.contains(topics[1]->SectionInfo.Id));
            EXPECT_TRUE(any.contains(topics[2]->SectionInfo.Id));
            EXPECT_NE(topics[1]->SectionInfo.Id, topics[2]->SectionInfo.Id);
        }
    }
    // The same generator state gives the same answer.
    StorySelection::Generator a(7), b(7);
    for (int hour = 0; hour < 24; ++hour) {
        // Both generators move on through all 24 hours, so a call that used a different count of
        // numbers on one side would show up in the later hours too.
        EXPECT_EQ(StorySelection::GetMainSection(story.get(), hour, a),
                  StorySelection::GetMainSection(story.get(), hour, b));
    }
}

class StoryLoadTest : public EngineTest {};

TEST_F(StoryLoadTest, AFailedLoadIsToldApartFromALoadedOne) {
    const std::string good =
        json::array({json::array({Section("1", 0, "1")}), json::array({Node("1", "1", "")})})
            .dump();
    struct Case {
        const char* name;
        std::string path;
        const char* why;  // "" when the story loads
    };
    const std::vector<Case> cases = {
        {"a story", testing_util::WritePackage("good.st", good), ""},
        {"an empty story", testing_util::WritePackage("empty.st", "[[],[]]"), ""},
        {"no file", testing::TempDir() + "/no_such_story.st", "cannot open story package"},
        {"not a zip",
         [] {
             auto path = testing_util::ProcessTempDir("story_load") / "plain.st";
             // The stream is a temporary, so the file is flushed and closed at the end of this
             // statement, before the container opens it.
             std::ofstream(path) << "plain text";
             return path.string();
         }(),
         "not a readable zip package"},
        {"refused document", testing_util::WritePackage("bad.st", "[[{\"id\":\"1\"}],[]]"),
         "story.json refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoryContainer container(c.path);
        // Before the first frame the result is already "not ok", the same answer a failed load
        // gives. Only IsLoaded or the callback tells a load still under way from a failed one.
        EXPECT_FALSE(container.LoadResult().ok());
        int calls = 0;
        std::optional<bool> ok;
        std::string why;
        container.SetJsonParseFinished([&](const engine::ErrorOr<void>& result) {
            ++calls;
            ok = result.ok();
            why = result.ok() ? "" : result.error().message;
        });
        // Ten frames are more than these small packages need; the spare ones would expose a
        // callback that fires twice.
        E().AdvanceFrames(10);
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(ok.has_value());
        EXPECT_EQ(*ok, std::string(c.why).empty()) << why;
        // For a story that loads, `c.why` is empty and find returns 0, so this line tests only the
        // failing cases.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(container.LoadResult().ok(), *ok);
        // IsLoaded means the load has finished, not that it succeeded, so it holds for the refused
        // packages too. LoadResult carries the outcome.
        EXPECT_TRUE(container.IsLoaded());
    }
}

// The story tool knows the app's scenes and pages without linking the app.
TEST(StoryAddressBookTest, NamesTheAppsScenesAndPages) {
    // The book keeps its own copy of these names, so this comparison is what catches the two
    // drifting apart. Pages and scenes are compared as sets, which makes their order irrelevant.
    // The scene list is written out by hand, so a new scene has to be added here and in the book.
    const StoryAddressBook& book = StoryAddressBook::App();
    EXPECT_EQ(book.sceneScheme, MSceneManager::SceneScheme);
    EXPECT_EQ(book.host, MSceneManager::Host);
    EXPECT_EQ(book.pages, std::set<std::string>(std::begin(kAppUiNames), std::end(kAppUiNames)));
    EXPECT_EQ(book.scenes,
              (std::set<std::string>{SceneName::SPLASH_SCENE, SceneName::MAIN_SCENE,
                                     SceneName::TOOLBOX_SCENE, SceneName::MEMORY_SCENE,
                                     SceneName::CLOTHES_SCENE, SceneName::SHOP_SCENE,
                                     SceneName::ALARM_SCENE, SceneName::REMIND_SCENE}));
}

}  // namespace
}  // namespace oru
