/*
 * Exercises the shared widgets, the resource manager and the singleton helpers on a real engine
 * whose frames the tests step by hand. Widget tests clone the shipped templates, then drive them
 * with injected pointer events and engine time, reading the state of the components back. Resource
 * tests mostly work in a folder they can rewrite between two loads, which shows what was cached.
 * Destruction, layout and taps take effect as frames run, so a frame usually stands between an
 * action and its check.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_setup.h"
#include "app/core/page.h"
#include "app/core/resources_mgr.h"
#include "app/core/screen_utils.h"
#include "app/core/shield_layer.h"
#include "app/core/small_loading.h"
#include "app/core/tabs.h"
#include "app/core/toast.h"
#include "app/singletons.h"
#include "engine/animator.h"
#include "engine/log.h"
#include "engine/templates.h"
#include "engine/tween.h"
#include "engine/widgets.h"
#include "engine_fixture.h"

namespace {

// The shipped templates on a fresh engine.
class WidgetTest : public EngineTest {
  protected:
    // Resources point at the shipped assets and the component kinds are registered before a test
    // clones any template. The page manager outlives a single test, so it is reset here and again
    // in TearDown.
    void SetUp() override {
        EngineTest::SetUp();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        oru::RegisterAppComponents();
        oru::RegisterPageComponents();
        oru::PageManager::ResetForTests();
    }
    void TearDown() override {
        EngineTest::TearDown();
        oru::PageManager::ResetForTests();
    }
    // Passes no parent to the clone. EXPECT records a failed load but does not stop the function,
    // so null can come back and callers assert on the result before using it.
    engine::GameObject* Place(const char* path) {
        engine::GameObject* made = oru::ResourcesMgr::GetInstance().LoadAsset(path, false, nullptr);
        EXPECT_NE(made, nullptr) << path;
        return made;
    }
    // A tap in the middle of an object, as a finger would: down, then up.
    void Tap(const engine::GameObject& object) {
        // An object may have no screen rectangle. ASSERT then leaves only this helper: the failure
        // is recorded, but the calling test runs on.
        auto rect = engine::ScreenRectOf(object);
        ASSERT_TRUE(rect) << object.Name();
        TapAt(rect->Centre().x, rect->Centre().y);
    }
    void TapAt(float x, float y) {
        // Down and up each get a frame of their own, so the press has been handled by the time the
        // release is injected.
        E().Pointer().Inject({engine::PointerAction::Down, x, y, 0});
        E().RunFrame();
        E().Pointer().Inject({engine::PointerAction::Up, x, y, 10});
        E().RunFrame();
    }
    // Runs frames until engine time reaches `t` seconds after `start`.
    void RunUntil(double start, double t) {
        // Stops on the first frame at or past the target. The 1e-9 absorbs rounding in the summed
        // frame times; without it, a clock a hair below the target would run one frame too many.
        while (E().Time() < start + t - 1e-9) {
            E().RunFrame();
        }
    }
};

}  // namespace

// ---- Toast ----

TEST_F(WidgetTest, AToastSlidesInFromItsOwnWidthAndGoesAfterThreeSeconds) {
    oru::ToastScript* toast = oru::Toast::Show(oru::ToastContent::NetWorkFail, false);
    ASSERT_NE(toast, nullptr);
    // The toast is destroyed during this test. A Ref turns false when that happens, while the raw
    // pointers toast and bg would dangle, so bg is last read at 1.05 s.
    engine::Ref<engine::GameObject> object(&toast->gameObject());
    engine::RectTransform* bg = toast->Background();
    ASSERT_NE(bg, nullptr);
    const float width = toast->ToastWidth();
    EXPECT_EQ(bg->sizeDelta.x, width);
    // The background starts shifted left by exactly its own width, so x climbs from -width to 0
    // during the first second.
    EXPECT_EQ(bg->anchoredPosition.x, -width);
    EXPECT_EQ(toast->StatusImage()->sprite, "Drawable/Common/toast_failed");
    EXPECT_EQ(toast->ContentText()->text, "网络错误");

    const double start = E().Time();
    float last = -width;
    // Samples at 0.1, 0.2 and so on up to 0.9 s. The bound is 0.95 and not 1.0 because summed
    // tenths can land just under 1.0 and let in one pass more, when the toast has already arrived.
    for (double t = 0.1; t < 0.95; t += 0.1) {
        RunUntil(start, t);
        const float x = bg->anchoredPosition.x;
        EXPECT_GT(x, last) << "at " << t << " s the toast moves on";
        EXPECT_LT(x, 0) << "at " << t << " s it is not there yet";
        last = x;
    }
    RunUntil(start, 1.05);
    EXPECT_FLOAT_EQ(bg->anchoredPosition.x, 0);
    // The checks stand 0.05 s to either side of the three seconds, so they do not hang on which
    // frame lands on the exact instant.
    RunUntil(start, 2.95);
    EXPECT_TRUE(object) << "still shown just before three seconds";
    RunUntil(start, 3.05);
    EXPECT_FALSE(object) << "destroyed three seconds after it was shown";
}

TEST_F(WidgetTest, AToastIsAsWideAsItsPartsAndSitsAboveEveryPage) {
    // The page is opened first so that its camera depth is there to compare with the depth of the
    // toasts.
    oru::BasePageScript* page = oru::PageManager::GetInstance().OpenPage("UiShieldLayerDialog");
    ASSERT_NE(page, nullptr);
    const std::string shortText = "短";
    const std::string longText = oru::ToastContent::UpGradeSuccess;
    oru::ToastScript* a = oru::Toast::Show(shortText, true);
    oru::ToastScript* b = oru::Toast::Show(longText, true);
    ASSERT_TRUE(a && b);
    EXPECT_NE(&a->gameObject(), &b->gameObject()) << "two toasts at once";
    EXPECT_EQ(a->StatusImage()->sprite, "Drawable/Common/toast_success");

    // Template: starting width 60, layout spacing 20 and left padding 40,
    // status image 64 wide; the text is measured in the app's font at 40.
    const float measured = oru::TextUtils::GetTextWidth(longText, "Arial.ttf", 40, 0);
    ASSERT_GT(measured, 0) << "the app font is needed to measure";
    // The fixed parts add up to 60 + 20 + 40 + 64 = 184. They are the same for both toasts, so the
    // difference checked next is purely that of the two measured texts.
    EXPECT_FLOAT_EQ(b->ToastWidth(), 60 + 20 + 40 + measured + 64);
    EXPECT_FLOAT_EQ(b->ToastWidth() - a->ToastWidth(),
                    measured - oru::TextUtils::GetTextWidth(shortText, "Arial.ttf", 40, 0));
    EXPECT_FLOAT_EQ(
        b->ContentText()->gameObject().GetComponent<engine::RectTransform>()->sizeDelta.x,
        measured);

    for (oru::ToastScript* toast : {a, b}) {
        EXPECT_EQ(toast->gameObject().Parent(), nullptr) << "at the top level";
        EXPECT_EQ(toast->gameObject().GetScene(), E().Scenes().ActiveScene());
        EXPECT_GT(toast->gameObject().GetComponent<engine::Canvas>()->depth,
                  page->Camera()->depth + 100);
    }
    // Both toasts were shown before any frame ran, so 3.1 s takes both past their three seconds.
    E().Advance(3.1);
    EXPECT_EQ(engine::FindObjectsOfType<oru::ToastScript>(true).size(), 0u);
}

TEST_F(WidgetTest, NoToastWithoutItsTemplate) {
    // Points the resources at a folder without the toast template. The clone fails inside
    // LoadAsset, which logs the path, and Show hands the null on to its caller.
    engine::Resources::Configure(ORU_TEST_DATA_DIR, testing::TempDir());
    engine::LogCapture log;
    EXPECT_EQ(oru::Toast::Show("x", true), nullptr);
    EXPECT_TRUE(
        log.Has(engine::LogLevel::Error,
                "ResourcesMgr/LoadAsset()/克隆资源不成功，请检查。 path=Prefabs/Common/Toast"));
}

// ---- Tabs ----

TEST_F(WidgetTest, TappingATabChecksItAloneAndTellsWhetherItWasChecked) {
    engine::GameObject* bar = Place("Prefabs/Common/TabBar");
    ASSERT_NE(bar, nullptr);
    auto* tabs = bar->GetComponent<oru::TabLayoutUi>();
    ASSERT_EQ(tabs->Tabs().size(), 3u);
    EXPECT_EQ(tabs->CheckedIndex(), 0) << "the tab the template checks";
    // The defaulted comparison lets the whole list of clicks be checked at once, order included.
    struct Click {
        int index;
        std::string name;
        bool rechecked;
        bool operator==(const Click&) const = default;
    };
    std::vector<Click> clicks;
    tabs->SetOnTabClickListener([&](int i, const std::string& name, bool rechecked) {
        clicks.push_back({i, name, rechecked});
    });
    E().RunFrame();  // the bar lays its tabs out

    // The second tap falls on a tab that is already checked, so it alone reports rechecked as
    // true. Tab0 was checked at the start, but Tab2 has taken the check from it since, so the last
    // tap reports false.
    Tap(*bar->Find("Tab2"));
    Tap(*bar->Find("Tab2"));
    Tap(*bar->Find("Tab0"));
    EXPECT_EQ(clicks,
              (std::vector<Click>{{2, "Tab2", false}, {2, "Tab2", true}, {0, "Tab0", false}}));
    EXPECT_EQ(tabs->CheckedIndex(), 0);

    tabs->SetChecked(1);
    EXPECT_EQ(clicks.size(), 3u) << "checking from code does not call the listener";
    std::vector<bool> checked;
    // Reads the state of each tab and not just the index: only Tab1 may be true, so moving the
    // check must also have cleared Tab0.
    for (oru::CheckableTabUi* tab : tabs->Tabs()) {
        checked.push_back(tab->IsChecked());
    }
    EXPECT_EQ(checked, (std::vector<bool>{false, true, false}));
}

TEST_F(WidgetTest, ATabShowsTheLookOfItsState) {
    engine::GameObject* bar = Place("Prefabs/Common/TabBar");
    ASSERT_NE(bar, nullptr);
    auto* tab = bar->Find("Tab1")->GetComponent<oru::CheckableTabUi>();
    auto* text = bar->Find("Tab1/Text")->GetComponent<engine::Text>();
    auto* image = bar->Find("Tab1/Image")->GetComponent<engine::Image>();
    auto* background = bar->Find("Tab1")->GetComponent<engine::Image>();
    image->color = {0.2f, 0.4f, 0.6f, 0.8f};  // stands for a colour set in the template
    // Without a normal sprite the unchecked state has no picture to show, which sets up the
    // transparent case at the end.
    tab->m_NormalSprite.clear();
    tab->SetText("衣服");
    EXPECT_EQ(text->text, "衣服");

    tab->SetChecked(true);
    EXPECT_EQ(text->color, engine::Color::White());
    EXPECT_EQ(background->color, engine::Color::FromHex("#FFA8CD"));
    EXPECT_EQ(image->sprite, "Drawable/Common/checkbox_on");
    EXPECT_EQ(image->gameObject().GetComponent<engine::RectTransform>()->sizeDelta,
              (engine::Vec2{64, 64}))
        << "the picture's natural size";
    // Reads 1 and not the 0.8 set above. The tab works from the colour it recorded at wake, so a
    // later change to the image's colour does not show in its checked look.
    EXPECT_FLOAT_EQ(image->color.a, 1.0f) << "the image's first colour, recorded at wake";

    tab->SetChecked(false);
    EXPECT_EQ(text->color, engine::Color::FromHex("#8A84B8"));
    EXPECT_EQ(background->color, engine::Color::White());
    EXPECT_FLOAT_EQ(image->color.a, 0) << "no normal picture: fully transparent";
}

TEST_F(WidgetTest, CheckingATabOutsideTheBarIsLogged) {
    engine::GameObject* bar = Place("Prefabs/Common/TabBar");
    ASSERT_NE(bar, nullptr);
    auto* tabs = bar->GetComponent<oru::TabLayoutUi>();
    engine::LogCapture log;
    // Three tabs make 0 to 2 the valid indices, so 3 and -1 are the nearest values beyond either
    // end. The index is part of the log text, so the line for one cannot satisfy the check for the
    // other.
    for (int index : {3, -1}) {
        tabs->SetChecked(index);
        EXPECT_TRUE(log.Has(engine::LogLevel::Error,
                            "TabLayoutUi SetChecked index:" + std::to_string(index) + " 越界"));
    }
    EXPECT_EQ(tabs->CheckedIndex(), 0) << "the checked tab stays";
}

// ---- Small loading indicator ----

TEST_F(WidgetTest, TheLoadingLettersFadeInOneAfterAnotherThenWave) {
    engine::GameObject* loading = Place("Prefabs/Common/SmallLoading");
    ASSERT_NE(loading, nullptr);
    auto* controller = loading->GetComponent<oru::SmallLoadingController>();
    const auto& letters = controller->Letters();
    // Letters start 0.08 s apart and take 0.2 s each. Letter 3 runs from 3 × 0.08 = 0.24 s to 0.44
    // s, so it is about half way at 0.35 s. Letter 6, the last, runs from 0.48 s to 0.68 s, so all
    // are in at 0.72 s.
    ASSERT_EQ(letters.size(), 7u);
    const double start = E().Time();
    auto alpha = [&](size_t i) { return letters[i]->color.a; };

    // A frame of slack around each edge: tweens start on the frame after they are made.
    RunUntil(start, 0.02);
    EXPECT_FLOAT_EQ(alpha(3), 0) << "letter 3 starts at 0.24 s";
    RunUntil(start, 0.35);
    EXPECT_GT(alpha(3), 0);
    EXPECT_LT(alpha(3), 1) << "letter 3 is half way";
    EXPECT_FLOAT_EQ(alpha(0), 1) << "letter 0 is in after 0.2 s";
    EXPECT_FLOAT_EQ(alpha(6), 0) << "letter 6 starts at 0.48 s";
    RunUntil(start, 0.72);
    for (size_t i = 0; i < letters.size(); ++i) {
        EXPECT_FLOAT_EQ(alpha(i), 1) << "letter " << i;
    }

    // The wave: every letter hops 12 units and back, once every 2.25 s.
    auto y = [&](size_t i) {
        // Measured from each letter's own rest position, so 0 means at rest wherever the layout
        // puts the letter.
        return letters[i]->gameObject().GetComponent<engine::RectTransform>()->anchoredPosition.y -
               controller->RestPositions()[i].y;
    };
    float highest = 0;
    const double waveStart = E().Time();
    // The peak is gathered frame by frame because it may fall between two frames; the tolerance of
    // 0.5 allows for that. By 0.6 s the hop of letter 0 is over.
    while (E().Time() < waveStart + 0.6) {
        E().RunFrame();
        highest = std::max(highest, y(0));
    }
    EXPECT_NEAR(highest, 12, 0.5);
    EXPECT_FLOAT_EQ(y(0), 0) << "back at rest after its hop";
    // Cleared so that the first hop cannot satisfy the second check. The next one comes a period
    // later, and the run to 2.25 + 0.6 = 2.85 s covers it whole.
    highest = 0;
    while (E().Time() < waveStart + 2.25 + 0.6) {
        E().RunFrame();
        highest = std::max(highest, y(0));
    }
    EXPECT_NEAR(highest, 12, 0.5) << "the wave loops";
}

TEST_F(WidgetTest, HidingFadesEveryLetterOutAndClearsTheAnimatorFlag) {
    engine::GameObject* loading = Place("Prefabs/Common/SmallLoading");
    ASSERT_NE(loading, nullptr);
    // A minimal controller with a single state and the one bool parameter. No transition depends
    // on the flag, so what GetBool reads is just what Appear and Hide have set.
    auto controllerDoc = engine::AnimatorController::FromJson(
        nlohmann::json::parse(R"({"parameters": [{"name": "isVisible", "type": "bool"}],
            "clips": {"Idle": {"length": 1}},
            "layers": [{"name": "Base", "default": "Idle",
                        "states": [{"name": "Idle", "clip": "Idle"}]}]})"),
        "test");
    ASSERT_TRUE(controllerDoc) << controllerDoc.error().message;
    // The animator is added after the template has been placed and before Appear, which sets the
    // flag on it.
    auto* animator = loading->AddComponent<engine::Animator>();
    animator->SetController(controllerDoc.value());
    auto* controller = loading->GetComponent<oru::SmallLoadingController>();
    controller->Appear();
    EXPECT_TRUE(animator->GetBool("isVisible"));
    // One second is well past the fade-in, which ends at about 0.68 s, so hiding starts from fully
    // visible letters.
    E().Advance(1.0);

    controller->Hide();
    EXPECT_FALSE(animator->GetBool("isVisible"));
    const double start = E().Time();
    // At 0.2 s every letter has begun to fade and none has finished, so the fade out is not strung
    // out one by one like the fade in.
    RunUntil(start, 0.2);
    for (const auto& letter : controller->Letters()) {
        EXPECT_GT(letter->color.a, 0);
        EXPECT_LT(letter->color.a, 1);
    }
    RunUntil(start, 0.45);
    for (const auto& letter : controller->Letters()) {
        EXPECT_FLOAT_EQ(letter->color.a, 0);
    }
}

// ---- Blocking page ----

TEST_F(WidgetTest, TheShieldLayerSwallowsTapsUntilItCloses) {
    auto made = engine::Instantiate(nlohmann::json::parse(R"({"name": "Below",
        "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
        "components": [{"kind": "Canvas"}, {"kind": "Image", "color": "#336699"},
                       {"kind": "Button"}]})"));
    ASSERT_TRUE(made);
    int taps = 0;
    made.value()->GetComponent<engine::Button>()->AddListener([&] { ++taps; });
    const float x = E().ScreenWidth() / 2.0f;
    const float y = E().ScreenHeight() / 3.0f;
    // Shows that the button hears a tap at this point. Without it, the silence under the shield
    // would prove nothing.
    TapAt(x, y);
    ASSERT_EQ(taps, 1);

    oru::BasePageScript* shield =
        oru::PageManager::GetInstance().OpenPage(oru::ShieldLayer::UI_NAME);
    ASSERT_NE(dynamic_cast<oru::ShieldLayer*>(shield), nullptr);
    TapAt(x, y);
    // A point near the corner shows that the shield covers more than the middle of the screen.
    TapAt(5, 5);
    EXPECT_EQ(taps, 1) << "nothing below the shield hears a tap";

    shield->finish();
    // Gives the finished page a frame to go before the next tap comes down.
    E().RunFrame();
    TapAt(x, y);
    EXPECT_EQ(taps, 2);
}

// ---- Resource loading ----

namespace {

// Resources in a folder of the test's own, so a test can change them.
class ResourcesMgrTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The test's name and the process id make the folder unique, so tests running side by side
        // do not share files. The removal that follows clears what an earlier process with the
        // same id may have left.
        assets = std::filesystem::path(testing::TempDir()) /
                 ("res_" + std::string(info->name()) + "_" + std::to_string(getpid()));
        std::filesystem::remove_all(assets);
        Write("Text/note.txt", "first");
        Write("Views/Box.json", R"({"name": "Box", "components": [{"kind": "RectTransform"}]})");
        // Valid JSON with a number where the list of children belongs: a template that can be read
        // but not cloned, unlike one that is missing.
        Write("Views/Broken.json", R"({"name": "Broken", "children": 5})");
        engine::Resources::Configure(assets, testing::TempDir());
    }
    void TearDown() override {
        EngineTest::TearDown();
        std::error_code ec;
        // The overload with an error code does not throw, so a failed clean-up does not fail the
        // test.
        std::filesystem::remove_all(assets, ec);
    }
    // Makes missing folders and replaces an existing file. The stream is a temporary that closes
    // at the end of its statement, so the new text is on disk before the next load.
    void Write(const std::string& path, const std::string& text) {
        std::filesystem::create_directories((assets / path).parent_path());
        std::ofstream(assets / path) << text;
    }
    std::filesystem::path assets;
};

}  // namespace

TEST_F(ResourcesMgrTest, ACachedResourceIsReadOnce) {
    auto& manager = oru::ResourcesMgr::GetInstance();
    auto first = manager.LoadResource<std::string>("Text/note", true);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, "first");
    // Changes the file between two cached loads, so a second read from disk would show up as
    // different text.
    Write("Text/note.txt", "second");
    auto again = manager.LoadResource<std::string>("Text/note", true);
    EXPECT_EQ(again, first) << "the same object from the cache";
    EXPECT_EQ(manager.LoadCount(), 1u);

    auto uncached = manager.LoadResource<std::string>("Text/other", false);
    EXPECT_EQ(uncached, nullptr);
    Write("Text/fresh.txt", "one");
    EXPECT_EQ(*manager.LoadResource<std::string>("Text/fresh", false), "one");
    Write("Text/fresh.txt", "two");
    EXPECT_EQ(*manager.LoadResource<std::string>("Text/fresh", false), "two")
        << "without the cache every load reads the package";
    // Still 1: the note is the only entry, as neither the failed load nor the uncached loads left
    // one.
    EXPECT_EQ(manager.CacheSize(), 1u);
}

TEST_F(ResourcesMgrTest, MissingResourcesAndFailedClonesLogTheirLines) {
    auto& manager = oru::ResourcesMgr::GetInstance();
    engine::LogCapture log;
    EXPECT_EQ(manager.LoadResource<engine::Picture>("Nope/pic", true), nullptr);
    EXPECT_TRUE(
        log.Has(engine::LogLevel::Error,
                "ResourcesMgr/GetInstance()/Resource 提取的资源找不到，请检查。 path=Nope/pic"));
    EXPECT_EQ(manager.CacheSize(), 0u) << "nothing is cached for a miss";

    // Cleared between steps so that each check can be met only by the line of its own step.
    log.Clear();
    EXPECT_EQ(manager.LoadAsset("Views/Missing", true, nullptr), nullptr);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error,
                        "ResourcesMgr/LoadAsset()/克隆资源不成功，请检查。 path=Views/Missing"));
    log.Clear();
    // A broken template ends like a missing one, with null and the same log line, so the caller
    // cannot tell the two apart by the result.
    EXPECT_EQ(manager.LoadAsset("Views/Broken", true, nullptr), nullptr);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error,
                        "ResourcesMgr/LoadAsset()/克隆资源不成功，请检查。 path=Views/Broken"));

    engine::GameObject* parent = engine::GameObject::Create("Parent");
    engine::GameObject* box = manager.LoadAsset("Views/Box", true, parent);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Parent(), parent);
    EXPECT_EQ(manager.LoadAsset("Views/Box", true, parent)->Parent(), parent);
    EXPECT_EQ(parent->ChildCount(), 2u) << "every call makes its own instance";
}

TEST_F(ResourcesMgrTest, TheManagerLivesOnItsOwnKeptObject) {
    // Made before this test first asks for the manager, because the manager looks for an object of
    // this name before it makes one.
    engine::GameObject* holder = engine::GameObject::Create(oru::ResourcesMgr::ObjTag);
    oru::ResourcesMgr& manager = oru::ResourcesMgr::GetInstance();
    EXPECT_EQ(&manager.gameObject(), holder) << "an existing object of that name carries it";
    EXPECT_EQ(&oru::ResourcesMgr::GetInstance(), &manager);

    // A reset engine no longer has the holder, so the next call makes an object of its own and
    // puts it in the kept scene. The earlier reference is not used after this.
    engine::Engine::Reset({});
    oru::ResourcesMgr& fresh = oru::ResourcesMgr::GetInstance();
    EXPECT_EQ(fresh.gameObject().Name(), "ResManager");
    EXPECT_EQ(fresh.gameObject().GetScene(), &E().Scenes().KeptScene());
}

TEST_F(ResourcesMgrTest, ImageLoaderReadsOnlyResourceAddresses) {
    // Replaces the fixture's own folder, because the first case needs a picture from the shipped
    // assets.
    engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
    struct Case {
        std::string uri;
        bool handled;
        bool found;
    };
    // The return value tells only whether the address has the resource scheme. Such an address
    // calls back exactly once, with null when nothing is found; the others, the empty one
    // included, make no call at all.
    const Case cases[] = {
        {"resource://Drawable/Common/toast_bg", true, true},
        {"resource://Drawable/Common/none", true, false},
        {"http://example.com/Drawable/Common/toast_bg", false, false},
        {"Drawable/Common/toast_bg", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        int calls = 0;
        std::shared_ptr<const engine::Picture> got;
        const bool handled = oru::ImageLoader::LoadImage<engine::Picture>(
            c.uri, [&](std::shared_ptr<const engine::Picture> picture) {
                ++calls;
                got = std::move(picture);
            });
        EXPECT_EQ(handled, c.handled) << c.uri;
        EXPECT_EQ(calls, c.handled ? 1 : 0) << c.uri;
        EXPECT_EQ(got != nullptr, c.found) << c.uri;
    }
    std::string sprite;
    EXPECT_TRUE(oru::ImageLoader::LoadImage<oru::SpritePath>(
        "resource://Drawable/Common/toast_success",
        [&](std::shared_ptr<const oru::SpritePath> s) { sprite = s ? s->path : "none"; }));
    EXPECT_EQ(sprite, "Drawable/Common/toast_success");
}

// ---- Generic singletons ----

namespace {

// Counts constructions over the whole process, so a test compares with a count it took beforehand
// and not with a fixed number. The counter is atomic because instances may be made on different
// threads.
struct Counted {
    static inline std::atomic<int> made{0};
    Counted() { ++made; }
};

class CountingHolder : public oru::Singleton<Counted> {
  public:
    // A plain int is enough: it is read after the threads are joined, or in a test that uses one
    // thread.
    int creates = 0;

  protected:
    std::unique_ptr<Counted> create() override {
        ++creates;
        return std::make_unique<Counted>();
    }
};

// Names itself as the template argument so that Instance() returns a Keeper. Its Kind() is also
// the name the tests expect on the object made to hold it.
class Keeper : public oru::ComponentSingleton<Keeper> {
  public:
    std::string_view Kind() const override { return "Keeper"; }
};

}  // namespace

TEST(Singletons, ManyFirstCallsMakeOneInstance) {
    CountingHolder holder;
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own slot, so the vector
    // needs no lock. The index is captured by value because the loop variable moves on while
    // threads run.
    std::vector<Counted*> seen(8);
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = &holder.Instance(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(holder.creates, 1);
    for (Counted* p : seen) {
        EXPECT_EQ(p, seen.front());
    }
    EXPECT_EQ(&oru::SingletonImpl<Counted>::Get(), &oru::SingletonImpl<Counted>::Get());
}

TEST_F(WidgetTest, AComponentSingletonIsFoundOrMadeAndKeptAcrossScenes) {
    // A scene with an empty builder, which can be loaded without any assets.
    E().Scenes().Register("Next", [](engine::Scene&) {});
    engine::GameObject* existing = engine::GameObject::Create("Holder");
    existing->SetActive(false);
    Keeper* placed = existing->AddComponent<Keeper>();
    EXPECT_EQ(&Keeper::Instance(), placed) << "a live one is found, inactive or not";
    // Removes the placed Keeper. The frame after it lets the destruction happen, so the next
    // Instance() finds none and has to make an object itself.
    engine::GameObject::Destroy(existing);
    E().RunFrame();

    Keeper& made = Keeper::Instance();
    EXPECT_EQ(made.gameObject().Name(), "Keeper");
    engine::Ref<Keeper> ref(&made);
    E().Scenes().LoadScene("Next");
    E().RunFrame();
    EXPECT_TRUE(ref) << "it survives a scene load";

    engine::GameObject* second = engine::GameObject::Create("Second");
    engine::Ref<engine::GameObject> secondRef(second);
    // The duplicate takes the object carrying it down as well, so a ComponentSingleton should not
    // be added to an object that has other work. The first instance stays the one that Instance()
    // returns.
    second->AddComponent<Keeper>();
    E().RunFrame();
    EXPECT_FALSE(secondRef) << "a second instance destroys its own object";
    EXPECT_EQ(&Keeper::Instance(), ref.get());
}

// Every kind of singleton resets alike: the next use makes a fresh instance.
TEST_F(WidgetTest, ResetSingletonsMakeAFreshInstanceOnNextUse) {
    CountingHolder holder;
    holder.Instance();
    EXPECT_TRUE(holder.HasInstance());
    holder.ResetForTests();
    EXPECT_FALSE(holder.HasInstance());
    holder.Instance();
    EXPECT_EQ(holder.creates, 2);

    // Makes sure an instance exists whatever ran earlier. The count is taken after that, so the
    // reset and the next Get account for exactly one construction.
    oru::SingletonImpl<Counted>::Get();
    const int before = Counted::made;
    oru::SingletonImpl<Counted>::ResetForTests();
    oru::SingletonImpl<Counted>::Get();
    EXPECT_EQ(Counted::made, before + 1) << "a reset process-wide instance is made again";

    Keeper& kept = Keeper::Instance();
    engine::Ref<engine::GameObject> keptObject(&kept.gameObject());
    Keeper::ResetForTests();
    EXPECT_FALSE(Keeper::Exists());
    Keeper& fresh = Keeper::Instance();
    // Compared before any frame runs: the old Keeper is still waiting to be destroyed, so the new
    // one cannot have been given the same address.
    EXPECT_NE(&fresh, &kept) << "the old one is not found again while it is being destroyed";
    E().RunFrame();
    EXPECT_FALSE(keptObject) << "its object goes with it";
    EXPECT_EQ(&Keeper::Instance(), &fresh);
}
