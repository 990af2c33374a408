/*
 * Plays small stories on the real main scene and checks what the player would see and what is
 * stored and reported. The main fixture writes story packages into a temporary assets folder,
 * swaps the story's outside services for recorders and resets the shared managers. A test then
 * opens the main scene, taps on the bubble, the options or Oru, and reads the bubble's text, the
 * preferences and the recorded rows. Stories have to be written before the scene opens, because
 * opening it loads them. Hours, experience triggers and the event channel are tested without a
 * scene.
 */
#include <gtest/gtest.h>

#include <any>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_setup.h"
#include "app/chat_button.h"
#include "app/core/event_manager.h"
#include "app/core/page.h"
#include "app/scene_router.h"
#include "engine/audio.h"
#include "engine/dispatcher.h"
#include "engine/log.h"
#include "engine/scene.h"
#include "engine/settings_store.h"
#include "engine/ui.h"
#include "engine/wall_clock.h"
#include "engine_fixture.h"
#include "models/model_touch.h"
#include "numerical/frozen_manager.h"
#include "numerical/numerical_manager.h"
#include "remind/alarm_scene.h"
#include "storage/prefs.h"
#include "story/chat_message.h"
#include "story/chat_options.h"
#include "story/main_scene_story_controller.h"
#include "story/story_config.h"
#include "story/story_events.h"
#include "story/story_master.h"
#include "story/story_scene.h"
#include "story/story_selection.h"
#include "story_test_util.h"
#include "tallyx_rows.h"
#include "toolbox/settings_script.h"

namespace oru {
namespace {

using nlohmann::json;
using testing_util::Node;
using testing_util::Section;

// The categories of a section, passed last to Section. They share their small values with the node
// types that follow, and both are plain ints, so the compiler does not notice when one is used for
// the other.
constexpr int kGuide = 1;
constexpr int kMain = 2;
constexpr int kTrigger = 3;
constexpr int kExtra = 4;
constexpr int kLine = 1;
constexpr int kAnswer = 2;
constexpr int kAutomatic = 3;

// The order of the parameters differs from Node's: Node takes the event state before the word. The
// score is set afterwards because it is not among Node's arguments. The json comes back by value,
// so a test can still add an action or a sound to it.
json Line(const std::string& section, const std::string& id, const std::string& children,
          const std::string& word, int score = 0, int eventState = 0) {
    json node = Node(section, id, children, eventState, word, kLine);
    node["score"] = score;
    return node;
}

// The word of an answer is the label in the option list. Answers get no score and event state 0
// here; what follows a choice is the node named in children.
json Answer(const std::string& section, const std::string& id, const std::string& children,
            const std::string& word) {
    return Node(section, id, children, 0, word, kAnswer);
}

// The order matters: the parser takes sections from the first list and nodes from the last.
std::string Doc(const json& sections, const json& nodes) {
    return json::array({sections, nodes}).dump();
}

// An ordinary main section: a line, two answers, a closing line.
std::string OrdinaryMainStory() {
    return Doc(json::array({Section("2", 0, "40", 0, kMain)}),
               json::array({Line("2", "40", "41,42", "今天过得怎么样？", 30),
                            Answer("2", "41", "43", "很好"), Answer("2", "42", "43", "一般"),
                            Line("2", "43", "", "那就好~", 20)}));
}

std::string ExtraStory() {
    // The second argument of Section tells the sections apart by their occasion: 1003 and 1005 are
    // the categories ExpTrigger gives for 1500 and 2100 experience, and the line of section 900 is
    // what a frozen tap shows.
    return Doc(
        json::array({Section("900", 1001, "901", 0, kExtra), Section("910", 1003, "911", 0, kGuide),
                     Section("920", 1005, "921", 0, kGuide)}),
        json::array({Line("900", "901", "", "我在整理回忆，等一会儿再来找我吧"),
                     Line("910", "911", "", "电话好像响了"),
                     Line("920", "921", "", "要不要设个提醒？")}));
}

std::string TriggerStory() {
    json sections = json::array();
    json nodes = json::array();
    const std::vector<std::string> words = {"聊聊天气", "你喜欢什么", "讲个笑话", "今天吃什么"};
    for (size_t i = 0; i < words.size(); ++i) {
        // Each topic takes a block of ten ids: for i = 2 the section is 520, its root 521 and the
        // reply 522. The root is an answer, because its word is the label offered to the player,
        // and the reply below it is the first line shown.
        std::string id = std::to_string(500 + i * 10);
        std::string root = std::to_string(501 + i * 10);
        std::string reply = std::to_string(502 + i * 10);
        sections.push_back(Section(id, 0, root, 0, kTrigger));
        nodes.push_back(Answer(id, root, reply, words[i]));
        // The reply repeats the label behind a fixed prefix, so a test can work out the expected
        // bubble from whichever label was offered.
        nodes.push_back(Line(id, reply, "", "回答" + words[i], 10));
    }
    // Sections 600 and 610 carry 2 and 3, the categories TriggerCategoryOfHour returns for the
    // morning and the night. The four topics above carry 0 and belong to no special hour.
    sections.push_back(Section("600", 2, "601", 0, kTrigger));
    nodes.push_back(Answer("600", "601", "602", "早安"));
    nodes.push_back(Line("600", "602", "", "早上好", 10));
    sections.push_back(Section("610", 3, "611", 0, kTrigger));
    nodes.push_back(Answer("610", "611", "612", "晚安"));
    nodes.push_back(Line("610", "612", "", "晚安，好梦", 10));
    return Doc(sections, nodes);
}

// Plays stories on the real main scene, with packages of the test's own in
// place of the shipped ones.
class PlayerTest : public EngineTest {
  protected:
    // Some tests call this again by hand for each of their cases, so it has to work on the
    // leftovers of an earlier round. It resets the managers but does not clear the recording
    // members such as chips and reports.
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        // The shipped assets, except for the story folder.
        assets = testing_util::ProcessTempDir("player_assets");
        // create_symlink throws when its target exists, so an earlier round's folder has to go
        // first. remove_all deletes symlinks without following them, which keeps the shipped
        // assets behind the links intact.
        std::filesystem::remove_all(assets);
        std::filesystem::create_directories(assets / "story");
        for (const auto& entry : std::filesystem::directory_iterator(ORU_ASSETS_DIR)) {
            // The story folder stays a real directory: through a link, the test packages would be
            // written over the shipped ones.
            if (entry.path().filename() != "story") {
                std::filesystem::create_symlink(entry.path(), assets / entry.path().filename());
            }
        }
        engine::Resources::Configure(assets, testing_util::ProcessTempDir("player_data"));
        RegisterAppComponents();
        RegisterChatComponents();
        RegisterToolboxComponents();
        RegisterAlarmComponents();
        NumericalManager::ResetForTests();
        StoryEventManager::ResetForTests();
        StoryConfig::Destroy();
        MSceneManager::ResetForTests();
        PageManager::ResetForTests();
        StoryServices::Reset();
        auto& services = StoryServices::Get();
        // The hooks capture this fixture. TearDown therefore resets StoryServices, or they would
        // point at a destroyed test object.
        services.showCoolingTimeDialog = [this](engine::GameObject* parent, int source) {
            dialogs.push_back({parent, source});
        };
        // Returns a copy made at the time of the call, so a test may fill memories at any point
        // before the story asks for them.
        services.allMemories = [this] { return memories; };
        services.collectChip = [this] { ++chips; };
        services.report = [this](const std::string& table, const json& row) {
            reports.push_back({table, row});
        };
        auto& scenes = E().Scenes();
        scenes.RegisterTemplate(SceneName::MAIN_SCENE, "Scenes/MainScene");
        RegisterRouterScenes();
        PageManager::GetInstance();
        // A default set for tests that do not care. Calling Stories again before the scene opens
        // replaces the same files.
        Stories(OrdinaryMainStory(), TriggerStory(), ExtraStory());
    }
    // The clock goes back first because some tests set it. The bubble and the option window are
    // dismissed before EngineTest::TearDown, while the engine they live in is still up.
    void TearDown() override {
        engine::WallClock::ResetForTests();
        ChatMessageView::Dismiss();
        ChatOptionWindow::Get().Dismiss();
        StoryServices::Reset();
        EngineTest::TearDown();
        StoryConfig::Destroy();
        StoryEventManager::ResetForTests();
        StoryConfig::SetLevelSource(nullptr);
    }

