/*
 * Runs short scripts through engine::Automation and checks the returned code, the two output
 * streams and the effect on a small counter scene. Run returns 0 for a script that went through
 * and 2 for one that failed. Every call makes a new driver, so whatever carries over from one call
 * to the next, such as a finger held down, lives in the engine. Time is the engine's own, at 60
 * frames per second, which lets the tests count frames exactly.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "engine/automation.h"
#include "engine/sensors.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"

namespace {

// The button's centre is the middle of the screen, 540,960, and a click on it adds one to Count.
// Off is inactive and Holder has no rectangle; they are there for the commands that must refuse
// them.
const char* kScene = R"({"objects": [
  {"name": "Canvas", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
   "children": [
     {"name": "Count", "rect": {"pos": [0, 500], "size": [400, 100]},
      "components": [{"kind": "Text", "text": "0", "raycastTarget": false}]},
     {"name": "Plus", "rect": {"pos": [0, 0], "size": [300, 150]}, "components": [{"kind": "Button"}],
      "children": [{"name": "Label", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
                    "components": [{"kind": "Text", "text": "加一"}]}]},
     {"name": "Off", "active": false, "rect": {"size": [10, 10]}},
     {"name": "Holder"}
   ]}]})";

class AutomationTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Preferences outlive the engine fixture's own set-up, so they are cleared before and
        // after each test.
        engine::SettingsStore::ResetForTests();
        auto& scenes = E().Scenes();
        scenes.Register("Counter", [](engine::Scene& scene) {
            auto view = nlohmann::json::parse(kScene);
            auto made = engine::Instantiate(view["objects"][0]);
            ASSERT_TRUE(made);
            engine::Ref<engine::Text> count(
                scene.Find("Canvas/Count")->GetComponent<engine::Text>());
            // The count is kept only in the label: each click reads the text as a number and
            // writes it back one higher.
            scene.Find("Canvas/Plus")->GetComponent<engine::Button>()->AddListener([count] {
                count->text = std::to_string(std::stoi(count->text) + 1);
            });
        });
        scenes.LoadScene("Counter");
    }
    void TearDown() override {
        engine::SettingsStore::ResetForTests();
        EngineTest::TearDown();
    }
    // Both streams are emptied first, so a test sees the output of its latest script only. The
    // name passed to the driver is the one its error messages begin with.
    int Run(const std::string& script) {
        out.str("");
        err.str("");
        engine::Automation driver(out, err);
        std::istringstream in(script);
        return driver.Run(in, "test.oru");
    }
    // Looks the label up afresh in the active scene, so it works only while that scene is Counter.
    std::string CountText() {
        return E().Scenes().ActiveScene()->Find("Canvas/Count")->GetComponent<engine::Text>()->text;
    }
    std::ostringstream out;
    std::ostringstream err;
};

}  // namespace

TEST_F(AutomationTest, TapsByPathNameTextAndPosition) {
    EXPECT_EQ(Run("tap Canvas/Plus\n"
                  "tap Plus\n"
                  "# a comment, then a blank line\n"
                  "\n"
                  "tap-text 加一\n"
                  "tap-at 540 960\n"
                  "tap-at 10 10\n"),
              0)
        << err.str();
    // Five taps but a count of 4: the one at 10,10 hits nothing, and that is not an error.
    EXPECT_EQ(CountText(), "4");
}

TEST_F(AutomationTest, DumpDescribesEveryLiveObject) {
    ASSERT_EQ(Run("dump\n"), 0);
    auto dump = nlohmann::json::parse(out.str());
    EXPECT_EQ(dump["scene"], "Counter");
    EXPECT_EQ(dump["pages"], nlohmann::json::array());
    // Both pointers lead into dump, which must stay unchanged while they are in use. The first is
    // for the button's label, not the button.
    const nlohmann::json* plus = nullptr;
    const nlohmann::json* off = nullptr;
    for (const auto& o : dump["objects"]) {
        if (o["path"] == "Canvas/Plus/Label") {
            plus = &o;
        }
        if (o["path"] == "Canvas/Off") {
            off = &o;
        }
    }
    ASSERT_TRUE(plus && off);
    EXPECT_EQ((*plus)["text"], "加一");
    EXPECT_EQ((*plus)["components"], (nlohmann::json{"RectTransform", "Text"}));
    // Left, top, width and height. The label fills its 300x150 button, centred on 540,960: 540 -
    // 150 = 390 and 960 - 75 = 885.
    EXPECT_EQ((*plus)["rect"], (nlohmann::json{390, 885, 300, 150}));
    EXPECT_EQ((*plus)["active"], true);
    EXPECT_EQ((*off)["active"], false);
    // An object without text still has the key, with null as its value.
    EXPECT_TRUE((*off)["text"].is_null());
}

TEST_F(AutomationTest, PreferencesCanBeSetAndRead) {
    ASSERT_EQ(Run("set-pref level int 3\n"
                  "set-pref volume float 0.5\n"
                  "set-pref name text 小 明\n"
                  "prefs\n"),
              0)
        << err.str();
    // The text keeps its inner space, so a value runs to the end of its line. Nothing but these
    // three may appear.
    EXPECT_EQ(nlohmann::json::parse(out.str()),
              (nlohmann::json{{"level", 3}, {"volume", 0.5}, {"name", "小 明"}}));
}

TEST_F(AutomationTest, AFailingLineStopsTheScriptWithItsNumber) {
    struct Case {
        const char* badLine;
        const char* message;
    };
    // Each bad line is paired with its whole message. The runs draw nothing, which is why even a
    // well-formed screenshot command fails.
    const Case cases[] = {
        {"jump", "unknown command 'jump'"},
        {"tap Missing", "no object 'Missing'"},
        {"tap Off", "'Canvas/Off' is not active"},
        {"tap Holder", "'Canvas/Holder' has no rectangle on screen"},
        {"tap-text 没有", "no visible object with the text '没有'"},
        {"wait soon", "wait needs a number of seconds, 0 or more"},
        {"set-pref level int 3.5", "set-pref: '3.5' is not a 32-bit integer"},
        {"set-pref level byte 1", "set-pref: the kind must be int, float or text"},
        {"focus sideways", "focus takes 'lost' or 'gained'"},
        {"screenshot shot.png", "screenshot: nothing draws frames in this run"},
        {"accel 0 1", "accel needs three numbers, X Y Z"},
        {"shake up", "shake takes 'left' or 'right'"},
        {"turn over", "turn takes 'down' or 'up'"},
    };
    for (const Case& c : cases) {
        // The bad line is the third, after a tap that must count and before one that must not.
        const std::string script = "tap Plus\nwait 0.5\n" + std::string(c.badLine) + "\ntap Plus\n";
        // All cases share one scene and the count keeps growing, so each compares with its own
        // starting value.
        const std::string before = CountText();
        EXPECT_EQ(Run(script), 2) << c.badLine;
        EXPECT_EQ(err.str(), std::string("test.oru:3: ") + c.message + "\n");
        EXPECT_EQ(std::stoi(CountText()), std::stoi(before) + 1) << "the line after ran";
    }
}

TEST_F(AutomationTest, MotionCommandsMoveTheAccelerometer) {
    engine::Accelerometer::ResetForTests();
    ASSERT_EQ(Run("accel 0.5 -0.5 0.25\n"), 0) << err.str();
    auto a = engine::Accelerometer::Instance().Acceleration();
    EXPECT_FLOAT_EQ(a.x, 0.5f);
    EXPECT_FLOAT_EQ(a.z, 0.25f);
    // A second of waiting lets the turn finish before the reading.
    ASSERT_EQ(Run("turn down\nwait 1\n"), 0) << err.str();
    EXPECT_GT(engine::Accelerometer::Instance().Acceleration().y, 0.9f);
    // The phone is turned back first. The shake is read only 3 frames after it starts, while it is
    // still pulling to the left.
    ASSERT_EQ(Run("turn up\nwait 1\nshake left\nwait 0.05\n"), 0) << err.str();
    EXPECT_LT(engine::Accelerometer::Instance().Acceleration().x, -0.5f);
    engine::Accelerometer::ResetForTests();
}

TEST_F(AutomationTest, WaitAdvancesVirtualTimeAndQuitStops) {
    const double start = E().Time();
    EXPECT_EQ(Run("wait 2\nfocus lost\nsettle 1\nquit\ntap Plus\n"), 0);
    // Nothing is moving, so settle stops after a single frame; its 1 is a limit, not a length. The
    // focus and quit commands add no time.
    EXPECT_NEAR(E().Time() - start, 2.0 + 1.0 / 60, 1e-6);  // settle runs at least one frame
    EXPECT_FALSE(E().HasFocus());
    EXPECT_EQ(CountText(), "0");
    EXPECT_TRUE(E().QuitRequested());
}

TEST_F(AutomationTest, AFingerCanBeHeldMovedAndLifted) {
    // A drag that ends on the button is no click; a press and release on it is.
    EXPECT_EQ(Run("press-at 100 100\n"
                  "move-to 300 300\n"
                  "move-to 540 960\n"
                  "release-at 540 960\n"),
              0)
        << err.str();
    EXPECT_EQ(CountText(), "0");
    EXPECT_FALSE(E().Pointer().IsPressed());
    // The script ends with the finger still down, and the release in the next one completes the
    // click. The 5 pixels it moved in between do not turn it into a drag.
    EXPECT_EQ(Run("press-at 540 960\n"), 0);
    EXPECT_TRUE(E().Pointer().IsPressed());
    EXPECT_EQ(Run("release-at 545 960\n"), 0);
    EXPECT_EQ(CountText(), "1");

    // The finger must be down to move or lift, and up to press.
    EXPECT_EQ(Run("move-to 10 10\n"), 2);
    EXPECT_NE(err.str().find("no finger is down"), std::string::npos);
    // The first press succeeds and stays held when the second fails. The last script relies on
    // this: its first release lifts that finger, and only its second line is wrong.
    EXPECT_EQ(Run("press-at 10 10\npress-at 20 20\n"), 2);
    EXPECT_NE(err.str().find("test.oru:2:"), std::string::npos);
    EXPECT_EQ(Run("release-at 10 10\nrelease-at x 10\n"), 2);
}

TEST_F(AutomationTest, WaitSceneRunsFramesUntilTheSceneHasLoaded) {
    E().Scenes().Register("Later", [](engine::Scene&) {});
    // Asks for the new scene once a second has passed. The check on the active name stops it from
    // asking again after the change.
    const int hook = E().AddHook(engine::FramePhase::Update, [this] {
        if (E().Time() > 1.0 && E().Scenes().ActiveSceneName() == "Counter") {
            E().Scenes().LoadScene("Later");
        }
    });
    EXPECT_EQ(Run("wait-scene Later 5\n"), 0) << err.str();
    EXPECT_EQ(E().Scenes().ActiveSceneName(), "Later");
    // The scene must have been loaded by now, not just requested.
    EXPECT_EQ(E().Scenes().PendingCount(), 0u);
    // It stops at the first frame with the scene up, not at the limit.
    EXPECT_LT(E().Time(), 1.2);
    E().RemoveHook(hook);

    // Already there: no frame runs.
    const uint64_t frames = E().FrameCount();
    EXPECT_EQ(Run("wait-scene Later\n"), 0);
    EXPECT_EQ(E().FrameCount(), frames);

    const double before = E().Time();
    EXPECT_EQ(Run("wait-scene Never 0.5\n"), 2);
    EXPECT_NE(err.str().find("no scene 'Never' after"), std::string::npos) << err.str();
    // The wait gives up at the first frame past its limit, so it may run over by up to one frame.
    EXPECT_NEAR(E().Time() - before, 0.5, 1.0 / 60 + 1e-6);
    EXPECT_EQ(Run("wait-scene\n"), 2);
    // The limit is checked even though Later is already the active scene.
    EXPECT_EQ(Run("wait-scene Later soon\n"), 2);
}

TEST_F(AutomationTest, FrameTimesCountTheFramesSinceTheMark) {
    EXPECT_EQ(Run("wait 1\nframe-times mark\nwait 0.5\nframe-times\n"), 0) << err.str();
    const auto report = nlohmann::json::parse(out.str());
    // Half a second is 30 frames; the 60 before the mark are left out.
    EXPECT_EQ(report["frames"], 30);
    const uint64_t longest = report["longest_frame"];
    // The longest frame is given by its number in the engine's count, so it must be one of the
    // last 30. If the count stood at 90, that would be 61 to 90.
    EXPECT_GT(longest, E().FrameCount() - 30);
    EXPECT_LE(longest, E().FrameCount());
    // Real durations differ between machines, so these figures are only held to loose bounds.
    EXPECT_GE(report["longest_frame_ms"].get<double>(), report["frame_ms"].get<double>());
    EXPECT_GE(report["cpu_ms_per_frame"].get<double>(), 0.0);
    EXPECT_GT(report["peak_rss_mib"].get<double>(), 1.0);

    // A report straight after the mark has no frames to average over and must still be valid JSON.
    EXPECT_EQ(Run("frame-times mark\nframe-times\n"), 0);
    EXPECT_EQ(nlohmann::json::parse(out.str())["frames"], 0);
    EXPECT_EQ(Run("frame-times now\n"), 2);
}
