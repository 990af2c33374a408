#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_run.h"
#include "platform/deployment.h"
#include "process.h"

namespace {

class AppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Parametrised tests are named "Name/0": one folder, not two.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dataDir = std::filesystem::path(testing::TempDir()) /
                  ("oru-e2e-" + std::to_string(getpid()) + "-" + name);
        std::filesystem::remove_all(dataDir);
    }
    void TearDown() override { std::filesystem::remove_all(dataDir); }
    std::filesystem::path dataDir;
};
}  // namespace

TEST_F(AppTest, HeadlessScriptTapsTheAgreementAndKeepsPreferences) {
    auto run = RunProcess(
        {Oru(), "--headless", "--data-dir", dataDir.string(), "--script", Script("greet.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0]["scene"], "Splash");
    bool ticked = false;
    for (const auto& o : lines[0]["objects"]) {
        ticked = ticked || (o["path"] == "SplashPage/FirstGuide/CheckBox" &&
                            o["picture"] == "Drawable/Splash/agree");
    }
    EXPECT_TRUE(ticked) << lines[0].dump();
    EXPECT_EQ(lines[1]["greeted"], 1);

    // The settings store lives in the data folder and outlasts the process.
    auto again = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string()}, "prefs\n");
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(nlohmann::json::parse(again.out)["greeted"], 1);
    EXPECT_TRUE(std::filesystem::exists(dataDir / "settings.db"));
}

TEST_F(AppTest, ABadScriptLineStopsWithItsLineNumber) {
    auto run = RunProcess(
        {Oru(), "--headless", "--data-dir", dataDir.string(), "--script", Script("broken.oru")});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.err.find("broken.oru:2: no object 'NoSuchButton'"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");  // the dump after the failing line never ran
}

TEST_F(AppTest, CommandLineErrorsAndHelp) {
    auto bad = RunProcess({Oru(), "--frobnicate"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown option '--frobnicate'"), std::string::npos);
    auto missing = RunProcess({Oru(), "--headless", "--script"});
    EXPECT_EQ(missing.status, 2);
    auto badClock = RunProcess({Oru(), "--headless", "--clock", "2026-02-30T10:00"});
    EXPECT_EQ(badClock.status, 2);
    EXPECT_NE(badClock.err.find("--clock takes"), std::string::npos) << badClock.err;
    auto help = RunProcess({Oru(), "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--data-dir DIR"), std::string::npos);
    EXPECT_NE(help.out.find("--size WxH        the phone's screen"), std::string::npos);
    auto wide = RunProcess({Oru(), "--headless", "--size", "1920x1080"});
    EXPECT_EQ(wide.status, 2);
    EXPECT_NE(wide.err.find("--size 1920x1080 is wider than tall"), std::string::npos) << wide.err;
    // The story tool's help is asked for, not a mistake: standard output, 0.
    for (const char* ask : {"--help", "-h"}) {
        auto story = RunProcess({std::string(ORU_BIN_DIR) + "/oru-story", ask});
        EXPECT_EQ(story.status, 0) << ask;
        EXPECT_NE(story.out.find("usage: oru-story pack"), std::string::npos) << ask;
        EXPECT_EQ(story.err, "") << ask;
    }
    auto storyWrong = RunProcess({std::string(ORU_BIN_DIR) + "/oru-story", "frobnicate"});
    EXPECT_EQ(storyWrong.status, 2);
    EXPECT_NE(storyWrong.err.find("usage: oru-story"), std::string::npos);
    auto noScript = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                                (dataDir / "absent.oru").string()});
    EXPECT_EQ(noScript.status, 1);
}

TEST_F(AppTest, TheLogWritesNothingUnlessAskedForOnStandardError) {
    // An unreadable settings file is moved aside with an error line in the log.
    auto spoil = [&] {
        std::filesystem::create_directories(dataDir);
        std::ofstream(dataDir / "settings.db") << "this is no database";
    };
    spoil();
    auto quiet = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string()}, "quit\n");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("SettingsStore"), std::string::npos) << quiet.err;
    bool kept = false;
    for (const auto& entry : std::filesystem::directory_iterator(dataDir)) {
        kept = kept || entry.path().filename().string().starts_with("settings.db.corrupt-");
    }
    EXPECT_TRUE(kept) << "the unreadable file is kept beside the new one";

    std::filesystem::remove_all(dataDir);
    spoil();
    auto logged =
        RunProcess({Oru(), "--headless", "--log", "--data-dir", dataDir.string()}, "quit\n");
    ASSERT_EQ(logged.status, 0) << logged.err;
    EXPECT_NE(logged.err.find("ERROR SettingsStore: "), std::string::npos) << logged.err;
}