    // An empty level1 means that no level_1.st is written. None can be left over either, since
    // SetUp empties the folder.
    void Stories(const std::string& level0, const std::string& trigger, const std::string& extra,
                 const std::string& level1 = "") {
        auto dir = assets / "story";
        testing_util::WritePackageAt((dir / "level_0.st").string(), level0);
        testing_util::WritePackageAt((dir / "trigger.st").string(), trigger);
        testing_util::WritePackageAt((dir / "extra.st").string(), extra);
        if (!level1.empty()) {
            testing_util::WritePackageAt((dir / "level_1.st").string(), level1);
        }
    }

    // Loads the main scene and lets the stories finish loading.
    void OpenMainScene() {
        // A failed ASSERT leaves this helper but not the test that called it. The checks after the
        // call still run and fail in turn, so the first message is the one to read.
        ASSERT_TRUE(E().Scenes().LoadScene(SceneName::MAIN_SCENE));
        E().AdvanceFrames(30);
    }

    StoryMaster& Master() { return StoryMaster::Get(); }

    // The full line in the bubble; "" without a bubble.
    static std::string Bubble() {
        auto* bubble = ChatMessageView::Current();
        if (bubble == nullptr) {
            return "";
        }
        return bubble->GetComponent<ChatMessageView>()->Printer()->Content();
    }
    // A tap on the bubble, once its line is typed out.
    void TapBubble() {
        // Checked because the pointer is used right below. The click then goes through the
        // button's own handler, and the frame after it lets the effects of the tap settle before
        // the test looks.
        auto* bubble = ChatMessageView::Current();
        ASSERT_NE(bubble, nullptr);
        bubble->GetComponent<ChatMessageView>()->Printer()->FinishPrint();
        bubble->Find("MessageBox")->GetComponent<engine::Button>()->OnPointerClick({});
        E().AdvanceFrames(1);
    }
    // No window and a window without entries both give an empty list.
    static std::vector<std::string> Options() {
        auto* list = ChatOptionWindow::Get().ListView();
        return list ? list->Data() : std::vector<std::string>{};
    }
    // The index is the position in what Options() returns. It goes to the list's click handler
    // unchecked, so a test has to know how many options are up.
    void ChooseOption(int index) {
        auto* list = ChatOptionWindow::Get().ListView();
        ASSERT_NE(list, nullptr);
        list->itemClick()(index);
        E().AdvanceFrames(1);
    }
    void TapOru() {
        auto* oru = engine::FindObject(MainSceneStoryController::ModelOru);
        ASSERT_NE(oru, nullptr);
        // Calls the model's click action directly, so no screen position or hit test is involved.
        oru->GetComponent<HumanController>()->TouchHelper()->ClickAction({});
        E().AdvanceFrames(1);
    }
    // Null when the canvas does not exist, as before the main scene is open. Callers that use the
    // result at once rely on an open scene.
    engine::GameObject* Foreground(const char* child) {
        auto* canvas = engine::FindObject(MainSceneStoryController::ForegroundCanvas);
        return canvas ? canvas->Find(child) : nullptr;
    }
    int Reports(const std::string& table, const std::string& field, int value) const {
        int count = 0;
        for (const auto& [name, row] : reports) {
            // A row without the field counts as -1, so asking for the value -1 would also count
            // rows that lack it. The bool of the comparison adds 1 or 0.
            count += name == table && row.value(field, -1) == value;
        }
        return count;
    }

    std::filesystem::path assets;
    // What the replaced services recorded: the parent and source of each dialog asked for, and
    // further down the number of chips collected and the report rows with their table names.
    std::vector<std::pair<engine::GameObject*, int>> dialogs;
    std::vector<json> memories;
    int chips = 0;
    std::vector<std::pair<std::string, json>> reports;
};

// ---- a conversation ----

TEST_F(PlayerTest, LinesAddTheirScoreWhenTappedAwayAndAnswersLeadOn) {
    OpenMainScene();
    EXPECT_EQ(Bubble(), "今天过得怎么样？");
    // In these rows section_id holds the id of the node, 40, and node_id the id of its section, 2.
    // At least one is asked for, as the test does not fix how often a line is reported.
    EXPECT_GE(Reports("vela_cn_chat", "section_id", 40), 1);

    TapBubble();
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 30);
    EXPECT_EQ(Options(), (std::vector<std::string>{"很好", "一般"}));
    EXPECT_EQ(Bubble(), "") << "the answers replace the bubble";

