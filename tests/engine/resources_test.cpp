/*
 * Checks the path from a resource name to something usable: resolving and reading files, building
 * object trees from JSON templates, and decoding pictures to RGBA bytes. The picture tests use
 * SDL_image as the reference, decoding the same bytes both ways and comparing size and pixels. The
 * code under test is reached through the Resources singleton, which some tests point at another
 * directory with Configure before asking for Instance again. Decode counts and pointer equality
 * then show when a picture is shared and when it is decoded afresh.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_image.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"

using engine::Resources;

namespace {
// In Awake, looks for a descendant: shows whether the tree was whole by then.
class Probe : public engine::Component {
  public:
    // Static because the factory makes the component and the test holds no pointer to it; each
    // Awake overwrites the value.
    static inline bool sawIcon = false;
    std::string_view Kind() const override { return "Probe"; }
    void Awake() override { sawIcon = gameObject().Find("Body/Icon") != nullptr; }
};
// The pixels SDL_image gives for a file, as drawing had them before pictures
// were decoded any other way.
std::vector<uint8_t> PixelsThroughSdl(const std::string& bytes, int* w, int* h) {
    // SDL reads straight from this memory without copying it, so bytes must outlive the load.
    SDL_RWops* rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    // The 1 makes IMG_Load_RW close rw itself, on failure too, so it must not be closed again
    // here.
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> loaded(IMG_Load_RW(rw, 1),
                                                                    &SDL_FreeSurface);
    // An empty vector means failure; w and h are then left as the caller set them.
    if (!loaded) {
        return {};
    }
    std::unique_ptr<SDL_Surface, decltype(&SDL_FreeSurface)> rgba(
        SDL_ConvertSurfaceFormat(loaded.get(), SDL_PIXELFORMAT_RGBA32, 0), &SDL_FreeSurface);
    *w = rgba->w;
    *h = rgba->h;
    std::vector<uint8_t> out;
    // Copied row by row because pitch may be larger than w * 4, and the padding must not end up in
    // the tightly packed result.
    for (int y = 0; y < rgba->h; ++y) {
        const auto* row = static_cast<const uint8_t*>(rgba->pixels) + y * rgba->pitch;
        out.insert(out.end(), row, row + rgba->w * 4);
    }
    return out;
}

// A failed ASSERT here leaves only this helper, so a calling loop goes on to its next picture.
void ExpectSameAsSdl(const std::string& bytes, const std::string& what) {
    int w = 0, h = 0;
    const std::vector<uint8_t> expected = PixelsThroughSdl(bytes, &w, &h);
    ASSERT_FALSE(expected.empty()) << what;
    auto picture = Resources::DecodePicture(bytes);
    ASSERT_TRUE(picture) << what << ": " << picture.error().message;
    EXPECT_EQ(picture->width, w) << what;
    EXPECT_EQ(picture->height, h) << what;
    // Compared inside EXPECT_TRUE so that a mismatch prints the name instead of pixel bytes.
    EXPECT_TRUE(picture->rgba == expected) << what << ": other pixels than SDL_image's";
}
}  // namespace

TEST_F(EngineTest, ResourcePathsResolveWithoutExtensionAndStayInside) {
    Resources& r = Resources::Instance();
    EXPECT_TRUE(r.Resolve("Scenes/Menu"));
    // A leading slash still counts from the resource root, and an extension may be given.
    EXPECT_TRUE(r.Resolve("/Scenes/Menu.json"));
    EXPECT_FALSE(r.Resolve("Scenes/Nothing"));
    // Paths that climb with ".." are refused even though they go on to name Scenes/Menu again.
    EXPECT_FALSE(r.Resolve("../engine/data/Scenes/Menu"));
    EXPECT_FALSE(r.Resolve("Scenes/../../data/Scenes/Menu"));
    EXPECT_FALSE(r.Resolve(""));

    EXPECT_TRUE(r.LoadJson("Views/Panel"));
    auto bad = r.LoadJson("Views/Bad");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "resource 'Views/Bad' is not valid JSON");
    EXPECT_FALSE(r.LoadText("Views/Missing"));
}

TEST_F(EngineTest, ViewTemplatesInstantiateWholeTreesUnderAParent) {
    // Registered before instantiating, since a kind the factory doesn't know is only logged and
    // Probe's Awake would never run.
    engine::ComponentFactory::Register<Probe>("Probe");
    engine::GameObject* parent = engine::GameObject::Create("Host");
    engine::LogCapture log;
    auto made = engine::InstantiateResource("Views/Panel", parent);
    ASSERT_TRUE(made);
    EXPECT_EQ(made.value()->Parent(), parent);
    EXPECT_EQ(made.value()->transform.localPosition, (engine::Vec2{10, 20}));
    EXPECT_TRUE(Probe::sawIcon);
    EXPECT_EQ(parent->Find("Panel/Body/Icon")->GetComponent<engine::Text>()->text, "图");
    // An unknown component kind costs a log line, not the tree: made succeeded above.
    EXPECT_TRUE(log.Contains("unknown component kind 'NoSuchKind'"));

    // Children that are not a list fail the whole call.
    EXPECT_FALSE(engine::Instantiate(nlohmann::json::parse(R"({"name": "x", "children": 3})")));
    EXPECT_FALSE(engine::InstantiateResource("Views/Bad"));
}

TEST_F(EngineTest, PicturesDecodeToRgba) {
    // A 3x2 picture written as PNG, with a known pixel.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 10, 20, 30, 255));
    SDL_Rect one{2, 1, 1, 1};
    // SDL_FillRect writes the value without blending, so alpha 128 is stored as it is.
    SDL_FillRect(s, &one, SDL_MapRGBA(s->format, 200, 100, 50, 128));
    // The process id keeps test processes running side by side out of each other's files.
    const auto dir =
        std::filesystem::path(testing::TempDir()) / ("pictures_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "Images");
    ASSERT_EQ(IMG_SavePNG(s, (dir / "Images" / "dot.png").c_str()), 0);
    SDL_FreeSurface(s);
    std::ofstream(dir / "Images" / "junk.png") << "not a picture";

    Resources::Configure(dir, testing::TempDir());
    auto picture = Resources::Instance().LoadPicture("Images/dot");
    ASSERT_TRUE(picture) << picture.error().message;
    EXPECT_EQ(picture->width, 3);
    EXPECT_EQ(picture->height, 2);
    // Row 1, column 2 in a picture 3 wide is pixel 5, so its four bytes start at 20, the last of
    // 24.
    const size_t at = (1 * 3 + 2) * 4;
    EXPECT_EQ(std::vector<uint8_t>(picture->rgba.begin() + at, picture->rgba.begin() + at + 4),
              (std::vector<uint8_t>{200, 100, 50, 128}));
    EXPECT_EQ(picture->rgba[0], 10);
    // The name resolves, so it is the content that makes this fail.
    EXPECT_FALSE(Resources::Instance().LoadPicture("Images/junk"));
}

TEST_F(EngineTest, PicturesDecodeToTheSamePixelsAsSdlImageInEveryFormat) {
    // Colour, colour and alpha, grey, a palette with see-through entries and
    // sixteen-bit linear light (which carries a gamma): the plain ones take
    // the direct way, the others SDL_image's, and all give its pixels.
    const png_uint_32 formats[] = {PNG_FORMAT_RGB, PNG_FORMAT_RGBA,          PNG_FORMAT_GRAY,
                                   PNG_FORMAT_GA,  PNG_FORMAT_RGBA_COLORMAP, PNG_FORMAT_LINEAR_RGB};
    for (const png_uint_32 format : formats) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 7;
        image.height = 5;
        image.format = format;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        // Fills bytes, not pixels, so sixteen-bit samples get both halves set. Byte 7 becomes (259
        // + 1) % 251 = 9.
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>((i * 37 + i / 5) % 251);
        }
        // Must be set before PNG_IMAGE_COLORMAP_SIZE, which multiplies by it: 4 RGBA entries give
        // 16 bytes.
        if (format & PNG_FORMAT_FLAG_COLORMAP) {
            image.colormap_entries = 4;
        }
        std::vector<uint8_t> colormap(PNG_IMAGE_COLORMAP_SIZE(image));
        if (format & PNG_FORMAT_FLAG_COLORMAP) {
            for (size_t i = 0; i < colormap.size(); ++i) {
                // The cast wraps past 255, so the four alpha bytes (3, 7, 11, 15) become 180, 164,
                // 148 and 132, all partly see-through.
                colormap[i] = static_cast<uint8_t>(i * 60);
            }
            // Pixels are palette indices here and must stay below the 4 entries.
            for (auto& p : pixels) {
                p %= 4;
            }
        }
        // The first call only measures and the second writes. Convert is 0, so linear samples stay
        // sixteen-bit; row stride 0 means tightly packed rows.
        png_alloc_size_t size = 0;
        ASSERT_TRUE(
            png_image_write_get_memory_size(image, size, 0, pixels.data(), 0, colormap.data()))
            << image.message;
        std::string bytes(size, '\0');
        ASSERT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0,
                                              colormap.data()));
        bytes.resize(size);
        ExpectSameAsSdl(bytes, "format " + std::to_string(format));
    }
}

TEST_F(EngineTest, EveryPackagedPictureDecodesAsSdlImageDecodesIt) {
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ORU_ASSETS_DIR)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".png" || ext == ".jpg")) {
            auto bytes = Resources::ReadFile(entry.path());
            ASSERT_TRUE(bytes);
            ExpectSameAsSdl(bytes.value(), entry.path().string());
            ++checked;
        }
    }
    // Without this the test would pass if the walk found no pictures.
    EXPECT_GT(checked, 40);
}

TEST_F(EngineTest, PreloadedPicturesAreDecodedOnceAndShared) {
    auto& resources = Resources::Instance();
    // The same file under two spellings, twice, and a missing one.
    resources.PreloadPictures({"Pictures/white", "Pictures/white.png", "Pictures/left_half",
                               "Pictures/white", "Pictures/missing"});
    // Decoding runs on workers, so the count is only settled once they finish.
    engine::Dispatcher::Instance().WaitForWorkers();
    // Five requests, two decodes: the three spellings of white make one, left_half the other, and
    // the missing file adds none.
    EXPECT_EQ(resources.PictureDecodeCount(), 2u);
    auto first = resources.SharedPictureAt("Pictures/white");
    auto second = resources.SharedPictureAt("/Pictures/white.png");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first.value().get(), second.value().get()) << "one picture, not a copy";
    auto copy = resources.LoadPicture("Pictures/left_half");
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->rgba, resources.SharedPictureAt("Pictures/left_half").value()->rgba);
    EXPECT_EQ(resources.PictureDecodeCount(), 2u) << "preloaded pictures are not decoded again";
    EXPECT_FALSE(resources.SharedPictureAt("Pictures/missing"));
    // A picture nobody shares is decoded for its caller and not kept.
    Resources::Configure(ORU_TEST_DATA_DIR, testing::TempDir());
    ASSERT_TRUE(Resources::Instance().LoadPicture("Pictures/white"));
    ASSERT_TRUE(Resources::Instance().LoadPicture("Pictures/white"));
    // Two loads, two decodes. The count was already 2 before Configure, so it also shows that
    // counting began again from zero.
    EXPECT_EQ(Resources::Instance().PictureDecodeCount(), 2u);
}

TEST_F(EngineTest, TemplatesNestOtherTemplatesWithOverrides) {
    engine::ComponentFactory::Register<Probe>("Probe");
    auto page = engine::InstantiateResource("Views/Nested");
    ASSERT_TRUE(page) << page.error().message;
    engine::GameObject* first = page.value()->Find("FirstPanel");
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->Find("Body/Icon"), nullptr);
    auto* rect = first->GetComponent<engine::RectTransform>();
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->sizeDelta, (engine::Vec2{70, 80}));
    // Find reaches inactive objects too; the result is used here without a null check.
    EXPECT_FALSE(page.value()->Find("Hidden")->ActiveInHierarchy());

    auto loop = engine::InstantiateResource("Views/Loop");
    ASSERT_FALSE(loop);
    // The depth limit turns endless nesting into an error the caller can read.
    EXPECT_NE(loop.error().message.find("nest too deep"), std::string::npos);
}