namespace {

// The texts of the objects of a dump whose path contains `part`.
std::vector<std::string> Texts(const nlohmann::json& dump, const std::string& part) {
    std::vector<std::string> texts;
    for (const auto& o : dump["objects"]) {
        if (o.contains("text") && o["text"].is_string() &&
            o["path"].get<std::string>().find(part) != std::string::npos) {
            texts.push_back(o["text"]);
        }
    }
    return texts;
}

// The opening words of the trigger story's topics, by kind.
const std::vector<std::string> kEverydayTopics = {
    "今天好累啊",     "给我讲个笑话",   "你在干什么呢",   "我有点无聊",     "皮姆今天怎么样",
    "你喜欢什么颜色", "我今天很开心",   "你会想我吗",     "推荐一首歌吧",   "你相信有外星人吗",
    "今天下雨了",     "我想吃甜的",     "你会做梦吗",     "周末去哪儿玩",   "我想吃火锅",
    "外面刮大风了",   "我看了一部电影", "事情多得做不完", "和皮姆玩捉迷藏", "我做了个奇怪的梦",
    "我刚运动完",     "好想去旅行"};
const std::vector<std::string> kMorningTopics = {"早上好", "今天要早起", "今天有件重要的事"};
const std::vector<std::string> kNightTopics = {"晚安", "我睡不着", "今晚的月亮好圆"};

// The first line of the first day: the everyday greeting, or the one of the
// hour when it has its own.
const std::string kEverydayGreeting = "呀，你终于来啦！我是欧露，住在你手机里的女孩。";
const std::string kMorningGreeting = "早上好呀！你终于来啦，我是欧露，住在你手机里的女孩。";
const std::string kNoonGreeting = "中午好！你终于来啦，我是欧露，住在你手机里的女孩。";
const std::string kNightGreeting = "晚上好，你终于来啦！我是欧露，住在你手机里的女孩。";

bool OneOf(const std::string& s, const std::vector<std::string>& set) {
    return std::find(set.begin(), set.end(), s) != set.end();
}

// The script opens the main scene about 20 s after the start, and offers
// the topics some 150 s after it: a start two minutes before an hour's turn
// greets by the old hour and offers topics of the new one.
struct FirstChatAt {
    const char* name;
    const char* clock;
    std::vector<std::string> greetings;
    // The topic of the hour, offered first, when the hour has them; then
    // everyday topics up to three in all, or two on their own.
    const std::vector<std::string>* hourTopics;
};

class FirstChatTest : public AppTest, public testing::WithParamInterface<FirstChatAt> {};

}  // namespace