    ChooseOption(1);
    EXPECT_EQ(Bubble(), "那就好~");
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 30) << "answers add nothing";

    // The last line has no children: the bubble closes and the score still
    // counts. A tap on Oru then ends the section, and a main section starts
    // again (here the same one, from its root).
    TapBubble();
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 50);
    EXPECT_EQ(Bubble(), "");
    TapOru();
    EXPECT_EQ(Bubble(), "今天过得怎么样？");
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 50);
}

// With the story's default reporter the rows reach the shell's analytics
// class through their table classes: the fields in the table's order (not
// the JSON's), with its force flag.
TEST_F(PlayerTest, StoryRowsReachTheAnalyticsClassInTheirTablesOrder) {
    // Copies the fixture's hooks, resets the services to get the default reporter, and puts the
    // copy back with only that hook exchanged. The copy has to come before the reset, which drops
    // the fixture's hooks.
    StoryServices kept = StoryServices::Get();
    StoryServices::Reset();
    kept.report = StoryServices::Get().report;
    StoryServices::Get() = kept;
    // Installed before the scene opens, because the opening itself sends the first
    // vela_cn_mainpage row.
    TallyxRows analytics;
    analytics.Install();

    OpenMainScene();
    ASSERT_EQ(Bubble(), "今天过得怎么样？");
    TapBubble();
    ChooseOption(0);
    TapBubble();
    TapOru();

    EXPECT_EQ(analytics.Malformed(), 0);
    const std::string level = std::to_string(NumericalManager::GetInstance().GetLevel());
    const auto chat = analytics.Of("vela_cn_chat");
    ASSERT_FALSE(chat.empty());
    // Only the first chat row is compared, the one for the opening line. The true at the end is
    // the force flag, and the level is read from the manager so that the text does not depend on a
    // fixed value.
    EXPECT_EQ(chat.front(),
              (TallyxRow{"vela_cn_chat",
                         "node_id=2&section_id=40&click=1&para_type=2&value=" + level, true}));
    // The page's own opening, then the tap on Oru.
    EXPECT_EQ(analytics.Of("vela_cn_mainpage"),
              (std::vector<TallyxRow>{{"vela_cn_mainpage", "click=1", true},
                                      {"vela_cn_mainpage", "click=2", true}}));
}

// The bubble's continue mark: on a finished line that a tap takes further,
// never on the line that ends the section.
TEST_F(PlayerTest, TheContinueMarkShowsOnLinesThatLeadOn) {
    OpenMainScene();
    // False without a bubble, without a mark, or when the mark or one of its parents is inactive.
    auto marked = [] {
        auto* bubble = ChatMessageView::Current();
        auto* mark = bubble ? bubble->GetComponent<ChatMessageView>()->ContinueMark() : nullptr;
        return mark != nullptr && mark->ActiveInHierarchy();
    };
    // Completes the typing without tapping, so the line stays up. It uses the bubble unchecked,
    // hence the ASSERT on its text before each call.
    auto finish = [this] {
        ChatMessageView::Current()->GetComponent<ChatMessageView>()->Printer()->FinishPrint();
        E().AdvanceFrames(1);
    };
    ASSERT_EQ(Bubble(), "今天过得怎么样？");
    EXPECT_FALSE(marked()) << "not while it types";
    finish();
    EXPECT_TRUE(marked()) << "the answers come next";

    TapBubble();
    ChooseOption(0);
    ASSERT_EQ(Bubble(), "那就好~");
    finish();
    EXPECT_FALSE(marked()) << "the last line of the section";
}

// ---- voices ----

// A mono 16-bit WAV of `seconds` of a quiet tone.
std::string Wav(double seconds) {
    constexpr uint32_t kRate = 22050;
    std::string data;
    // Half a second gives 11025 samples, two bytes each. The cast drops a fraction of a sample,
    // well within the tolerance used for the duration.
    const auto samples = static_cast<uint32_t>(seconds * kRate);
    for (uint32_t i = 0; i < samples; ++i) {
        // A sawtooth that climbs from 0 to 4900 and starts over every 50 samples, which at 22050
        // samples a second is 441 Hz.
        const auto s = static_cast<int16_t>((i % 50) * 100);
        data.push_back(static_cast<char>(s & 0xff));
        data.push_back(static_cast<char>((s >> 8) & 0xff));
    }
    // Writes the low byte first, as WAV requires, whatever the byte order of the machine: 22050 in
    // four bytes becomes 22 56 00 00 in hex.
    auto put = [](std::string& out, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
        }
    };
    std::string wav = "RIFF";
    // The RIFF size counts what follows it: 36 bytes of header plus the samples. For half a second
    // that is 36 + 22050 = 22086.
    put(wav, 36 + static_cast<uint32_t>(data.size()), 4);
    wav += "WAVEfmt ";
    // The format block: its size 16, format 1 for uncompressed PCM, one channel, the sample rate,
    // the bytes per second (44100), the bytes per sample frame (2) and the bits per sample (16). A
    // change to one of the last values has to be carried through to the others.
    put(wav, 16, 4);
    put(wav, 1, 2);
    put(wav, 1, 2);
    put(wav, kRate, 4);
    put(wav, kRate * 2, 4);
    put(wav, 2, 2);
    put(wav, 16, 2);
    wav += "data";
    put(wav, static_cast<uint32_t>(data.size()), 4);
    return wav + data;
}

// Here each answer leads to a line of its own, 43 or 44, so the voice heard shows which one was
// followed.
class VoiceTest : public PlayerTest {
  protected:
    void SetUp() override {
        PlayerTest::SetUp();
        engine::AudioDevice::Instance().Open(engine::AudioMode::Silent);
        json nodes = json::array({Line("2", "40", "41,42", "今天过得怎么样？", 30),
                                  Answer("2", "41", "43", "很好"), Answer("2", "42", "44", "一般"),
                                  Line("2", "43", "", "那就好~", 20),
                                  Line("2", "44", "", "明天会更好", 20)});
        nodes[0]["sound"] = "v40.wav";
        nodes[3]["sound"] = "v43.wav";
        nodes[4]["sound"] = "v44.wav";
        // Replaces the level_0.st that PlayerTest::SetUp wrote, this time with the clips packed in
        // under the names that the sound members use.
        testing_util::WritePackageAt(
            (assets / "story" / "level_0.st").string(),
            Doc(json::array({Section("2", 0, "40", 0, kMain)}), nodes),
            {{"v40.wav", Wav(0.5)}, {"v43.wav", Wav(0.3)}, {"v44.wav", Wav(0.4)}});
    }
    void TearDown() override {
        // Waits first, so that no decode is still running on a worker when the scene and the audio
        // device go away.
        engine::Dispatcher::Instance().WaitForWorkers();
        PlayerTest::TearDown();
        engine::AudioDevice::ResetForTests();
    }
    // Lets decodes under way finish and hands them back, one frame.
    void Settle() {
        // The order matters: the workers must be done before the frame runs, or the frame would
        // have nothing to hand back.
        engine::Dispatcher::Instance().WaitForWorkers();
        E().AdvanceFrames(1);
    }
    engine::AudioSource& Voice() {
        auto* voice = Master().VoicePlayer();
        // ASSERT_NE cannot be used here, since it needs a function that returns void.
        EXPECT_NE(voice, nullptr);
        return *voice;
    }
    std::string Playing() {
        auto& voice = Voice();
        return voice.isPlaying() && voice.Clip() ? voice.Clip()->Name() : "";
    }
};

