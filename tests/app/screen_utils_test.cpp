/*
 * Tests picturing one canvas, saving files and measuring text. The fixture gives each test its own
 * data folder and restarts graphics at a small size, so views can be compared pixel by pixel.
 * MakeView builds two canvases; the main screenshot test renders one of them directly and holds
 * the saved and returned pictures against that render. The saving tests then look at the disk,
 * both for the content and for what must not be left behind.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/core/screen_utils.h"
#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/log.h"
#include "engine/render.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so it shows up as a failed comparison in the caller.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A data folder of the test's own and a small screen (a tenth of the
// reference size).
class ScreenUtilsTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        data = fs::path(testing::TempDir()) /
               ("screen_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        fs::remove_all(data);
        fs::create_directories(data);
        engine::Resources::Configure(ORU_TEST_DATA_DIR, data);
        // Graphics stops before the size changes and starts again after it, so that the views come
        // out at the new size.
        engine::Graphics::Stop();
        E().SetScreenSize(108, 192);
        ASSERT_NE(engine::Graphics::Ensure(), nullptr);
    }
    void TearDown() override {
        engine::Graphics::Stop();
        EngineTest::TearDown();
        std::error_code ec;
        fs::remove_all(data, ec);
    }
    // A page-like view: a canvas with a red half and a blue square, and
    // beside it a green screen that belongs to no page.
    engine::Canvas* MakeView() {
        auto other = engine::Instantiate(nlohmann::json::parse(R"({"name": "Other",
            "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
            "components": [{"kind": "Canvas", "depth": 3}, {"kind": "Image", "color": "#00FF00"}]})"));
        EXPECT_TRUE(other);
        // At a tenth of the reference size, red fills rows 0 to 95, and the 600 unit square
        // becomes 60 pixels wide, centred at x 54 and y 96 + 48 = 144. The pixel checks rely on
        // these places.
        auto page = engine::Instantiate(nlohmann::json::parse(R"({"name": "Page",
            "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
            "components": [{"kind": "Canvas", "depth": 1}],
            "children": [
              {"name": "Top", "rect": {"anchorMin": [0, 0.5], "anchorMax": [1, 1], "size": [0, 0]},
               "components": [{"kind": "Image", "color": "#FF0000"}]},
              {"name": "Square", "rect": {"pos": [0, -480], "size": [600, 600]},
               "components": [{"kind": "Image", "color": "#0000FF"}]}]})"));
        EXPECT_TRUE(page);
        return page ? page.value()->GetComponent<engine::Canvas>() : nullptr;
    }
    // Rows run from the top, four bytes to a pixel. On a picture 108 wide, (54, 30) starts at (30
    // * 108 + 54) * 4 = 13176. Alpha is left out, and x and y must lie inside the picture.
    static std::array<int, 3> Pixel(const engine::Picture& p, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * p.width + x) * 4;
        return {p.rgba[i], p.rgba[i + 1], p.rgba[i + 2]};
    }
    fs::path data;
};

}  // namespace

TEST_F(ScreenUtilsTest, ASavedScreenshotIsAJpegOfWhatTheCameraSees) {
    engine::Canvas* camera = MakeView();
    ASSERT_NE(camera, nullptr);
    const engine::Picture view = engine::Graphics::Ensure()->RenderView(camera->gameObject());
    const std::string path = (data / "screenshot" / "shot.jpg").string();
    // The screenshot folder does not exist yet, so the save has to make it.
    ASSERT_TRUE(oru::ScreenShotUtils::SaveScreenToPersistentPath(camera, path));

    const std::string bytes = ReadAll(path);
    ASSERT_GE(bytes.size(), 4u);
    // A plain char may be signed; without the cast 0xFF could read as -1 and not match.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xD8) << "starts like a JPEG";
    auto decoded = engine::Resources::DecodePicture(bytes);
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_EQ(decoded->width, 108);
    ASSERT_EQ(decoded->height, 192);
    // JPEG is lossy: compare on average and at a few clear spots.
    double diff = 0;
    for (size_t i = 0; i < view.rgba.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c) {
            diff += std::abs(int(view.rgba[i + c]) - int(decoded->rgba[i + c]));
        }
    }
    // The divisor counts the colour values alone, three to a pixel: 108 * 192 * 3 = 62208.
    EXPECT_LT(diff / (view.rgba.size() / 4 * 3), 8.0);
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::abs(a[0] - b[0]) < 40 && std::abs(a[1] - b[1]) < 40 &&
               std::abs(a[2] - b[2]) < 40;
    };
    EXPECT_TRUE(near(Pixel(decoded.value(), 54, 30), {255, 0, 0}));
    EXPECT_TRUE(near(Pixel(decoded.value(), 54, 144), {0, 0, 255}));
    // This spot is left of the square, which starts at x 24, and below the red half, so the other
    // canvas's green would show here if it were drawn.
    EXPECT_FALSE(near(Pixel(decoded.value(), 5, 185), {0, 255, 0}))
        << "the other canvas is not in it";

    auto sprite = oru::ScreenShotUtils::GetScreenSprite(camera);
    ASSERT_TRUE(sprite);
    EXPECT_EQ(sprite->pivot, (engine::Vec2{0.5f, 0.5f}));
    // No loss is allowed here: the sprite must equal the direct render byte for byte.
    EXPECT_EQ(sprite->texture.rgba, view.rgba);
}

TEST_F(ScreenUtilsTest, NoCameraGivesNothingAndWritesNothing) {
    EXPECT_FALSE(oru::ScreenShotUtils::GetScreenTexture(nullptr));
    EXPECT_FALSE(oru::ScreenShotUtils::GetScreenSprite(nullptr));
    const fs::path path = data / "none" / "shot.jpg";
    EXPECT_FALSE(oru::ScreenShotUtils::SaveScreenToPersistentPath(nullptr, path.string()));
    // Looking for the folder and not just the file shows that the call gave up before it touched
    // the disk.
    EXPECT_FALSE(fs::exists(path.parent_path()));
    EXPECT_FALSE(oru::ScreenShotUtils::SaveScreenToPersistentPath(MakeView(), ""));
}

TEST_F(ScreenUtilsTest, TheScreenshotStepSavesAtTheEndOfTheFrameThenCallsBack) {
    engine::Canvas* camera = MakeView();
    const fs::path path = oru::ScreenShotUtils::PermissionBackgroundPath();
    EXPECT_TRUE(path.string().ends_with("/screenshot/for_bg.jpg"));
    EXPECT_TRUE(path.string().starts_with(engine::Resources::Instance().DataDir().string()));
    int called = 0;
    // The callback holds the counter by reference, so the frames that run it must come before this
    // test ends.
    engine::StartStep(
        camera, oru::ScreenShotUtils::SaveScreenShot(camera, path.string(), [&] { ++called; }));
    EXPECT_FALSE(fs::exists(path)) << "nothing before the end of the frame";
    E().RunFrame();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(called, 0);
    E().RunFrame();
    EXPECT_EQ(called, 1) << "called at the end of the next frame";
    E().AdvanceFrames(3);
    EXPECT_EQ(called, 1);
    std::error_code ec;
    fs::remove(path, ec);
}

TEST_F(ScreenUtilsTest, SavingReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    const fs::path path = data / "deep" / "er" / "file.bin";
    ASSERT_TRUE(oru::FileUtils::Save(path.string(), std::string(1000, 'x')));
    EXPECT_EQ(ReadAll(path), std::string(1000, 'x')) << "the folders were made";
    ASSERT_TRUE(oru::FileUtils::Save(path.string(), std::vector<uint8_t>{'a', 'b', 0, 'c'}));
    // The explicit length keeps the zero byte; without it the expected string would end after
    // "ab".
    EXPECT_EQ(ReadAll(path), std::string("ab\0c", 4)) << "a shorter content leaves no tail";
    EXPECT_FALSE(fs::exists(oru::FileUtils::TempPathFor(path.string())));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"file.bin"});
}

TEST_F(ScreenUtilsTest, AFailedSaveKeepsTheOldFileAndCleansUp) {
    // A folder where the file should go: the final rename cannot replace it.
    const fs::path blocked = data / "blocked";
    // The inner folder lets the test see that the failed save left the old content alone.
    fs::create_directories(blocked / "inside");
    engine::LogCapture log;
    EXPECT_FALSE(oru::FileUtils::Save(blocked.string(), "data"));
    EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    EXPECT_FALSE(fs::exists(oru::FileUtils::TempPathFor(blocked.string())));
    EXPECT_TRUE(log.Contains("cannot write"));

    EXPECT_FALSE(oru::FileUtils::Save("", "data"));
}

TEST_F(ScreenUtilsTest, TextWidthIsTheSumOfTheAdvances) {
    EXPECT_EQ(oru::TextUtils::GetTextWidth("", "Arial.ttf", 40, 0), 0);
    auto& fonts = engine::Fonts::Instance();
    const float a = fonts.AdvanceWidth(U'网', 40);
    const float b = fonts.AdvanceWidth(U'W', 40);
    // With a zero advance here, the sum below could not tell whether both wide characters were
    // counted.
    ASSERT_GT(a, 0) << "the app font is needed";
    EXPECT_FLOAT_EQ(oru::TextUtils::GetTextWidth("网W网", "Arial.ttf", 40, 0), 2 * a + b);
    EXPECT_GT(oru::TextUtils::GetTextWidth("网W网", "Arial.ttf", 80, 0),
              oru::TextUtils::GetTextWidth("网W网", "Arial.ttf", 40, 0));
    EXPECT_FLOAT_EQ(oru::TextUtils::GetTextWidth("WW", "Other.ttf", 40, 1), 2 * b)
        << "every name and style measures in the app font";
}