TEST_P(FirstChatTest, ANewUserChatsThroughTheTourCollectsTheFirstFillAndOpensTopics) {
    const FirstChatAt& at = GetParam();
    auto run = RunProcess({Oru(), "--headless", "--clock", at.clock, "--data-dir", dataDir.string(),
                           "--script", Script("first_chat.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 10u) << run.out;
    const std::string bubble = "MessageBox/MessageText";
    const std::string option = "ChatOptionItemView";

    // The greeting depends on the hour; the introduction does not.
    EXPECT_EQ(lines[0]["scene"], "MainScene");
    auto first = Texts(lines[0], bubble);
    ASSERT_EQ(first.size(), 1u) << lines[0].dump();
    EXPECT_TRUE(OneOf(first[0], at.greetings)) << first[0];

    // Three lines of 20, 15 and 25 tapped away.
    EXPECT_EQ(lines[1]["experience_value"], 60);
    EXPECT_EQ(Texts(lines[2], option), (std::vector<std::string>{"当然愿意！", "先认识一下吧"}));
    EXPECT_EQ(Texts(lines[3], bubble),
              (std::vector<std::string>{"咦，闹钟好像没有设好……别担心，下次再试试。"}));
    // The profile page left with the defaults stored a name to speak of.
    EXPECT_EQ(Texts(lines[4], bubble),
              (std::vector<std::string>{"经过和朋友交谈，我想起了一些回忆，点击可以查看更多哦"}));

    const auto& prefs = lines[5];
    EXPECT_EQ(prefs["experience_value"], 600);
    EXPECT_EQ(prefs["memory_full_times"], 1);
    EXPECT_EQ(prefs["is_upgrading"], 1);
    EXPECT_EQ(prefs["is_guide_finished"], 1);

    // The gift played and the upgrade dialog offers the coins; collected at
    // once, the first fill closes without a freeze.
    EXPECT_EQ(lines[6]["pages"], nlohmann::json::array({"UpgradeAdDialog"}));
    EXPECT_EQ(Texts(lines[6], "UpgradeAdDialog/GiftPanel/Panel/Card/DirectReceive"),
              (std::vector<std::string>{"直接领取"}));
    const auto& claimed = lines[7];
    EXPECT_EQ(claimed["user_coins"], "10") << "the server pays 10 coins per fill";
    EXPECT_EQ(claimed["is_upgrading"], 0);
    EXPECT_EQ(claimed["is_frozen"], 0);
    EXPECT_EQ(claimed["memory_value"], 0);

    auto topics = Texts(lines[8], option);
    ASSERT_EQ(topics.size(), at.hourTopics ? 3u : 2u) << lines[8].dump();
    size_t everyday = 0;
    if (at.hourTopics) {
        EXPECT_TRUE(OneOf(topics[0], *at.hourTopics)) << topics[0];
        everyday = 1;
    }
    for (; everyday < topics.size(); ++everyday) {
        EXPECT_TRUE(OneOf(topics[everyday], kEverydayTopics)) << topics[everyday];
    }
    std::sort(topics.begin(), topics.end());
    EXPECT_EQ(std::adjacent_find(topics.begin(), topics.end()), topics.end()) << "no topic twice";
    auto answer = Texts(lines[9], bubble);
    ASSERT_EQ(answer.size(), 1u) << lines[9].dump();
    EXPECT_NE(answer, Texts(lines[8], bubble)) << "the topic's answer replaced the line";
}

INSTANTIATE_TEST_SUITE_P(
    TimesOfDay, FirstChatTest,
    testing::Values(
        // Greeted before six, the topics come after it: the morning's.
        FirstChatAt{"BeforeSix", "2026-06-15T05:58:00", {kEverydayGreeting}, &kMorningTopics},
        FirstChatAt{
            "AtSix", "2026-06-15T06:00", {kEverydayGreeting, kMorningGreeting}, &kMorningTopics},
        FirstChatAt{"AtNoon", "2026-06-15T12:00", {kEverydayGreeting, kNoonGreeting}, nullptr},
        // Greeted at night, the topics come after midnight: everyday ones.
        FirstChatAt{
            "BeforeMidnight", "2026-06-15T23:58:00", {kEverydayGreeting, kNightGreeting}, nullptr}),
    [](const testing::TestParamInfo<FirstChatAt>& info) { return std::string(info.param.name); });

TEST_F(AppTest, AFirstStartRegistersTheDeviceAndTheNextOnlyLogsIn) {
    // Development settings without hosts: the app runs the services itself.
    std::filesystem::create_directories(dataDir);
    const auto config = (dataDir / "deployment.json").string();
    std::ofstream(config) << oru::DeploymentSettings::Development().ToJson().dump();
    auto start = [&] {
        return RunProcess(
            {Oru(), "--headless", "--log", "--config", config, "--data-dir", dataDir.string()},
            "settle\nwait 3\nprefs\nquit\n");
    };
    auto first = start();
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_NE(first.err.find("device registered"), std::string::npos) << first.err;
    EXPECT_NE(first.err.find("device login done"), std::string::npos) << first.err;
    auto prefs = nlohmann::json::parse(first.out);
    const std::string token = prefs.value("access_token", "");
    // The token and the user record are sealed at rest.
    EXPECT_EQ(token.rfind("enc:", 0), 0u) << token;
    EXPECT_EQ(prefs.value("userinfo", "").rfind("enc:", 0), 0u);
    EXPECT_EQ(prefs.value("user_coins", ""), "0") << "the balance of \"/1/api/me\"";
    EXPECT_FALSE(prefs.value("android_id", "").empty());

    auto second = start();
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("device already registered, logging in"), std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("device login done"), std::string::npos);
    EXPECT_NE(nlohmann::json::parse(second.out).value("access_token", ""), token);
}

TEST_F(AppTest, AWrongDeploymentFileStopsTheStart) {
    std::filesystem::create_directories(dataDir);
    const auto config = (dataDir / "deployment.json").string();
    auto settings = oru::DeploymentSettings::Development().ToJson();
    settings["business_secret"] = "short";
    std::ofstream(config) << settings.dump();
    auto run = RunProcess({Oru(), "--headless", "--config", config, "--data-dir", dataDir.string()},
                          "quit\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("\"business_secret\" must be 16 characters"), std::string::npos)
        << run.err;
    auto missing =
        RunProcess({Oru(), "--headless", "--config", (dataDir / "none.json").string()}, "quit\n");
    EXPECT_EQ(missing.status, 2);
}

TEST_F(AppTest, ALaterCycleFreezesAndAVideoEndsItEarly) {
    // A fresh data folder: the cloud switches of both video dialogs come
    // from the services the app starts, nothing is written here by hand.
    auto run = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                           Script("freeze_cycle.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 5u) << run.out;

    EXPECT_EQ(lines[0]["pages"], nlohmann::json::array({"UpgradeAdDialog"}));
    // Collected: the coins on the server and in the settings, and the freeze.
    EXPECT_EQ(lines[1]["user_coins"], "10");
    EXPECT_EQ(lines[1]["memory_full_times"], 2);
    EXPECT_EQ(lines[1]["is_frozen"], 1);
    EXPECT_GE(lines[1]["frozen_left_time"].get<int>(), 590);
    EXPECT_EQ(Texts(lines[2], "SandClock/LeftTime"), (std::vector<std::string>{"09:58"}));
    // The hourglass opens the cooling-time dialog with today's skips.
    EXPECT_EQ(Texts(lines[3], "CoolingTimePanel/Panel/TimesButton/Text"),
              (std::vector<std::string>{"今日剩余5次"}));
    // The video watched to its end: the server ended the freeze.
    const auto& after = lines[4];
    EXPECT_EQ(after["is_frozen"], 0);
    EXPECT_EQ(after["today_last_times"], 4);
    EXPECT_EQ(after["memory_value"], 0) << "the next cycle starts from an empty gauge";
    EXPECT_EQ(after["is_upgrading"], 0);
    std::ifstream cached(dataDir / "nimbo.json");
    const auto config = nlohmann::json::parse(cached, nullptr, false);
    EXPECT_EQ(config["vela_ad_status"]["unlock_time"], 1) << "the fetched switches are kept";
}

TEST_F(AppTest, WithTheServicesDownTheClaimFailsAndNothingHangs) {
    // Every host points at a port where nobody listens.
    std::filesystem::create_directories(dataDir);
    auto settings = oru::DeploymentSettings::Development();
    settings.FillEmptyHosts("http://127.0.0.1:9");
    const auto config = (dataDir / "deployment.json").string();
    std::ofstream(config) << settings.ToJson().dump();
    auto run = RunProcess({Oru(), "--headless", "--config", config, "--data-dir", dataDir.string(),
                           "--script", Script("freeze_cycle.oru")});
    // The script stops where the hourglass would be: there is no freeze.
    auto lines = JsonLines(run.out);
    ASSERT_GE(lines.size(), 2u) << run.out << run.err;
    EXPECT_EQ(lines[0]["pages"], nlohmann::json::array({"UpgradeAdDialog"}));
    EXPECT_EQ(lines[1]["is_frozen"], 0);
    EXPECT_EQ(lines[1]["is_upgrading"], 0) << "the failed claim closes the cycle";
    EXPECT_EQ(lines[1].value("user_coins", "0"), "0");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["pages"], nlohmann::json::array()) << "the dialog closed";
}

TEST_F(AppTest, AVideoDoublesTheCoinsAndTheFreezeStillBegins) {
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir / "nimbo.json")
        << R"({"vela_ad_status": {"unlock_time": 1, "double_coin": 1}})";
    std::ifstream in(Script("double_cycle.oru"));
    std::string script((std::istreambuf_iterator<char>(in)), {});
    for (const std::string mark : {"SHOT_DIALOG", "SHOT_FREEZE"}) {
        script.replace(script.find(mark), mark.size(), (dataDir / (mark + ".png")).string());
    }
    const auto path = dataDir / "double.oru";
    std::ofstream(path) << script;
    auto run = RunProcess(
        {Oru(), "--headless", "--data-dir", dataDir.string(), "--script", path.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(Texts(lines[0], "UpgradeAdDialog/GiftPanel/Panel/Card/WatchAdReceive/Label"),
              (std::vector<std::string>{"看视频领双倍"}));
    EXPECT_EQ(lines[1]["user_coins"], "20") << "10 for the fill and 10 more for the video";
    EXPECT_EQ(lines[1]["is_frozen"], 1);
}

namespace {

// The object of a dump at exactly this path; an empty object when there is none.
nlohmann::json At(const nlohmann::json& dump, const std::string& path) {
    for (const auto& o : dump["objects"]) {
        if (o["path"] == path) {
            return o;
        }
    }
    return nlohmann::json::object();
}

std::string OruState(const nlohmann::json& dump) {
    return At(dump, "Models/Human/oru")["state"]["Animator"].value("BaseLayer", "");
}

std::string Bubble(const nlohmann::json& dump) {
    auto text = At(dump, "MainForegroundCanvas/MessageBoxContainer/MessageBox/MessageText");
    return text.value("active", false) ? text.value("text", "") : "";
}

nlohmann::json Channel(const nlohmann::json& dump, const char* name) {
    return At(dump, std::string("MAudioManager/") + name)["state"]["AudioSource"];
}

}  // namespace

TEST_F(AppTest, TheCharactersAnswerTapsAFingerAndThePhone) {
    auto run = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                           Script("characters.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 41u);

    // Her first line comes with a movement of hers, and the music plays.
    bool movedWithALine = false;
    for (int i = 0; i < 30; ++i) {
        const auto& dump = lines[static_cast<size_t>(i)];
        if (dump["scene"] == "MainScene" && OruState(dump) != "Idle" && !OruState(dump).empty()) {
            movedWithALine = true;
        }
    }
    EXPECT_TRUE(movedWithALine);
    EXPECT_EQ(Channel(lines[30], "BgmObject")["clip"], "Audio/Bgm/default_bgm");
    EXPECT_EQ(Channel(lines[30], "BgmObject")["playing"], true);

    // A tap on her takes the line away: the next one comes, or her answers.
    ASSERT_FALSE(Bubble(lines[30]).empty());
    const bool answers = !Texts(lines[32], "ChatOptionItemView/Text").empty();
    EXPECT_TRUE(answers || Bubble(lines[32]) != Bubble(lines[30])) << Bubble(lines[32]);

    // A finger held on the right of the screen, on nothing: she looks there.
    const auto gaze = At(lines[32], "Models/Human/oru")["state"]["RigGaze"];
    EXPECT_GT(gaze["x"].get<double>(), 0.5);

    // Shaken to the right, she sways the other way with a sound.
    EXPECT_EQ(OruState(lines[33]), "shake_left");
    EXPECT_EQ(Channel(lines[33], "SoundEffectObject")["clip"], "Audio/SoundEffect/human_shake");

    // Upside down: dizzy, and Pim turned over about the screen's centre.
    EXPECT_EQ(OruState(lines[34]), "dizziness");
    const nlohmann::json pim = At(lines[34], "Models/Human/PimRoot");
    EXPECT_NEAR(std::abs(pim.value("rotation", 0.0)), 180, 1e-3);
    const nlohmann::json upright = At(lines[35], "Models/Human/PimRoot");
    EXPECT_FALSE(upright.contains("rotation"));
    const nlohmann::json turned = pim["rect"];
    const nlohmann::json before = At(lines[33], "Models/Human/PimRoot")["rect"];
    ASSERT_TRUE(turned.is_array() && before.is_array() && upright["rect"].is_array());
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(upright["rect"][i].get<double>(), before[i].get<double>(), 0.01)
            << "turned back, Pim is where he was";
    }
    EXPECT_NEAR(turned[0].get<double>() + turned[2].get<double>() / 2,
                540 - (before[0].get<double>() + before[2].get<double>() / 2), 0.5);

    // A tap on Pim: the transition, then the toolbox.
    EXPECT_EQ(lines[36]["scene"], "TransitionScene");
    EXPECT_EQ(lines[37]["scene"], "ToolBoxScene");

    // The settings open over the normal toolbox; its music switch stops the
    // music and starts it again.
    EXPECT_EQ(lines[38]["pages"], nlohmann::json::array({"NormalToolbox", "Settings"}));
    EXPECT_EQ(Channel(lines[38], "BgmObject")["playing"], true);
    EXPECT_EQ(Channel(lines[39], "BgmObject")["playing"], false);
    EXPECT_EQ(At(lines[39], "PageManager/Settings/Panel/MusicRow/Switch")["picture"],
              "Drawable/Common/toggle_off");
    EXPECT_EQ(Channel(lines[40], "BgmObject")["playing"], true);
    EXPECT_EQ(Channel(lines[40], "BgmObject")["clip"], "Audio/Bgm/second_bgm");
}

TEST_F(AppTest, WhileFrozenTapsOnHerShowTheLineThenTheDialogThenTheLine) {
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir / "nimbo.json")
        << R"({"vela_ad_status": {"unlock_time": 1, "double_coin": 1}})";
    auto run = RunProcess({Oru(), "--headless", "--data-dir", dataDir.string(), "--script",
                           Script("frozen_taps.oru")});
    ASSERT_EQ(run.status, 0) << run.err;
    auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1]["is_frozen"], 1);
    const std::string coolDown = "我在整理我们的回忆，有点累了，过一会儿再来找我吧。";
    const auto panel = [](const nlohmann::json& dump) {
        return At(dump, "MainForegroundCanvas/CoolingTimePanel").value("active", false);
    };
    // The line types out, whatever line was on screen before.
    EXPECT_EQ(coolDown.rfind(Bubble(lines[3]), 0), 0u) << Bubble(lines[3]);
    EXPECT_FALSE(Bubble(lines[3]).empty());
    EXPECT_FALSE(panel(lines[3]));
    EXPECT_TRUE(panel(lines[4])) << "the second tap opens the cooling-time dialog";
    EXPECT_FALSE(panel(lines[5]));
    EXPECT_EQ(coolDown.rfind(Bubble(lines[5]), 0), 0u) << "the third shows the line again";
    EXPECT_FALSE(Bubble(lines[5]).empty());
}