TEST_F(VoiceTest, APreparedLineStartsItsOwnVoiceWithoutADecodeOnTheFrame) {
    OpenMainScene();
    Settle();
    TapBubble();  // the answers are offered: the lines behind them decode meanwhile
    Settle();
    // Read after Settle and just before the choice, so the comparison at the end covers exactly
    // the step from the answer to its line.
    const uint64_t decodes = engine::AudioClip::DecodesOnThisThread();
    ChooseOption(1);
    EXPECT_EQ(Bubble(), "明天会更好");
    EXPECT_EQ(Playing(), "v44.wav") << "the voice starts with its line";
    EXPECT_NEAR(Voice().Clip()->Duration(), 0.4, 0.01);
    EXPECT_EQ(engine::AudioClip::DecodesOnThisThread(), decodes);
}

TEST_F(VoiceTest, AnUnpreparedLineIsVoicedWhenItsClipArrivesWithinTheLimit) {
    OpenMainScene();
    Settle();
    TapBubble();
    ChooseOption(0);
    TapBubble();
    // The section starts again from its root, whose clip was let go.
    const uint64_t decodes = engine::AudioClip::DecodesOnThisThread();
    TapOru();
    ASSERT_EQ(Bubble(), "今天过得怎么样？");
    Settle();
    EXPECT_EQ(Playing(), "v40.wav");
    EXPECT_EQ(engine::AudioClip::DecodesOnThisThread(), decodes) << "decoded on a worker";
}

// Each automatic node leads on from inside the step before it: a long chain
// of them must not take a call-stack frame per node.
TEST_F(PlayerTest, ALongChainOfAutomaticNodesLeadsToTheLineAtItsEnd) {
    constexpr int kSteps = 50000;
    json nodes = json::array();
    for (int i = 1; i <= kSteps; ++i) {
        nodes.push_back(Node("2", std::to_string(i), std::to_string(i + 1), 0, "", kAutomatic));
    }
    nodes.push_back(Line("2", std::to_string(kSteps + 1), "", "终于到了", 5));
    Stories(Doc(json::array({Section("2", 0, "1", 0, kMain)}), nodes), TriggerStory(),
            ExtraStory());
    ASSERT_TRUE(E().Scenes().LoadScene(SceneName::MAIN_SCENE));
    // Runs until the bubble has text, at most 1000 frames, because a story this long may need more
    // than the 30 frames of OpenMainScene to load.
    for (int frame = 0; frame < 1000 && Bubble().empty(); ++frame) {
        E().RunFrame();
    }
    EXPECT_EQ(Bubble(), "终于到了");
    TapBubble();
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 5);
}

// A main story of automatic nodes alone would start itself again for ever.
TEST_F(PlayerTest, AMainStoryWithoutALineToShowIsGivenUpOn) {
    // Node 1 leads to node 2, which ends the section, and a main section that ends starts a main
    // section again: 1, 2, 1, 2 with no line between them.
    Stories(Doc(json::array({Section("2", 0, "1", 0, kMain)}),
                json::array({Node("2", "1", "2", 0, "", kAutomatic),
                             Node("2", "2", "", 0, "", kAutomatic)})),
            TriggerStory(), ExtraStory());
    // Has to exist before the scene opens, because the message is logged while the story starts.
    engine::LogCapture log;
    OpenMainScene();
    EXPECT_TRUE(log.Contains("automatic nodes lead on without end"));
    EXPECT_EQ(Bubble(), "");
}

TEST_F(PlayerTest, AFullGaugeMarksTheCycleAsUpgrading) {
    // Experience goes to 580 + 30 = 610, while the memory value stops at the gauge's 600. The
    // closing line's 20 would make 630, so 610 at the end shows that nothing was added during the
    // upgrade.
    PrefsUtils::SetExperienceValue(580);
    PrefsUtils::SetMemoryValue(580);
    OpenMainScene();
    TapBubble();  // +30 reaches the 600 of the first fill
    EXPECT_EQ(PrefsUtils::GetMemoryFullTimes(), 1);
    EXPECT_TRUE(PrefsUtils::IsUpgrading());
    EXPECT_EQ(PrefsUtils::GetMemoryValue(), 600);
    ChooseOption(0);
    TapBubble();
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 610) << "nothing is added while upgrading";
}

TEST_F(PlayerTest, TappingOruAdvancesWithoutExperience) {
    OpenMainScene();
    TapOru();
    EXPECT_EQ(Options(), (std::vector<std::string>{"很好", "一般"}));
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 0);
    EXPECT_EQ(Reports("vela_cn_mainpage", "click", StoryMaster::ClickHumanBody), 1);
}

TEST_F(PlayerTest, FrozenTapsShowTheLineThenTheDialogThenTheLineAgain) {
    OpenMainScene();
    PrefsUtils::SetFrozen(true);
    const std::string coolDown = "我在整理回忆，等一会儿再来找我吧";

    TapOru();
    EXPECT_EQ(Bubble(), coolDown);
    EXPECT_TRUE(dialogs.empty());
    TapOru();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].second, StoryScene::SourceFromChat);
    EXPECT_EQ(dialogs[0].first, engine::FindObject(MainSceneStoryController::ForegroundCanvas));
    TapOru();
    EXPECT_EQ(Bubble(), coolDown);
    EXPECT_EQ(dialogs.size(), 1u);

    // After the freeze a tap advances the current line and starts the count
    // afresh.
    PrefsUtils::SetFrozen(false);
    TapOru();
    EXPECT_EQ(Options(), (std::vector<std::string>{"很好", "一般"}));
    PrefsUtils::SetFrozen(true);
    TapOru();
    EXPECT_EQ(Bubble(), coolDown);
    EXPECT_EQ(dialogs.size(), 1u);
}

