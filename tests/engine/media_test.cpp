/*
 * Checks video playback, the opening of web pages and the accelerometer by stepping an engine
 * frame by frame. Time moves in frames of 1/60 s, so expected pictures, loop counts and readings
 * follow from the number of frames run. In the video tests a player and a RawImage share one
 * object, and the picture is read back from the image. The clip cache, web view and accelerometer
 * outlive a single test object, so the fixtures clear them first. Files a test writes go into a
 * folder of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/log.h"
#include "engine/sensors.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine/video.h"
#include "engine/webview.h"
#include "engine_fixture.h"

using engine::Accelerometer;
using engine::GameObject;
using engine::RawImage;
using engine::VideoPlayer;
using engine::WebView;

namespace {

// A folder of this test's own: test processes may run side by side.
std::filesystem::path OwnTempDir(const std::string& what) {
    // The test info exists only while a test runs, so this must be called from a test body or its
    // fixture, not from a static initialiser.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::path(testing::TempDir()) /
               (what + "_" + info->name() + "_" + std::to_string(getpid()));
    // A process id can come round again, so leftovers under the same name are cleared before the
    // folder is made.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// ---------------------------------------------------------------- video

// Video/four: 4 frames at 12 fps (a new picture every 5 engine frames), each
// a solid colour whose red channel is 10 + 60 * index. Video/still: one
// picture held for half a second.
class VideoTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The cache is shared by the whole process; the exact CachedCount() values expected below
        // hold only if it starts empty.
        engine::VideoClips::ClearCache();
    }
    // Builds a fresh screen object on every call and points `image` at the newest one. The
    // listener captures the fixture and adds to one shared counter, so loop points of several
    // players would be summed.
    VideoPlayer* MakePlayer(const char* clip, bool loop) {
        GameObject* screen = GameObject::Create("Screen");
        image = screen->AddComponent<RawImage>();
        auto* player = screen->AddComponent<VideoPlayer>();
        player->SetClip(clip);
        player->SetLooping(loop);
        player->loopPointReached([this](VideoPlayer&) { ++loopPoints; });
        return player;
    }
    // One byte is enough because the clip's pictures are solid colours; -1 cannot be a real red
    // value, so "no picture" stays distinct from black.
    int ShownRed() const { return image->HasPixels() ? image->Pixels().rgba[0] : -1; }

    RawImage* image = nullptr;
    int loopPoints = 0;
};

TEST_F(VideoTest, FramesAdvanceAtTheClipRateIntoTheRawImage) {
    VideoPlayer* player = MakePlayer("Video/four", false);
    player->Play();
    ASSERT_TRUE(player->IsPrepared());
    EXPECT_EQ(player->frameCount(), 4u);
    EXPECT_NEAR(player->length(), 4.0 / 12, 1e-9);
    EXPECT_EQ(image->name, "Video/four#0");  // shown at once, not a frame later
    EXPECT_EQ(image->Pixels().width, 8);

    // 60 engine frames over 12 pictures a second gives 5 frames a picture: n = 4 still shows
    // picture 0, n = 5 shows picture 1 (red 70), n = 19 shows picture 3 (red 190).
    for (int n = 1; n < 20; ++n) {
        E().RunFrame();
        SCOPED_TRACE(testing::Message() << "engine frame " << n);
        const int expected = n / 5;
        ASSERT_EQ(player->frame(), expected);
        ASSERT_EQ(image->name, "Video/four#" + std::to_string(expected));
        ASSERT_EQ(ShownRed(), 10 + 60 * expected);
        ASSERT_TRUE(player->isPlaying());
    }
    E().RunFrame();  // 20 frames: the end of the clip
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(loopPoints, 1);
    EXPECT_EQ(image->name, "Video/four#3");  // ends on the last picture
    // Half a second more must not report the end a second time.
    E().AdvanceFrames(30);
    EXPECT_EQ(loopPoints, 1);

    // Playing a finished clip starts it over.
    player->Play();
    EXPECT_EQ(image->name, "Video/four#0");
    // Picture 1 after five frames shows that the clock restarted from zero and did not go on from
    // the end.
    E().AdvanceFrames(5);
    EXPECT_EQ(player->frame(), 1);
}

TEST_F(VideoTest, LoopingReportsEveryPassOnce) {
    VideoPlayer* player = MakePlayer("Video/four", true);
    player->Play();
    // One frame short of the 20 that make a pass, so the loop point must still be ahead.
    E().AdvanceFrames(19);
    EXPECT_EQ(loopPoints, 0);
    E().RunFrame();
    EXPECT_EQ(loopPoints, 1);
    EXPECT_EQ(image->name, "Video/four#0");
    EXPECT_NEAR(player->time(), 0, 1e-9);
    // Seven frames into the second pass: 7 / 5 gives picture 1.
    E().AdvanceFrames(7);
    EXPECT_EQ(player->frame(), 1);
    // 7 + 53 = 60 frames, three passes of 20, on top of the one already counted.
    E().AdvanceFrames(53);  // three passes in all
    EXPECT_EQ(loopPoints, 4);
    EXPECT_TRUE(player->isPlaying());

    // A listener that stops the player ends the playback there.
    player->loopPointReached([](VideoPlayer& p) { p.Stop(); });
    // The counting listener from MakePlayer stays registered beside the new one, so this pass
    // still raises the count to 5.
    E().AdvanceFrames(20);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(loopPoints, 5);
    EXPECT_EQ(image->name, "Video/four#0");
}

TEST_F(VideoTest, PauseHoldsThePictureAndStopRewinds) {
    VideoPlayer* player = MakePlayer("Video/four", true);
    player->Play();
    // 11 / 5 gives picture 2, with one frame of it already used up.
    E().AdvanceFrames(11);
    player->Pause();
    E().AdvanceFrames(50);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->frame(), 2);
    EXPECT_EQ(image->name, "Video/four#2");
    player->Play();
    // The 50 paused frames must not count: 11 + 4 = 15, and 15 / 5 = 3.
    E().AdvanceFrames(4);  // 15 frames of play: the fourth picture
    EXPECT_EQ(image->name, "Video/four#3");

    player->Stop();
    EXPECT_EQ(player->time(), 0);
    EXPECT_EQ(image->name, "Video/four#0");
    // Hiding the screen stops the video as well.
    player->Play();
    // Moves the clock off zero first, otherwise the check for time 0 after hiding would prove
    // nothing.
    E().AdvanceFrames(6);
    player->gameObject().SetActive(false);
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->time(), 0);
}

TEST_F(VideoTest, PosterShowsOnePictureForItsDuration) {
    VideoPlayer* player = MakePlayer("Video/still", false);
    player->Play();
    EXPECT_EQ(player->frameCount(), 1u);
    EXPECT_DOUBLE_EQ(player->length(), 0.5);
    EXPECT_EQ(image->name, "Video/still#0");
    EXPECT_EQ(ShownRed(), 1);
    // Half a second is 30 engine frames, so the picture is still playing after 29 and ends on the
    // next one.
    E().AdvanceFrames(29);
    EXPECT_TRUE(player->isPlaying());
    EXPECT_NEAR(player->time(), 29.0 / 60, 1e-9);
    EXPECT_EQ(player->frame(), 0);
    E().RunFrame();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(loopPoints, 1);
}

TEST_F(VideoTest, PreparationIsReportedOnTheNextUpdate) {
    // The template below names the player by kind, so that kind has to be known before Instantiate
    // runs.
    engine::ComponentFactory::Register<VideoPlayer>("VideoPlayer");
    auto made = engine::Instantiate(nlohmann::json::parse(R"({"name": "Caller", "components": [
        {"kind": "RawImage"},
        {"kind": "VideoPlayer", "clip": "Video/four", "loop": true, "playOnAwake": true}]})"));
    ASSERT_TRUE(made);
    auto* player = made.value()->GetComponent<VideoPlayer>();
    ASSERT_TRUE(player);
    // No engine frame has run yet: playOnAwake has to take effect while the template is being
    // built.
    EXPECT_TRUE(player->isPlaying());
    EXPECT_TRUE(player->isLooping());
    // Listeners added after the template played still hear of it, once.
    int prepared = 0;
    player->prepareCompleted([&](VideoPlayer& p) {
        ++prepared;
        EXPECT_TRUE(p.IsPrepared());
    });
    // Three frames rather than one, to catch a repeated report; they are still fewer than the five
    // that would bring up picture 1.
    E().AdvanceFrames(3);
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(made.value()->GetComponent<RawImage>()->name, "Video/four#0");
    // Frames are decoded once per clip.
    EXPECT_EQ(engine::VideoClips::CachedCount(), 1u);
    auto again = engine::VideoClips::Load("Video/four");
    EXPECT_EQ(again, engine::VideoClips::Load("Video/four"));
}

TEST_F(VideoTest, ClipsThatCannotBeReadAreLoggedAndDoNotPlay) {
    const auto root = OwnTempDir("video_assets");
    auto write = [&](const std::string& path, const std::string& text) {
        std::filesystem::create_directories((root / path).parent_path());
        // The stream is a temporary, closed and flushed at the end of this statement, so the
        // player later reads a complete file.
        std::ofstream(root / path) << text;
    };
    write("Video/nofps/clip.json", R"({"frames": ["a.png"]})");
    write("Video/lost/clip.json", R"({"fps": 10, "frames": ["gone.png"]})");
    write("Video/shape/clip.json", R"({"length": 3})");
    write("Video/text/clip.json", "not json");
    // From here on clips are looked up under this root, where "Video/none" has no folder at all
    // and the other four have a clip.json that is broken in different ways.
    engine::Resources::Configure(root, testing::TempDir());

    struct Case {
        const char* clip;
        const char* logged;
    };
    for (const Case& c : {Case{"Video/none", "no clip.json"}, Case{"Video/nofps", "\"fps\""},
                          Case{"Video/lost", "gone.png"}, Case{"Video/shape", "neither"},
                          Case{"Video/text", "not valid JSON"}}) {
        SCOPED_TRACE(c.clip);
        // A capture per case keeps a message about one clip from satisfying the check for the
        // next.
        engine::LogCapture log;
        VideoPlayer* player = MakePlayer(c.clip, false);
        player->Play();
        EXPECT_FALSE(player->IsPrepared());
        EXPECT_FALSE(player->isPlaying());
        EXPECT_FALSE(image->HasPixels());
        EXPECT_TRUE(log.Contains(c.logged));
    }
    // A failed load must leave nothing in the cache, or a later try could find a half-made clip.
    EXPECT_EQ(engine::VideoClips::CachedCount(), 0u);
    std::filesystem::remove_all(root);
}

// ---------------------------------------------------------------- web view

class WebViewTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        WebView::ResetForTests();
    }
    void TearDown() override {
        // Waiting comes before the reset so that no program started by a test is still running
        // when the next one begins.
        WebView::WaitForOpeners();
        WebView::ResetForTests();
        EngineTest::TearDown();
    }
};

TEST_F(WebViewTest, OnlyWebAddressesOpen) {
    // With an empty opener no program is started, so this test looks only at which addresses are
    // accepted and recorded.
    WebView::SetOpener({});
    // A good page is opened first so that every refusal below has something it must leave
    // untouched.
    ASSERT_TRUE(WebView::Open("https://example.com/start"));
    // These are turned down for a scheme other than http or https in any letter case, a missing
    // "//", an empty host (also behind a user part), a space in the host, or a line break.
    for (const char* url :
         {"", "javascript:alert(1)", "JavaScript://example.com/%0Aalert(1)", "file:///etc/passwd",
          "ftp://example.com/", "data:text/html,hi", "http://", "https:///etc/passwd",
          "https:example.com", "example.com", "http://exa mple.com/",
          "https://example.com/\nSet-Cookie: x", "https://user@/path"}) {
        SCOPED_TRACE(url);
        engine::LogCapture log;
        EXPECT_FALSE(WebView::Open(url));
        EXPECT_TRUE(log.Contains("refused to open"));
        EXPECT_EQ(WebView::CurrentUrl(), "https://example.com/start");
    }
    // The scheme may be in capitals, and a port, a user part, a bracketed IPv6 host and a space in
    // the query are fine. The recorded address is the text as given, with no change of case or
    // escaping.
    for (const char* url :
         {"http://example.com", "HTTPS://Example.com/a?b=c#d", "https://user@example.com:8443/x",
          "http://[::1]:8080/", "https://example.com/search?q=two words"}) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(WebView::Open(url));
        EXPECT_EQ(WebView::CurrentUrl(), url);
    }
    WebView::Close();
    EXPECT_FALSE(WebView::IsOpen());
    EXPECT_EQ(WebView::CurrentUrl(), "");
}

TEST_F(WebViewTest, TheOpenerGetsTheAddressAsOneArgument) {
    // The script writes its arguments NUL-separated into the file named by
    // its first argument, so any quoting mistake shows as extra pieces.
    const auto dir = OwnTempDir("webview_opener");
    const auto script = dir / "opener.sh";
    const auto out = dir / "args";
    const auto oops = dir / "oops";
    // The output path is saved before `shift` drops it, so "$@" holds just what came after the
    // configured arguments; printf repeats its format for each of them.
    std::ofstream(script) << "#!/bin/sh\nout=\"$1\"\nshift\nprintf '%s\\0' \"$@\" > \"$out\"\n";
    // A newly written file has no execute permission, and the script is started as a program in
    // its own right.
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);

    // The query carries a space, quotes and shell syntax. If a shell ever read it, one of the
    // `touch` commands could create the `oops` file, which is checked for at the end.
    const std::string url = "https://example.com/find?q=a b;touch " + oops.string() +
                            "&name=\"x\"'y'|$(touch " + oops.string() + ")`id`*";
    // The list is the program followed by its fixed arguments; the address is expected after them.
    WebView::SetOpener({script.string(), out.string()});
    engine::LogCapture log;
    ASSERT_TRUE(WebView::Open(url));
    EXPECT_EQ(WebView::PendingOpeners(), 1u);
    // Open returns while the script is still pending, so its output may be read only after this
    // wait.
    WebView::WaitForOpeners();
    EXPECT_EQ(WebView::PendingOpeners(), 0u);

    std::ifstream in(out, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    // A single NUL at the very end means a single argument; a split at the space would put another
    // NUL in the middle.
    EXPECT_EQ(got.str(), url + '\0');
    EXPECT_EQ(WebView::CurrentUrl(), url);
    EXPECT_FALSE(std::filesystem::exists(oops));
    std::filesystem::remove_all(dir);
}

TEST_F(WebViewTest, WithoutAnOpenerThePageIsStillRecorded) {
    struct Case {
        std::vector<std::string> opener;
        const char* logged;
    };
    // Covers no opener, a bare program name that cannot be found and a full path that does not
    // exist. Opening still succeeds and records the page, and no process is left to wait for.
    for (const Case& c : {Case{{}, "no page opener configured"},
                          Case{{"oru-no-such-opener"}, "no page opener 'oru-no-such-opener'"},
                          Case{{"/nonexistent/bin/open", "--new"}, "no page opener"}}) {
        SCOPED_TRACE(c.logged);
        WebView::SetOpener(c.opener);
        engine::LogCapture log;
        EXPECT_TRUE(WebView::Open("https://example.com/help"));
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_EQ(WebView::CurrentUrl(), "https://example.com/help");
        EXPECT_EQ(WebView::PendingOpeners(), 0u);
        // All cases use the same address, so the page is closed to make the next case record it
        // anew.
        WebView::Close();
    }
}

// ---------------------------------------------------------------- sensors

class AccelerometerTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        Accelerometer::ResetForTests();
    }
    void TearDown() override {
        Accelerometer::ResetForTests();
        EngineTest::TearDown();
    }
    Accelerometer& A() { return Accelerometer::Instance(); }
};

TEST_F(AccelerometerTest, RestsUprightAndHoldsASetReading) {
    EXPECT_EQ(A().Acceleration(), (engine::Acceleration{0, -1, 0}));
    A().Set(0.2f, -0.5f, 0.8f);
    // A reading that was set by hand must not drift back to rest as time passes.
    E().AdvanceFrames(10);
    EXPECT_EQ(A().Acceleration(), (engine::Acceleration{0.2f, -0.5f, 0.8f}));
}

TEST_F(AccelerometerTest, ShakeSwingsToThePeakAndSettles) {
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction);
        A().Shake(direction);
        float peak = 0;
        int peakFrame = -1;
        for (int frame = 1; frame <= 30; ++frame) {
            E().RunFrame();
            const auto a = A().Acceleration();
            EXPECT_FLOAT_EQ(a.y, -1);
            // Compares sizes but keeps the sign, so one loop serves both directions and a larger
            // swing the wrong way would show up as the peak.
            if (std::abs(a.x) > std::abs(peak)) {
                peak = a.x;
                peakFrame = frame;
            }
        }
        EXPECT_NEAR(peak, 0.9f * direction, 1e-3);
        // Four frames are about 0.07 s.
        EXPECT_LE(peakFrame, 4);  // a jerk, not a drift
        // Exactly zero, not merely near it: after 30 frames the gesture has to be over and leave
        // no remainder.
        EXPECT_EQ(A().Acceleration().x, 0);
        EXPECT_FALSE(A().GestureInProgress());
    }
}

TEST_F(AccelerometerTest, TurningUpsideDownAndBack) {
    A().TurnUpsideDown();
    float last = A().Acceleration().y;
    for (int frame = 0; frame < 30; ++frame) {
        E().RunFrame();
        const float y = A().Acceleration().y;
        // The turn may pause but never swing back; `last` starts from the reading taken before the
        // first frame.
        EXPECT_GE(y, last);
        last = y;
    }
    EXPECT_GT(last, 0.9f);
    // After half a second the reading is only required to be above 0.9; these ten frames let it
    // land on exactly 1.
    E().AdvanceFrames(10);
    EXPECT_EQ(A().Acceleration().y, 1);

    A().TurnUpright();
    E().Advance(Accelerometer::kTurnSeconds);
    EXPECT_EQ(A().Acceleration().y, -1);
}

TEST_F(AccelerometerTest, AGestureEndsWithItsEngine) {
    E().AdvanceFrames(3);
    A().Shake(1);
    E().AdvanceFrames(4);
    ASSERT_GT(A().Acceleration().x, 0.5f);
    // The accelerometer is not part of the engine and lives on through the reset, so it has to
    // drop the half-finished shake by itself.
    engine::Engine::Reset({});
    EXPECT_EQ(A().Acceleration().x, 0);
    E().AdvanceFrames(5);
    EXPECT_EQ(A().Acceleration().x, 0);

    // Also when the gesture began at the new engine's start time.
    A().Shake(-1);
    engine::Engine::Reset({});
    E().AdvanceFrames(4);
    EXPECT_EQ(A().Acceleration().x, 0);
}

}  // namespace
