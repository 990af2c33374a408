#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>
#include <SDL_image.h>

#include <filesystem>
#include <fstream>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"

using engine::Resources;

namespace {
// In Awake, looks for a descendant: shows whether the tree was whole by then.
class Probe : public engine::Component {
  public:
    static inline bool sawIcon = false;
    std::string_view Kind() const override { return "Probe"; }
    void Awake() override { sawIcon = gameObject().Find("Body/Icon") != nullptr; }
};
}  // namespace

TEST_F(EngineTest, ResourcePathsResolveWithoutExtensionAndStayInside) {
    Resources& r = Resources::Instance();
    EXPECT_TRUE(r.Resolve("Scenes/Menu"));
    EXPECT_TRUE(r.Resolve("/Scenes/Menu.json"));
    EXPECT_FALSE(r.Resolve("Scenes/Nothing"));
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
    engine::ComponentFactory::Register<Probe>("Probe");
    engine::GameObject* parent = engine::GameObject::Create("Host");
    engine::LogCapture log;
    auto made = engine::InstantiateResource("Views/Panel", parent);
    ASSERT_TRUE(made);
    EXPECT_EQ(made.value()->Parent(), parent);
    EXPECT_EQ(made.value()->transform.localPosition, (engine::Vec2{10, 20}));
    EXPECT_TRUE(Probe::sawIcon);
    EXPECT_EQ(parent->Find("Panel/Body/Icon")->GetComponent<engine::Text>()->text, "图");
    EXPECT_TRUE(log.Contains("unknown component kind 'NoSuchKind'"));

    EXPECT_FALSE(engine::Instantiate(nlohmann::json::parse(R"({"name": "x", "children": 3})")));
    EXPECT_FALSE(engine::InstantiateResource("Views/Bad"));
}

TEST_F(EngineTest, PicturesDecodeToRgba) {
    // A 3x2 picture written as PNG, with a known pixel.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 3, 2, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 10, 20, 30, 255));
    SDL_Rect one{2, 1, 1, 1};
    SDL_FillRect(s, &one, SDL_MapRGBA(s->format, 200, 100, 50, 128));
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
    const size_t at = (1 * 3 + 2) * 4;
    EXPECT_EQ(std::vector<uint8_t>(picture->rgba.begin() + at, picture->rgba.begin() + at + 4),
              (std::vector<uint8_t>{200, 100, 50, 128}));
    EXPECT_EQ(picture->rgba[0], 10);
    EXPECT_FALSE(Resources::Instance().LoadPicture("Images/junk"));
}

TEST_F(EngineTest, PreloadedPicturesAreDecodedOnceAndShared) {
    auto& resources = Resources::Instance();
    // The same file under two spellings, twice, and a missing one.
    resources.PreloadPictures({"Pictures/white", "Pictures/white.png", "Pictures/left_half",
                               "Pictures/white", "Pictures/missing"});
    engine::Dispatcher::Instance().WaitForWorkers();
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
    EXPECT_FALSE(page.value()->Find("Hidden")->ActiveInHierarchy());

    auto loop = engine::InstantiateResource("Views/Loop");
    ASSERT_FALSE(loop);
    EXPECT_NE(loop.error().message.find("nest too deep"), std::string::npos);
}