// A watched cooling-time video ends the freeze through EndTime while her
// tired line is on screen: the line goes, and the next tap talks again.
TEST_F(PlayerTest, TheTiredLineGoesWhenTheFreezeEnds) {
    OpenMainScene();
    PrefsUtils::SetFrozen(true);
    TapOru();
    ASSERT_EQ(Bubble(), "我在整理回忆，等一会儿再来找我吧");
    TapOru();
    ASSERT_EQ(dialogs.size(), 1u);

    // The test does not lift the freeze itself; only this event can account for IsFrozen() being
    // false below.
    EventManager::Instance().SendEvent(EventID::EndTime);
    E().Advance(1);
    EXPECT_FALSE(PrefsUtils::IsFrozen());
    EXPECT_EQ(Bubble(), "") << "she still says she is tired";
    TapOru();
    EXPECT_EQ(Options(), (std::vector<std::string>{"很好", "一般"}));
    EXPECT_EQ(dialogs.size(), 1u);
}

// ---- chat topics ----

TEST(TopicTimeOfDay, CategoryAtTheEdgesOfTheTimeSections) {
    // The first and last hour of each span: 6 to 10 is the morning (2), 19 to 23 the night (3),
    // and the hours between and after midnight have no special topic (0).
    const std::vector<std::pair<int, int>> cases = {{6, 2},  {10, 2}, {11, 0}, {15, 0}, {16, 0},
                                                    {18, 0}, {19, 3}, {23, 3}, {0, 0},  {5, 0}};
    for (auto [hour, category] : cases) {
        EXPECT_EQ(StorySelection::TriggerCategoryOfHour(hour), category) << "hour " << hour;
    }
}

// The hour the chat button is tapped at, on a clock the test sets: the
// morning's or the night's topic comes first at those hours only.
struct TopicHour {
    const char* name;
    int openHour, openMinute;  // when the main scene opens
    int tapHour, tapMinute;    // when the chat button is tapped
    const char* first;         // the special topic offered first, or none
};

// Adds only the parameter. It is a class of its own because TEST_F already uses PlayerTest, and
// googletest does not mix TEST_F and TEST_P on one fixture.
class PlayerTopicTest : public PlayerTest, public testing::WithParamInterface<TopicHour> {};

INSTANTIATE_TEST_SUITE_P(Hours, PlayerTopicTest,
                         testing::Values(TopicHour{"BeforeSix", 5, 59, 5, 59, nullptr},
                                         TopicHour{"AtSix", 6, 0, 6, 0, "早安"},
                                         TopicHour{"Noon", 12, 0, 12, 0, nullptr},
                                         TopicHour{"BeforeMidnight", 23, 59, 23, 59, "晚安"},
                                         TopicHour{"AcrossMidnight", 23, 59, 0, 0, nullptr}),
                         [](const testing::TestParamInfo<TopicHour>& info) {
                             // These names become part of the test names, so they may hold only
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_P(PlayerTopicTest, ChatButtonOffersTopicsAndAChosenTopicStartsBelowItsRoot) {
    const TopicHour& at = GetParam();
    // Set before the scene opens. AcrossMidnight opens at 23:59:30 on the 24th and taps at 0:00:00
    // on the 25th: the night's topic is not offered, so the hour that counts is that of the tap.
    engine::WallClock::SetLocal(2026, 12, 24, at.openHour, at.openMinute, 30);
    PrefsUtils::SetGuideFinished(true);
    OpenMainScene();
    auto* chatButton = Foreground("ChatButton");
    ASSERT_NE(chatButton, nullptr);
    EXPECT_TRUE(chatButton->ActiveSelf()) << "shown once the tour is over";

    // An earlier hour at the tap is the next day's.
    engine::WallClock::SetLocal(2026, 12, at.tapHour < at.openHour ? 25 : 24, at.tapHour,
                                at.tapMinute, 0);
    chatButton->GetComponent<engine::Button>()->OnPointerClick({});
    E().AdvanceFrames(1);
    const bool special = at.first != nullptr;
    // Two of the four ordinary topics are offered, with the hour's own topic in front if there is
    // one. The test takes the labels as they come and does not expect particular ordinary ones.
    auto labels = Options();
    ASSERT_EQ(labels.size(), special ? 3u : 2u);
    EXPECT_NE(labels[0], labels[1]);
    if (special) {
        EXPECT_EQ(labels[0], at.first);
    }
    EXPECT_EQ(Reports("vela_cn_mainpage", "click", StoryMaster::ClickChatButton), 1);

    // The root's word was already read as the option, so the bubble starts with the reply below
    // it. The expected text is derived from the chosen label.
    ChooseOption(0);
    EXPECT_EQ(Bubble(),
              special ? (labels[0] == "早安" ? "早上好" : "晚安，好梦") : "回答" + labels[0]);
    TapBubble();
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 10);
    // The topic's scene took over the taps on Oru; the next one ends the
    // topic, and a main section runs again.
    TapOru();
    EXPECT_EQ(Bubble(), "今天过得怎么样？");

    // The same topics can be offered again: opening them resets them.
    chatButton->GetComponent<engine::Button>()->OnPointerClick({});
    E().AdvanceFrames(1);
    ASSERT_FALSE(Options().empty());
    ChooseOption(0);
    // The topics offered this time may differ, so the test asks only for something other than the
    // main story's line.
    EXPECT_NE(Bubble(), "今天过得怎么样？");
}

TEST_F(PlayerTest, ChatButtonWhileFrozenOnlyReports) {
    PrefsUtils::SetGuideFinished(true);
    OpenMainScene();
    // Clears the opening line first, so that the tap meets a screen without a bubble.
    ChatMessageView::Dismiss();
    PrefsUtils::SetFrozen(true);
    Foreground("ChatButton")->GetComponent<engine::Button>()->OnPointerClick({});
    E().AdvanceFrames(1);
    EXPECT_TRUE(Options().empty());
    EXPECT_EQ(Reports("vela_cn_mainpage", "click", StoryMaster::ClickChatButton), 1);
}

// ---- levels and memories ----

std::string UpgradeStory() {
    // Section 3 carries 1, the level whose rise it belongs to, while section 2 is the ordinary
    // one. Its first line names memory 2 in its action, so the same story serves the tests with
    // and without enough memories.
    return Doc(json::array({Section("2", 0, "40", 0, kMain), Section("3", 1, "50", 0, kMain)}),
               json::array({Line("2", "40", "", "普通的一句"),
                            [] {
                                // A lambda called on the spot, because Line has no parameter for
                                // an action.
                                json n = Line("3", "50", "51", "我想起了一件事", 10);
                                n["action"] =
                                    "jumpscene://com.quill.rezivuz/MemoryScene?memory_id=2";
                                return n;
                            }(),
                            Line("3", "51", "", "以后再告诉你", 10)}));
}

std::string LevelOneStory() {
    return Doc(json::array({Section("1002", 0, "1040", 0, kMain)}),
               json::array({Line("1002", "1040", "", "新的一天，新的我")}));
}

TEST_F(PlayerTest, LevelRisePlaysTheUpgradeSectionThenTheNextLevelsStory) {
    Stories(UpgradeStory(), TriggerStory(), ExtraStory(), LevelOneStory());
    OpenMainScene();
    EXPECT_EQ(Bubble(), "普通的一句");

    // The stored level is raised before the story hears of it, so the story to load next can be
    // that of level 1. The rise itself plays section 3 of the level-0 story right away.
    PrefsUtils::SetLevel(1);
    Master().OnBotLevelUpgrade(1);
    EXPECT_EQ(Bubble(), "我想起了一件事");
    // No memories yet: the line is an ordinary one.
    TapBubble();
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 10);
    EXPECT_EQ(Bubble(), "以后再告诉你");
    TapBubble();
    TapOru();
    // The upgrade section's end swaps in the level-1 story, whose load
    // starts its main section.
    E().AdvanceFrames(30);
    EXPECT_EQ(Master().MainStory()->Path(), StoryConfig::GetStoryPath(1));
    EXPECT_EQ(Bubble(), "新的一天，新的我");
}