// A second copy on a data folder in use stops at once, says why on standard
// error and leaves the first alone; after the first has ended the folder is
// free again.
TEST_F(AppTest, ASecondCopyOnADataFolderInUseStops) {
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const std::string oru = Oru();
    const std::string data = dataDir.string();
    const pid_t first = fork();
    if (first == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            close(fd);
        }
        execl(oru.c_str(), oru.c_str(), "--headless", "--data-dir", data.c_str(), nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    // The first copy answers a command once it runs, lock taken.
    ASSERT_GT(write(in[1], "prefs\n", 6), 0);
    std::string answer;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') {
        answer += c;
    }
    ASSERT_FALSE(answer.empty()) << "the first copy started";

    auto second = RunProcess({Oru(), "--headless", "--data-dir", data}, "quit\n");
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("the data folder " + data + " is in use by another copy"),
              std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find("(process " + std::to_string(first) + ")"), std::string::npos)
        << second.err;
    EXPECT_EQ(second.out, "");

    ASSERT_GT(write(in[1], "quit\n", 5), 0);
    close(in[1]);
    ReadAll(out[0]);
    close(out[0]);
    int status = 0;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first copy ran on";
    auto after = RunProcess({Oru(), "--headless", "--data-dir", data}, "quit\n");
    EXPECT_EQ(after.status, 0) << after.err;
}
