/*
 * Runs the built oru program as a child process with small scripts and judges it by its exit
 * status, its output and the PNG files it leaves behind. Each test works in a scratch directory
 * that exists just for that test, and scripts, saved data and pictures go there. Runs with a
 * window are started through xvfb-run, which supplies a virtual display, and are left out where
 * that tool is not installed. The exit status is asserted before any picture is loaded, because a
 * failed run may have written none.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "engine/resources.h"
#include "process.h"

namespace {

// Tries three fixed directories in order and returns the first executable match; PATH is not
// consulted. An empty string means not found, and the tests use that to leave out the windowed
// runs.
std::string Find(const char* program) {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        const std::string path = std::string(dir) + "/" + program;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return {};
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process get the same path, so TearDown has to empty it for the next.
        dir =
            std::filesystem::path(testing::TempDir()) / ("oru-window-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the app with a script that shoots before and after ticking the agreement box.
    ProcessResult Shoot(bool headless, const std::string& prefix) {
        const auto script = dir / (prefix + ".oru");
        // The unnamed stream is closed at the end of the statement, so the script is complete on
        // disk before the program starts.
        std::ofstream(script) << "screenshot " << (dir / (prefix + "-before.png")).string() << "\n"
                              << "tap CheckBox\n"
                              << "screenshot " << (dir / (prefix + "-after.png")).string() << "\n"
                              << "quit\n";
        std::vector<std::string> args;
        // A display with room for the whole screen: the window shows it
        // at its own size.
        if (!headless) {
            // With -a xvfb-run picks a free display number, and -s hands the next string to the X
            // server. Callers check first that xvfb-run exists, since an empty result from Find
            // would become the program to run.
            args = {Find("xvfb-run"), "-a", "-s", "-screen 0 800x1100x24"};
        }
        for (const std::string& a :
             {std::string(ORU_BIN_DIR) + "/oru", std::string("--data-dir"), (dir / "data").string(),
              std::string("--size"), std::string("540x960"), std::string("--script"),
              script.string()}) {
            args.push_back(a);
        }
        if (headless) {
            // A headless run has no xvfb-run words in front, so the first argument is the program
            // itself and the flag lands right behind it.
            args.insert(args.begin() + 1, "--headless");
        }
        return RunProcess(args);
    }
    // A file that can't be read or decoded fails the test but still yields an empty picture, so
    // the caller carries on. ASSERT macros can't be used here because they need a function
    // returning void.
    engine::Picture Load(const std::string& name) {
        auto bytes = engine::Resources::ReadFile(dir / name);
        EXPECT_TRUE(bytes) << name;
        auto picture = engine::Resources::DecodePicture(bytes ? bytes.value() : std::string());
        EXPECT_TRUE(picture) << name;
        return picture ? picture.value() : engine::Picture{};
    }
    std::filesystem::path dir;
};

}  // namespace

TEST_F(WindowTest, HeadlessFramesChangeWhenTheAgreementIsTicked) {
    auto run = Shoot(true, "headless");
    ASSERT_EQ(run.status, 0) << run.err;
    engine::Picture before = Load("headless-before.png");
    engine::Picture after = Load("headless-after.png");
    EXPECT_EQ(before.width, 540);
    EXPECT_EQ(before.height, 960);
    EXPECT_NE(before.rgba, after.rgba) << "the agreement box shows its tick";
}

TEST_F(WindowTest, TheWindowShowsTheSamePixelsAsAHeadlessRun) {
    if (Find("xvfb-run").empty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    // The prefix keeps the two runs' scripts and pictures apart, but both use the same data
    // directory, so the window starts with whatever the headless run stored there.
    auto headless = Shoot(true, "headless");
    auto window = Shoot(false, "window");
    ASSERT_EQ(headless.status, 0) << headless.err;
    ASSERT_EQ(window.status, 0) << window.err;
    // Two headless runs would match as well and prove nothing, so the notice must be absent from
    // the error output.
    EXPECT_EQ(window.err.find("running headless"), std::string::npos) << "a real window opened";
    for (const char* when : {"before", "after"}) {
        engine::Picture h = Load(std::string("headless-") + when + ".png");
        engine::Picture w = Load(std::string("window-") + when + ".png");
        EXPECT_EQ(h.width, w.width);
        EXPECT_EQ(h.height, w.height);
        EXPECT_TRUE(h.rgba == w.rgba) << when;
    }
}

// The doubled-coins cycle, shot in a window and headless: the upgrade dialog
// over the main scene, then the main scene frozen with its hourglass.
TEST_F(WindowTest, TheUpgradeDialogAndTheFreezeInTheWindowAndHeadless) {
    // Without xvfb-run the headless half still runs, so the test is not skipped as a whole.
    const bool window = !Find("xvfb-run").empty();
    for (bool headless : {true, false}) {
        if (!headless && !window) {
            continue;
        }
        const std::string prefix = headless ? "cycle-headless" : "cycle-window";
        // Separate data directories keep what the headless pass saves from changing the window
        // pass.
        const auto data = dir / (prefix + "-data");
        std::filesystem::create_directories(data);
        // The saved state has to be in place before the program starts, and its directory must
        // exist first, because a file stream doesn't create one.
        std::ofstream(data / "nimbo.json")
            << R"({"vela_ad_status": {"unlock_time": 1, "double_coin": 1}})";
        std::ifstream in(std::string(ORU_E2E_DIR) + "/scripts/double_cycle.oru");
        // The empty braces make the end-of-stream iterator, so the whole script is read.
        std::string script((std::istreambuf_iterator<char>(in)), {});
        for (const auto& [mark, shot] :
             {std::pair<std::string, std::string>{"SHOT_DIALOG", "dialog"},
              {"SHOT_FREEZE", "freeze"}}) {
            // Swaps the first occurrence of the mark for a real path, such as one ending in
            // cycle-headless-dialog.png. Both marks must occur in the script: if find came back
            // empty-handed, replace would throw.
            script.replace(script.find(mark), mark.size(),
                           (dir / (prefix + "-" + shot + ".png")).string());
        }
        const auto scriptPath = dir / (prefix + ".oru");
        std::ofstream(scriptPath) << script;
        std::vector<std::string> args;
        if (!headless) {
            args = {Find("xvfb-run"), "-a", "-s", "-screen 0 800x1100x24"};
        }
        args.push_back(std::string(ORU_BIN_DIR) + "/oru");
        if (headless) {
            args.push_back("--headless");
        }
        for (const std::string& a :
             {std::string("--data-dir"), data.string(), std::string("--size"),
              std::string("540x960"), std::string("--script"), scriptPath.string()}) {
            args.push_back(a);
        }
        auto run = RunProcess(args);
        ASSERT_EQ(run.status, 0) << prefix << ": " << run.err;
        engine::Picture dialog = Load(prefix + "-dialog.png");
        engine::Picture freeze = Load(prefix + "-freeze.png");
        EXPECT_EQ(dialog.width, 540) << prefix;
        EXPECT_EQ(freeze.height, 960) << prefix;
        EXPECT_NE(dialog.rgba, freeze.rgba) << prefix << ": the dialog has gone";
    }
}

TEST_F(WindowTest, TheAboutPagesNumberReachesTheSystemsClipboard) {
    const bool window = !Find("xvfb-run").empty();
    for (bool headless : {true, false}) {
        if (!headless && !window) {
            continue;
        }
        std::vector<std::string> args;
        if (!headless) {
            args = {Find("xvfb-run"), "-a", "-s", "-screen 0 800x1100x24"};
        }
        args.push_back(std::string(ORU_BIN_DIR) + "/oru");
        if (headless) {
            args.push_back("--headless");
        }
        // Unlike in the test above, the directory is not created beforehand; the program is given
        // a path that doesn't exist yet.
        const auto data = dir / (headless ? "about-headless" : "about-window");
        for (const std::string& a :
             {std::string("--data-dir"), data.string(), std::string("--size"),
              std::string("540x960"), std::string("--script"),
              std::string(ORU_E2E_DIR) + "/scripts/about_clipboard.oru"}) {
            args.push_back(a);
        }
        auto run = RunProcess(args);
        ASSERT_EQ(run.status, 0) << run.err;
        // Takes the output from its last opening brace to the end, so the final JSON object must
        // be flat and nothing may follow it. Without a brace, substr would throw.
        const auto last = run.out.substr(run.out.rfind('{'));
        // In the window the text is read back from SDL, which asks the
        // display's clipboard; headless, the app keeps it itself.
        EXPECT_EQ(nlohmann::json::parse(last),
                  (nlohmann::json{{"clipboard", "100000001"}, {"system", !headless}}))
            << last;
    }
}

// On a laptop's display the window opens whole, as large as the display
// holds below a title bar; a screen given larger than that is shown scaled
// down in a window of the same size, not cut off.
TEST_F(WindowTest, TheWindowFitsASmallDisplay) {
    if (Find("xvfb-run").empty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    // The first pass gives no size and the second asks for 1080x1920, more than the display holds.
    // Both must end with the same window.
    for (bool sized : {false, true}) {
        const std::string shot = (dir / (sized ? "sized.png" : "fitted.png")).string();
        const auto script = dir / "shoot.oru";
        std::ofstream(script) << "screenshot " << shot << "\nquit\n";
        std::vector<std::string> args = {Find("xvfb-run"),
                                         "-a",
                                         "-s",
                                         "-screen 0 1366x768x24",
                                         std::string(ORU_BIN_DIR) + "/oru",
                                         "--data-dir",
                                         (dir / "data").string(),
                                         "--script",
                                         script.string()};
        if (sized) {
            args.insert(args.end(), {"--size", "1080x1920"});
        }
        auto run = RunProcess(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("running headless"), std::string::npos) << "a real window opened";
        // The sound library's own complaints stay out of the terminal; the
        // app says once, in its words, when there is no sound card.
        EXPECT_EQ(run.err.find("ALSA"), std::string::npos) << run.err;
        // Counts occurrences; searching on from one past the last hit keeps the same one from
        // being found twice.
        size_t notices = 0;
        for (size_t at = run.err.find("running without sound"); at != std::string::npos;
             at = run.err.find("running without sound", at + 1)) {
            ++notices;
        }
        // With a sound device directory present the count is compared with itself, so this holds
        // for any number and the next check allows none or one. Without it, exactly one notice is
        // required.
        EXPECT_EQ(notices, std::filesystem::exists("/dev/snd") ? notices : 1u) << run.err;
        EXPECT_LE(notices, 1u) << run.err;
        engine::Picture window = Load(sized ? "sized.png" : "fitted.png");
        // 1080x1920 scaled to a height of 704 is 1080 * 704 / 1920 = 396 wide, which leaves 64 of
        // the display's 768 rows free.
        EXPECT_EQ(window.width, 396);
        EXPECT_EQ(window.height, 704);
    }
}