TEST_F(PlayerTest, MemoryJumpOpensTheNamedMemoryInsteadOfAdvancing) {
    Stories(UpgradeStory(), TriggerStory(), ExtraStory());
    // The memory asked for is the second in the list and also has id 2, so the test does not tell
    // the two ways of finding it apart.
    memories = {{{"id", 1}, {"title", "一"}}, {{"id", 2}, {"title", "二"}}};
    OpenMainScene();
    Master().OnBotLevelUpgrade(1);
    ASSERT_EQ(Bubble(), "我想起了一件事");
    TapBubble();
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 0) << "a jump adds nothing";
    // Gives the change of scene time to finish. The memory travels as scene parameters: a flag,
    // the memory's own json and its id.
    E().AdvanceFrames(30);
    EXPECT_TRUE(MSceneManager::IsCurrentActiveScene(SceneName::MEMORY_SCENE));
    EXPECT_TRUE(MSceneManager::GetParam<bool>("isNeedJumpMemoryDetail", false));
    EXPECT_EQ(MSceneManager::GetParam<json>("memory", json())["title"], "二");
    EXPECT_EQ(MSceneManager::GetParam<int>("memory_id", 0), 2);
}

TEST_F(PlayerTest, MemoryJumpBeyondTheMemoriesIsAnOrdinaryTap) {
    Stories(UpgradeStory(), TriggerStory(), ExtraStory());
    memories = {{{"id", 1}}};
    OpenMainScene();
    Master().OnBotLevelUpgrade(1);
    TapBubble();
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 10);
    EXPECT_EQ(Bubble(), "以后再告诉你");
}

TEST_F(PlayerTest, LevelEightAndAboveKeepsTheLevelSevenStory) {
    OpenMainScene();
    PrefsUtils::SetLevel(9);
    Master().OnBotLevelUpgrade(9);
    // Only the path is compared: the fixture writes no package for level 7, so there is no line to
    // look at.
    EXPECT_EQ(Master().MainStory()->Path(), StoryConfig::GetStoryPath(7));
}

// ---- the tour ----

json WithAction(json node, const std::string& action) {
    node["action"] = action;
    return node;
}

std::string TourStory() {
    return Doc(json::array({Section("1", 0, "10", 0, kGuide)}),
               json::array({
                   Line("1", "10", "11", "你好呀", 10),
                   WithAction(Line("1", "11", "12,13,7,8", "帮我定个闹钟吧", 10),
                              "jumpscene://com.quill.rezivuz/AlarmScene?guide=1"),
                   Line("1", "12", "", "没关系，下次吧", 10, 1),
                   Line("1", "13", "", "好像出了点问题", 10, 2),
                   Line("1", "7", "20,30", "第一个闹钟定好啦", 50, 3),
                   Line("1", "8", "20,30", "闹钟定好啦", 50, 4),
                   Line("1", "20", "", "来看看我的衣服吧", 10, 4),
                   Line("1", "30", "", "说说你自己吧", 10, 3),
               }));
}

TEST_F(PlayerTest, AlarmGuideResultsContinueTheWaitingNode) {
    struct Case {
        int state;
        bool clothesPending;
        std::string result;
        std::string afterTap;  // empty: no tap
    };
    const std::vector<Case> cases = {
        {1, true, "没关系，下次吧", ""},
        {2, true, "好像出了点问题", ""},
        {3, true, "第一个闹钟定好啦", "来看看我的衣服吧"},
        {4, true, "闹钟定好啦", "来看看我的衣服吧"},
        {4, false, "闹钟定好啦", "说说你自己吧"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state));
        // Each case gets a fresh engine within one test. The calls stay paired: this ends the
        // SetUp that went before, and googletest's own TearDown ends the last one. Preferences
        // have to be set after SetUp, which installs a new store.
        TearDown();
        SetUp();
        Stories(TourStory(), TriggerStory(), ExtraStory());
        PrefsUtils::SetNeedShowClothesGuide(c.clothesPending);
        OpenMainScene();
        ASSERT_EQ(Bubble(), "你好呀");
        TapBubble();
        ASSERT_EQ(Bubble(), "帮我定个闹钟吧");
        const int before = PrefsUtils::GetExperienceValue();
        TapBubble();  // runs the action: off to the alarm screen
        E().AdvanceFrames(30);
        ASSERT_TRUE(MSceneManager::IsCurrentActiveScene(SceneName::ALARM_SCENE));
        EXPECT_EQ(PrefsUtils::GetExperienceValue(), before) << "an action adds nothing";

        // The alarm screen posts its result before the main scene loads.
        StoryEventManager::GetInstance().SendMessage("AlarmGuide", c.state, true);
        // The true in the message above keeps it until somebody asks for it. The main scene
        // collects it while it loads, which is why the count is back at 0 afterwards.
        OpenMainScene();
        EXPECT_EQ(Bubble(), c.result);
        EXPECT_EQ(StoryEventManager::GetInstance().DelayedCount(), 0u);
        if (!c.afterTap.empty()) {
            TapBubble();
            EXPECT_EQ(Bubble(), c.afterTap);
            EXPECT_EQ(PrefsUtils::GetExperienceValue(), before) << "the success line adds nothing";
        }
    }
}

TEST_F(PlayerTest, BackOnTheAlarmSceneAnswersTheTourWithSettingFailed) {
    Stories(TourStory(), TriggerStory(), ExtraStory());
    OpenMainScene();
    TapBubble();
    TapBubble();
    E().AdvanceFrames(30);
    ASSERT_TRUE(MSceneManager::IsCurrentActiveScene(SceneName::ALARM_SCENE));
    auto* back = engine::FindObject("BackButton");
    ASSERT_NE(back, nullptr);
    back->GetComponent<engine::Button>()->OnPointerClick({});
    // The way back takes a number of frames the test does not know, so it waits for the scene, up
    // to 600 frames, and then checks that it arrived.
    for (int i = 0; i < 600 && !MSceneManager::IsCurrentActiveScene(SceneName::MAIN_SCENE); ++i) {
        E().AdvanceFrames(1);
    }
    ASSERT_TRUE(MSceneManager::IsCurrentActiveScene(SceneName::MAIN_SCENE));
    E().AdvanceFrames(30);
    EXPECT_EQ(Bubble(), "好像出了点问题");
}

TEST_F(PlayerTest, MemoryGuideEndsTheTourAtExactly600) {
    PrefsUtils::SetUserName("小明");
    // The name goes into the guide's line. The tour counts as unfinished in a new store, so the
    // chat button starts hidden.
    PrefsUtils::SetExperienceValue(130);
    PrefsUtils::SetMemoryValue(130);
    OpenMainScene();
    EXPECT_FALSE(Foreground("ChatButton")->ActiveSelf()) << "hidden until the tour shows it";

    MainSceneGuideArgs args;
    args.params["guide"] = 1;
    // With false the message is delivered within the call, so the bubble can be read without
    // running a frame.
    StoryEventManager::GetInstance().SendMessage("MainSceneGuide", args, false);
    EXPECT_EQ(Bubble(), "经过和小明交谈，我想起了一些回忆，点击可以查看更多哦");
    EXPECT_EQ(chips, 1);
    EXPECT_TRUE(Foreground("MemoryButton")->ActiveSelf());
    EXPECT_TRUE(Foreground("ClothesEntrance")->ActiveSelf());
    EXPECT_EQ(Reports("vela_guide_flow", "guide_type", 4), 1);

    TapBubble();
    EXPECT_EQ(Bubble(), "以后有什么话要跟我说可以点击这里");
    auto* chatButton = Foreground("ChatButton");
    EXPECT_TRUE(chatButton->ActiveSelf());
    EXPECT_TRUE(chatButton->GetComponent<ChatButtonController>()->IsGuide());
    EXPECT_EQ(Reports("vela_guide_flow", "guide_type", 5), 1);

    TapBubble();
    EXPECT_FALSE(chatButton->GetComponent<ChatButtonController>()->IsGuide());
    // From 130 straight to 600: the tour fills up what is missing and does not add a fixed amount.
    EXPECT_EQ(PrefsUtils::GetExperienceValue(), 600);
    EXPECT_TRUE(PrefsUtils::IsGuideFinished());
    EXPECT_FALSE(PrefsUtils::IsNeedShowToolboxGuide());
    EXPECT_EQ(PrefsUtils::GetMemoryFullTimes(), 1) << "600 fills the first gauge";
}

TEST_F(PlayerTest, GuideResultWithoutAWaitingNodeFallsBackToTheMemoryGuide) {
    OpenMainScene();
    // The guide scene exists once a guide node was shown; make it now.
    ASSERT_NE(Master().GetStoryScene(StoryScene::SCENE_TYPE_GUIDE), nullptr);
    StoryEventManager::GetInstance().SendMessage("ClothesGuide", 11, false);
    EXPECT_EQ(chips, 1);
    // Searches for a part of the line only, because the whole one contains the user's name, which
    // this test does not set.
    EXPECT_NE(Bubble().find("我想起了一些回忆"), std::string::npos);
}

TEST_F(PlayerTest, HighFiveWaitsForTheTapOnTheHand) {
    Stories(Doc(json::array({Section("1", 0, "10", 0, kGuide)}),
                json::array({WithAction(Line("1", "10", "11", "击个掌吧"),
                                        "jumpscene://com.quill.rezivuz/MainScene?guide=4"),
                             Line("1", "11", "", "耶！")})),
            TriggerStory(), ExtraStory());
    OpenMainScene();
    TapBubble();
    EXPECT_EQ(Bubble(), "") << "the bubble makes way for the hand";
    auto* hand = engine::FindObject("GuideHighFive");
    ASSERT_NE(hand, nullptr);
    hand->GetComponent<engine::Button>()->OnPointerClick({});
    E().AdvanceFrames(2);
    // Two names are involved: GuideHighFive is the button that is tapped, HighFiveGuide the object
    // that must be gone afterwards.
    EXPECT_EQ(engine::FindObject("HighFiveGuide"), nullptr);
    EXPECT_EQ(Bubble(), "耶！");
}

TEST_F(PlayerTest, PersonalInfoGuideContinuesByHowThePageEnded) {
    Stories(Doc(json::array({Section("1", 0, "10", 0, kGuide)}),
                json::array({WithAction(Line("1", "10", "11,12", "告诉我你的名字吧"),
                                        "jumpscene://com.quill.rezivuz/MainScene?guide=3"),
                             Line("1", "11", "", "记住你啦", 0, 41),
                             Line("1", "12", "", "下次再告诉我吧", 0, 42)})),
            TriggerStory(), ExtraStory());
    OpenMainScene();
    TapBubble();
    auto names = PageManager::GetInstance().OpenPageNames();
    ASSERT_EQ(names, (std::vector<std::string>{"PersonalInfo"}));
    // A page closed without saving leaves the defaults.
    PageManager::GetInstance().ClosePage(PageManager::GetInstance().TopPage());
    E().AdvanceFrames(1);
    EXPECT_EQ(Bubble(), "下次再告诉我吧");
}

// ---- experience triggers ----

TEST_F(PlayerTest, Exactly1500RingsAndStartsTheCallerShowGuideThreeSecondsLater) {
    struct Case {
        int from;
        int add;
        bool starts;
    };
    // 1490 + 10 meets 1500 exactly and starts the guide. 1490 + 20 makes 1510 and passes over it,
    // and the guide is not made up for.
    for (const Case& c : {Case{1490, 10, true}, Case{1490, 20, false}}) {
        SCOPED_TRACE(std::to_string(c.from) + "+" + std::to_string(c.add));
        TearDown();
        SetUp();
        PrefsUtils::SetExperienceValue(c.from);
        PrefsUtils::SetMemoryFullTimes(2);
        OpenMainScene();
        ChatMessageView::Dismiss();
        E().AdvanceFrames(1);
        NumericalManager::GetInstance().AddExperience(c.add);
        // Stops just short of the three seconds. The next 0.3 brings the total to 3.2 and so past
        // them.
        E().Advance(2.9);
        EXPECT_EQ(Bubble(), "");
        E().Advance(0.3);
        EXPECT_EQ(Bubble(), c.starts ? "电话好像响了" : "");
    }
}

TEST(ExpTriggerTest, TriggersByExactExperience) {
    const std::vector<std::pair<int, int>> cases = {
        {1100, 1004}, {1500, 1003}, {1700, 1004}, {2100, 1005}};
    for (auto [exp, category] : cases) {
        auto trigger = ExpTrigger::GetExpTrigger(exp);
        ASSERT_NE(trigger, nullptr) << exp;
        EXPECT_EQ(trigger->GetTriggerStoryCategory(), category) << exp;
    }
    // The direct neighbours of the trigger values, then zero and a negative number: neither a
    // range nor the size alone sets a trigger off.
    for (int exp : {0, 1099, 1101, 1499, 1501, 2099, 2101, -1500}) {
        EXPECT_EQ(ExpTrigger::GetExpTrigger(exp), nullptr) << exp;
    }
}

// ---- the event channel ----

struct Listener : IStoryEventObserver {
    std::vector<std::pair<std::string, int>> got;
    std::function<void()> onReceive;
    void OnReceived(const std::string& action, const std::any& args) override {
        // The pointer form of any_cast gives null for another type where the reference form would
        // throw. Such arguments are recorded as -1.
        const int* state = std::any_cast<int>(&args);
        got.push_back({action, state ? *state : -1});
        if (onReceive) {
            // Moved to a local before it runs. In the test below the callback sends a message that
            // comes back to this listener, and it would run itself again without end if it were
            // still set.
            auto run = std::move(onReceive);
            run();
        }
    }
};

// The listeners are locals of the tests and the channel outlives them. The reset in TearDown drops
// what it still holds before another test can send to them.
class StoryEventTest : public ::testing::Test {
  protected:
    void SetUp() override { StoryEventManager::ResetForTests(); }
    void TearDown() override { StoryEventManager::ResetForTests(); }
    StoryEventManager& Channel() { return StoryEventManager::GetInstance(); }
};

TEST_F(StoryEventTest, DelayedEventsOfAnActionFireNewestFirstThenGo) {
    Listener listener;
    Channel().Scribe(&listener);
    Channel().Scribe(&listener);  // no duplicates
    Channel().SendMessage("ClothesGuide", 12, true);
    Channel().SendMessage("AlarmGuide", 1, true);
    Channel().SendMessage("ClothesGuide", 11, true);
    EXPECT_TRUE(listener.got.empty());

    // 12 was posted before 11, so newest first gives 11, then 12. The AlarmGuide event between
    // them stays, which leaves a count of 1.
    Channel().ObtainDelayEvents("ClothesGuide");
    EXPECT_EQ(listener.got, (std::vector<std::pair<std::string, int>>{{"ClothesGuide", 11},
                                                                      {"ClothesGuide", 12}}));
    EXPECT_EQ(Channel().DelayedCount(), 1u);
    // The two ClothesGuide events are used up, so only AlarmGuide 1 is delivered here.
    Channel().ObtainDelayEvents(std::vector<std::string>{"ClothesGuide", "AlarmGuide"});
    EXPECT_EQ(listener.got.back(), (std::pair<std::string, int>{"AlarmGuide", 1}));
    EXPECT_EQ(Channel().DelayedCount(), 0u);
}

TEST_F(StoryEventTest, ObserversMayPostAndLeaveWhileBeingCalled) {
    Listener first;
    Listener second;
    Channel().Scribe(&first);
    Channel().Scribe(&second);
    first.onReceive = [&] {
        // The second listener is removed while the first is being called, before its own turn. It
        // must then get neither the message under way nor the one sent from inside.
        Channel().UnScribe(&second);
        Channel().SendMessage("RemindGuide", 0, false);
    };
    Channel().SendMessage("ToolBoxGuide", 21, false);
    EXPECT_EQ(first.got,
              (std::vector<std::pair<std::string, int>>{{"ToolBoxGuide", 21}, {"RemindGuide", 0}}));
    EXPECT_TRUE(second.got.empty()) << "it left before its turn";
}

// ---- the chat report ----

TEST_F(PlayerTest, ChatReportRowsByKindOfSection) {
    OpenMainScene();
    PrefsUtils::SetLevel(3);
    auto extra = StoryConfig::GetExtraStory();
    auto trigger = Master().TriggerStory();
    struct Case {
        PlotNodePtr node;
        json expected;
    };
    // para_type and value depend on the kind of section. A main section gives 2 and the level, 3
    // here; a trigger topic gives 1 and the level; the extra section gives 3 and its own 1001. A
    // guide section of the extra story gives 2 and the fixed 1000, not its own 1003. Without a
    // node everything but click is 0.
    const std::vector<Case> cases = {
        {nullptr,
         {{"node_id", 0}, {"section_id", 0}, {"click", 2}, {"para_type", 0}, {"value", 0}}},
        {Master().MainStory()->GetPlotNode("40"),
         {{"node_id", 2}, {"section_id", 40}, {"click", 2}, {"para_type", 2}, {"value", 3}}},
        {trigger->GetPlotNode("501"),
         {{"node_id", 500}, {"section_id", 501}, {"click", 2}, {"para_type", 1}, {"value", 3}}},
        {extra->GetPlotNode("901"),
         {{"node_id", 900}, {"section_id", 901}, {"click", 2}, {"para_type", 3}, {"value", 1001}}},
        {extra->GetPlotNode("911"),
         {{"node_id", 910}, {"section_id", 911}, {"click", 2}, {"para_type", 2}, {"value", 1000}}},
    };
    for (const auto& c : cases) {
        // The 2 is passed through as click in every row, and the 3 is the level. The json
        // comparison ignores the order of the fields.
        EXPECT_EQ(StoryScene::ChatReportRow(2, c.node, 3), c.expected) << c.expected.dump();
    }
}

}  // namespace
}  // namespace oru
