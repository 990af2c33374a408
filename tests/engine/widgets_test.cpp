/*
 * Builds small views from JSON, feeds them pointer events one frame at a time, and checks the
 * toggles, sliders, layout groups and scroll views by their values, their notifications and their
 * rectangles on screen. The JSON helpers nest into a full screen, which the fixture instantiates
 * and then drives through its press, move and release calls. Layout takes effect when a frame runs
 * or when a widget is asked to rebuild, so most tests run a frame between building a view and
 * measuring it. Expected rectangles are worked out by hand in pixels, with y growing downwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine/widgets.h"
#include "engine_fixture.h"

using engine::GameObject;
using engine::PointerAction;
using engine::ScreenRect;
using nlohmann::json;

namespace {

// The screen is 1080 x 1920 pixels, one pixel per reference unit, so a
// rectangle centred on the screen with size (w, h) spans
// x = 540 - w/2 .. 540 + w/2 and y = 960 - h/2 .. 960 + h/2 in pixels.
json Stretch() {
    // The anchors span the whole parent and size is added to that span, so a zero size gives
    // exactly the parent's rectangle.
    return {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}};
}
// No anchors are given, so this relies on the default anchors lying at the parent's centre.
json Centred(float w, float h) {
    return {{"pos", {0, 0}}, {"size", {w, h}}};
}
json Node(const std::string& name, json rect, json components = json::array(),
          json children = json::array()) {
    json node = {{"name", name}, {"components", components}, {"children", children}};
    // A null rect leaves the key out altogether instead of storing a null under it.
    if (!rect.is_null()) {
        node["rect"] = rect;
    }
    return node;
}
json Screen(json children) {
    // The JSON library reads a brace list as an object when every element is a pair starting with
    // a string, so the inner braces make one component object and the outer ones the array around
    // it.
    return Node("Root", Stretch(), {{{"kind", "Canvas"}}}, std::move(children));
}

// Adds pointer input and rectangle checks to the engine fixture. Events share one rising clock, so
// a test can mix taps, drags and single presses without handling times itself.
class WidgetsTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // Build can only create components whose kind string is known to the factory, so the
        // widget kinds are registered before any test body runs. The base set-up comes first.
        engine::RegisterWidgetComponents([](std::string kind, auto maker) {
            engine::ComponentFactory::Register(std::move(kind), std::move(maker));
        });
    }

    GameObject* Build(const json& view) {
        auto built = engine::Instantiate(view);
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns a pointer. A failed build is recorded with its message and gives null.
        EXPECT_TRUE(built.ok()) << (built ? "" : built.error().message);
        return built ? built.value() : nullptr;
    }

    void Send(PointerAction action, float x, float y) {
        // Every event gets a frame of its own, so a press and its release are never handled
        // together. Times step by 16: the first tap of a test is pressed at 1000 and released at
        // 1016.
        E().Pointer().Inject({action, x, y, _ms});
        _ms += 16;
        E().RunFrame();
    }
    void Press(float x, float y) { Send(PointerAction::Down, x, y); }
    void MoveTo(float x, float y) { Send(PointerAction::Move, x, y); }
    void Release(float x, float y) { Send(PointerAction::Up, x, y); }
    void Tap(float x, float y) {
        Press(x, y);
        Release(x, y);
    }

    static ScreenRect RectOf(GameObject* root, const std::string& path) {
        GameObject* o = root->Find(path);
        EXPECT_NE(o, nullptr) << path;
        // A missing object or one without a screen rectangle records a failure naming the path,
        // then yields a default rectangle so that the test can carry on.
        auto rect = o ? engine::ScreenRectOf(*o) : std::nullopt;
        EXPECT_TRUE(rect.has_value()) << path;
        return rect.value_or(ScreenRect{});
    }

    static void ExpectRect(const ScreenRect& r, float x, float y, float w, float h) {
        // The tolerance absorbs float rounding, for instance where free space is split into
        // thirds.
        EXPECT_NEAR(r.x, x, 1e-3);
        EXPECT_NEAR(r.y, y, 1e-3);
        EXPECT_NEAR(r.w, w, 1e-3);
        EXPECT_NEAR(r.h, h, 1e-3);
    }

    // Time stamp of the next pointer event. It only ever rises within a test, and Send is what
    // moves it on.
    int64_t _ms = 1000;
};

// ---- Toggle ----

TEST_F(WidgetsTest, ToggleTapFlipsItsCheckmarkAndNotifies) {
    // The toggle names no graphic here, so it has to find Background/Checkmark by itself; the tabs
    // further down name theirs.
    GameObject* root =
        Build(Screen({Node("Toggle", Centred(100, 100), {{{"kind", "Toggle"}}},
                           {Node("Background", Stretch(), {{{"kind", "Image"}}},
                                 {Node("Checkmark", Stretch(), {{{"kind", "Image"}}})})})}));
    auto* toggle = root->Find("Toggle")->GetComponent<engine::Toggle>();
    GameObject* check = root->Find("Toggle/Background/Checkmark");
    std::vector<bool> heard;
    // Listening starts before the first frame, so the later comparison with exactly one true and
    // one false also shows that hiding the checkmark at the start notifies nobody.
    toggle->AddListener([&](bool on) { heard.push_back(on); });
    E().RunFrame();
    EXPECT_FALSE(toggle->IsOn());
    EXPECT_FALSE(check->ActiveSelf()) << "off hides the checkmark from the start";

    Tap(540, 960);
    EXPECT_TRUE(toggle->IsOn());
    EXPECT_TRUE(check->ActiveSelf());
    Tap(540, 960);
    EXPECT_FALSE(toggle->IsOn());
    EXPECT_FALSE(check->ActiveSelf());
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));

    // The second argument turns notification off, yet the checkmark must still follow the value.
    toggle->SetIsOn(true, false);
    EXPECT_TRUE(check->ActiveSelf());
    EXPECT_EQ(heard.size(), 2u) << "a silent change is not heard";

    // The toggle is on at this point, so a tap that got through would show up as off.
    toggle->interactable = false;
    Tap(540, 960);
    EXPECT_TRUE(toggle->IsOn());
}

// Three tabs whose group sits beside their bar, found through a shared ancestor.
json Tabs(bool allowSwitchOff, bool firstOn, bool secondOn) {
    auto tab = [](const std::string& name, float x, bool on) {
        // The x offset is from the middle of the bar: tab A at -200 spans pixels 290 to 390. Mark
        // has no image, because the tests only look at whether it is active.
        return Node(name, {{"pos", {x, 0}}, {"size", {100, 100}}},
                    {{{"kind", "Toggle"}, {"isOn", on}, {"group", "Tabs"}, {"graphic", "Mark"}}},
                    {Node("Mark", Stretch())});
    };
    return Screen({Node("Tabs", Centred(10, 10),
                        {{{"kind", "ToggleGroup"}, {"allowSwitchOff", allowSwitchOff}}}),
                   Node("Bar", Stretch(), json::array(),
                        {tab("A", -200, firstOn), tab("B", 0, secondOn), tab("C", 200, false)})});
}

TEST_F(WidgetsTest, ToggleGroupKeepsOneOn) {
    GameObject* root = Build(Tabs(false, false, true));
    E().RunFrame();
    engine::Toggle* tabs[3];
    std::vector<std::string> heard;
    for (int i = 0; i < 3; ++i) {
        const std::string name(1, static_cast<char>('A' + i));
        tabs[i] = root->Find("Bar/" + name)->GetComponent<engine::Toggle>();
        // The name is captured by copy since it dies with each pass of the loop, while the shared
        // list is captured by reference.
        tabs[i]->AddListener([&heard, name](bool on) { heard.push_back(name + (on ? "+" : "-")); });
    }
    auto* group = root->Find("Tabs")->GetComponent<engine::ToggleGroup>();
    ASSERT_EQ(tabs[0]->Group(), group);
    EXPECT_EQ(group->ActiveToggles(), std::vector<engine::Toggle*>{tabs[1]});

    Tap(540 - 200, 960);
    EXPECT_EQ(group->ActiveToggles(), std::vector<engine::Toggle*>{tabs[0]});
    EXPECT_FALSE(root->Find("Bar/B/Mark")->ActiveSelf());
    EXPECT_TRUE(root->Find("Bar/A/Mark")->ActiveSelf());
    // The order matters: the tab that loses its place is heard before the one that takes it.
    EXPECT_EQ(heard, (std::vector<std::string>{"B-", "A+"}));

    heard.clear();
    Tap(540 - 200, 960);
    // Both ways of switching off are tried, a tap on the tab that is on and a call from code. The
    // list was cleared first, so a refused change that still notified would be caught.
    tabs[0]->SetIsOn(false);
    EXPECT_TRUE(tabs[0]->IsOn()) << "the last toggle on stays on";
    EXPECT_TRUE(heard.empty());

    // The flag is changed on the live group and must count from the next tap, without a rebuild.
    group->allowSwitchOff = true;
    Tap(540 - 200, 960);
    EXPECT_FALSE(group->AnyTogglesOn());
    EXPECT_EQ(heard, (std::vector<std::string>{"A-"}));
}

TEST_F(WidgetsTest, ToggleGroupSettlesItsStartingState) {
    struct Case {
        bool allowSwitchOff, firstOn, secondOn;
        std::vector<bool> expected;
    } cases[] = {
        {false, false, false, {true, false, false}},  // one must be on: the first
        {true, false, false, {false, false, false}},
        {false, true, true, {true, false, false}},  // the one on first stays
    };
    // Each case puts its view in the same place, so the old one is destroyed and a frame is run
    // before the next is built.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.allowSwitchOff << c.firstOn << c.secondOn);
        GameObject* root = Build(Tabs(c.allowSwitchOff, c.firstOn, c.secondOn));
        E().RunFrame();
        std::vector<bool> on;
        for (const char* name : {"Bar/A", "Bar/B", "Bar/C"}) {
            on.push_back(root->Find(name)->GetComponent<engine::Toggle>()->IsOn());
        }
        EXPECT_EQ(on, c.expected);
        GameObject::Destroy(root);
        E().RunFrame();
    }
}

// ---- Slider ----

// A slider centred on the screen, 400 long along its axis and 40 across,
// with a stretched fill area and handle area.
json SliderView(const std::string& direction, float minValue, float maxValue, bool whole) {
    // The long side has to lie along the sliding axis, so the two vertical directions swap width
    // and height. The fill and handle areas cover the whole slider, so all 400 units map onto the
    // value range.
    const bool vertical = direction == "BottomToTop" || direction == "TopToBottom";
    return Screen({Node(
        "Slider", vertical ? Centred(40, 400) : Centred(400, 40),
        {{{"kind", "Slider"},
          {"direction", direction},
          {"minValue", minValue},
          {"maxValue", maxValue},
          {"wholeNumbers", whole}}},
        {Node("Background", Stretch(), {{{"kind", "Image"}}}),
         Node("Fill Area", Stretch(), json::array(),
              {Node("Fill", Stretch(), {{{"kind", "Image"}}})}),
         Node("Handle Slide Area", Stretch(), json::array(),
              {Node("Handle", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {20, 20}}},
                    {{{"kind", "Image"}}})})})});
}

TEST_F(WidgetsTest, SliderTakesItsValueFromAPressAlongItsDirection) {
    // Presses a quarter of the way from the left or from the bottom.
    struct Case {
        std::string direction;
        bool vertical;
        bool reversed;
        float expected;  // normalised
    } cases[] = {
        {"LeftToRight", false, false, 0.25f},
        {"RightToLeft", false, true, 0.75f},
        {"BottomToTop", true, false, 0.25f},
        {"TopToBottom", true, true, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        GameObject* root = Build(SliderView(c.direction, 10, 20, false));
        auto* slider = root->Find("Slider")->GetComponent<engine::Slider>();
        std::vector<float> heard;
        slider->AddListener([&](float v) { heard.push_back(v); });
        E().RunFrame();
        // The slider covers 340 to 740 across or 760 to 1160 down, so the press lands at x = 440
        // or y = 1060, 100 of 400 from the left or bottom end.
        const float px = c.vertical ? 540 : 540 - 200 + 100;
        const float py = c.vertical ? 960 + 200 - 100 : 960;
        Press(px, py);
        EXPECT_NEAR(slider->NormalizedValue(), c.expected, 1e-4);
        // The range 10 to 20 keeps the value apart from its normalised form: 0.25 gives 12.5 and
        // 0.75 gives 17.5.
        EXPECT_NEAR(slider->Value(), 10 + 10 * c.expected, 1e-4);
        // One press is one change. The listener was already there during the first frame, so a
        // notification from the initial set-up would also be counted here.
        ASSERT_EQ(heard.size(), 1u);
        Release(px, py);

        // The handle sits under the pointer; the fill runs from the start of
        // the direction up to it.
        const ScreenRect handle = RectOf(root, "Slider/Handle Slide Area/Handle");
        const ScreenRect fill = RectOf(root, "Slider/Fill Area/Fill");
        if (c.vertical) {
            EXPECT_NEAR(handle.Centre().y, py, 1e-3);
            // Pixel y grows downwards, so filling from the bottom puts the moving edge at the top
            // of the fill, 1060 to 1160. Filling from the top covers 760 to 1060, and there the
            // moving edge is the lower one.
            EXPECT_NEAR(c.reversed ? fill.y + fill.h : fill.y, py, 1e-3);
            EXPECT_NEAR(fill.h, c.reversed ? 300 : 100, 1e-3);
        } else {
            EXPECT_NEAR(handle.Centre().x, px, 1e-3);
            // Left to right fills 340 to 440, so its right edge meets the pointer; right to left
            // fills 440 to 740, so its left edge does.
            EXPECT_NEAR(c.reversed ? fill.x : fill.x + fill.w, px, 1e-3);
            EXPECT_NEAR(fill.w, c.reversed ? 300 : 100, 1e-3);
        }
        GameObject::Destroy(root);
        E().RunFrame();
    }
}

TEST_F(WidgetsTest, SliderFollowsADragUpwards) {
    GameObject* root = Build(SliderView("BottomToTop", 0, 1, false));
    auto* slider = root->Find("Slider")->GetComponent<engine::Slider>();
    std::vector<float> heard;
    slider->AddListener([&](float v) { heard.push_back(v); });
    E().RunFrame();
    // The lower end of the slider is at the larger y, and moving up means subtracting from it.
    const float bottom = 960 + 200;
    Press(540, bottom - 4);  // 1 %
    EXPECT_NEAR(slider->Value(), 0.01f, 1e-4);
    MoveTo(540, bottom - 200);
    EXPECT_NEAR(slider->Value(), 0.5f, 1e-4);
    MoveTo(545, bottom - 360);  // sideways drift does not matter
    EXPECT_NEAR(slider->Value(), 0.9f, 1e-4);
    // 900 of 400 would be 2.25, which is clamped to 1.
    MoveTo(540, bottom - 900);  // past the end
    EXPECT_FLOAT_EQ(slider->Value(), 1);
    Release(540, bottom - 900);
    // One press and three moves each changed the value; the release at the last position adds
    // nothing.
    EXPECT_EQ(heard.size(), 4u);
}

TEST_F(WidgetsTest, SliderRoundsAndClampsValues) {
    GameObject* root = Build(SliderView("LeftToRight", 0, 10, true));
    auto* slider = root->Find("Slider")->GetComponent<engine::Slider>();
    std::vector<float> heard;
    slider->AddListener([&](float v) { heard.push_back(v); });
    E().RunFrame();
    // 108 of 400 on a range of 0 to 10 is 2.7, which rounds to 3.
    Press(540 - 200 + 108, 960);  // 2.7
    Release(540 - 200 + 108, 960);
    EXPECT_FLOAT_EQ(slider->Value(), 3);
    // The fill is placed from the rounded value, so its anchor is at 0.3 and not at 0.27.
    EXPECT_FLOAT_EQ(
        root->Find("Slider/Fill Area/Fill")->GetComponent<engine::RectTransform>()->anchorMax.x,
        0.3f);

    slider->SetValue(3.4f);
    EXPECT_EQ(heard, std::vector<float>{3}) << "rounding to the same value is no change";
    slider->SetValue(42);
    EXPECT_FLOAT_EQ(slider->Value(), 10);
    // Clamping applies to silent changes too: the value becomes 0, but the list below still ends
    // with 10.
    slider->SetValue(-5, false);
    EXPECT_FLOAT_EQ(slider->Value(), 0);
    EXPECT_EQ(heard, (std::vector<float>{3, 10}));

    engine::LogCapture logs;
    // A reversed range is refused with a false result and a log line, which the capture opened
    // just before picks up.
    EXPECT_FALSE(slider->SetRange(5, 1));
    EXPECT_TRUE(logs.Contains("minimum above its maximum"));
    EXPECT_TRUE(slider->SetRange(2, 8));
    EXPECT_FLOAT_EQ(slider->Value(), 2) << "the value moves into the new range";
}

// ---- Layout groups ----

json Box(const std::string& name, float w, float h, json pivot = {0.5, 0.5}, bool active = true) {
    // The position is a placeholder that a layout group overwrites. Pivot and active state vary so
    // that tests can show whether they affect the placement.
    json node = Node(name, {{"pos", {0, 0}}, {"size", {w, h}}, {"pivot", pivot}});
    node["active"] = active;
    return node;
}

// A 600 x 1000 panel centred on the screen: left 240, top 460 in pixels.
json Panel(json group, json children) {
    return Screen({Node("Panel", Centred(600, 1000), {std::move(group)}, std::move(children))});
}

TEST_F(WidgetsTest, VerticalLayoutPlacesActiveChildrenInOrder) {
    // The three visible boxes have different pivots, yet the expected corners ignore them. The
    // inactive box is large, so giving it any room would shift B and C at once.
    const json children = {Box("A", 100, 50, {0, 0}), Box("Hidden", 300, 300, {0.5, 0.5}, false),
                           Box("B", 200, 60), Box("C", 150, 70, {1, 1})};
    // Each side differs so that mixed-up sides show. The first corner is 240 + 10 = 250 and 460 +
    // 30 = 490; B follows at 490 + 50 + 5 = 545. Centred, the column starts at 490 + (930 - 190) /
    // 2 = 860.
    const json padding = {{"left", 10}, {"right", 20}, {"top", 30}, {"bottom", 40}};
    struct Case {
        const char* name;
        json extra;
        // Expected x, y, w, h of A, B and C in screen pixels.
        std::vector<std::vector<float>> rects;
    } cases[] = {
        {"upper left",
         json::object(),
         {{250, 490, 100, 50}, {250, 545, 200, 60}, {250, 610, 150, 70}}},
        // Inner area 570 x 930; the column is 190 high.
        {"middle centre",
         {{"childAlignment", "MiddleCenter"}},
         {{485, 860, 100, 50}, {435, 915, 200, 60}, {460, 980, 150, 70}}},
        {"widths controlled and expanded",
         {{"childControlWidth", true}, {"childForceExpandWidth", true}},
         {{250, 490, 570, 50}, {250, 545, 570, 60}, {250, 610, 570, 70}}},
        // Free height 930 - 190 = 740 shared out: each grows by 740 / 3.
        {"heights controlled and expanded",
         {{"childControlHeight", true}, {"childForceExpandHeight", true}},
         {{250, 490, 100, 50 + 740.f / 3},
          {250, 495 + 50 + 740.f / 3, 200, 60 + 740.f / 3},
          {250, 500 + 110 + 2 * 740.f / 3, 150, 70 + 740.f / 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json group = {{"kind", "VerticalLayoutGroup"}, {"padding", padding}, {"spacing", 5}};
        // The case's keys are laid over the shared padding and spacing; an empty object leaves the
        // group's defaults in force.
        group.update(c.extra);
        GameObject* root = Build(Panel(group, children));
        // Laid out every frame: a second frame must not grow the children again.
        E().AdvanceFrames(2);
        for (size_t i = 0; i < 3; ++i) {
            const std::string name(1, static_cast<char>('A' + i));
            SCOPED_TRACE(name);
            const auto& r = c.rects[i];
            ExpectRect(RectOf(root, "Panel/" + name), r[0], r[1], r[2], r[3]);
        }
        GameObject::Destroy(root);
        E().RunFrame();
    }
}

TEST_F(WidgetsTest, HorizontalLayoutSharesFreeWidthAndFollowsResizes) {
    GameObject* root = Build(Panel({{"kind", "HorizontalLayoutGroup"},
                                    {"childControlWidth", true},
                                    {"childForceExpandWidth", true},
                                    {"childAlignment", "MiddleLeft"}},
                                   {Box("A", 100, 50), Box("B", 200, 60)}));
    auto* group = root->Find("Panel")->GetComponent<engine::HorizontalLayoutGroup>();
    // Rebuild lays the children out at once, so the rectangles can be read without running a
    // frame.
    group->Rebuild();
    // 600 wide, 300 free: 150 each on top of their own widths.
    ExpectRect(RectOf(root, "Panel/A"), 240, 960 - 25, 250, 50);
    // B starts where A ends, 240 + 250 = 490. The middle alignment centres each child on y = 960
    // by its own height.
    ExpectRect(RectOf(root, "Panel/B"), 490, 960 - 30, 350, 60);

    root->Find("Panel")->GetComponent<engine::RectTransform>()->sizeDelta.x = 400;
    E().RunFrame();
    // Shrinking shares from the children's own widths, not the grown ones.
    EXPECT_NEAR(RectOf(root, "Panel/A").w, 150, 1e-3);
    EXPECT_NEAR(RectOf(root, "Panel/B").w, 250, 1e-3);

    // A width set by code becomes the child's own.
    root->Find("Panel/A")->GetComponent<engine::RectTransform>()->sizeDelta.x = 0;
    E().RunFrame();
    // With A's own width now 0, 400 - 200 leaves 200 free: A gets 0 + 100 and B gets 200 + 100.
    // The group has to tell a width set from outside from one it wrote itself.
    EXPECT_NEAR(RectOf(root, "Panel/A").w, 100, 1e-3);
    EXPECT_NEAR(RectOf(root, "Panel/B").w, 300, 1e-3);
}

TEST_F(WidgetsTest, GridFillsRowsOfThreeColumns) {
    json children = json::array();
    for (int i = 0; i < 7; ++i) {
        // The boxes are 10 by 10 on purpose: the grid must replace their size with the cell size.
        children.push_back(Box("Cell" + std::to_string(i), 10, 10));
    }
    GameObject* root = Build(Panel({{"kind", "GridLayoutGroup"},
                                    {"cellSize", {100, 80}},
                                    {"spacing", {10, 5}},
                                    {"padding", {{"left", 10}, {"top", 20}}},
                                    {"constraint", "FixedColumnCount"},
                                    {"constraintCount", 3}},
                                   children));
    E().RunFrame();
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // Columns are 100 + 10 apart and rows 80 + 5. Cell 4 is in column 1 of row 1, because i /
        // 3 is a whole-number division, and so starts at 360, 565.
        ExpectRect(RectOf(root, "Panel/Cell" + std::to_string(i)), 250 + (i % 3) * 110,
                   480 + (i / 3) * 85, 100, 80);
    }
    auto* grid = root->Find("Panel")->GetComponent<engine::GridLayoutGroup>();
    // Three columns with two gaps take 320. Seven cells need three rows, the last one holding a
    // single cell.
    EXPECT_NEAR(grid->PreferredSize().x, 10 + 320, 1e-3);
    EXPECT_NEAR(grid->PreferredSize().y, 20 + 3 * 80 + 2 * 5, 1e-3);
}

TEST_F(WidgetsTest, ContentSizeFitterFollowsTheChildren) {
    // Content hangs from the top of its panel and spans its width.
    GameObject* root = Build(Screen({Node(
        "Panel", Centred(600, 1000), json::array(),
        {Node("Content",
              {{"anchorMin", {0, 1}}, {"anchorMax", {1, 1}}, {"pivot", {0.5, 1}}, {"size", {0, 0}}},
              {{{"kind", "VerticalLayoutGroup"},
                {"padding", {{"top", 10}, {"bottom", 10}}},
                {"spacing", 5}},
               {{"kind", "ContentSizeFitter"}, {"verticalFit", "PreferredSize"}}},
              {Box("A", 50, 100), Box("B", 50, 100), Box("C", 50, 100)})})}));
    GameObject* content = root->Find("Panel/Content");
    E().RunFrame();
    // The height is the top padding, three rows of 100, two gaps of 5 and the bottom padding: 330.
    ExpectRect(RectOf(root, "Panel/Content"), 240, 460, 600, 10 + 300 + 10 + 10);

    GameObject* extra = GameObject::Create("D", content);
    // A child added from code must be placed and counted in the content's height within one frame.
    // It brings 40 plus one more gap of 5.
    extra->AddComponent<engine::RectTransform>()->sizeDelta = {50, 40};
    E().RunFrame();
    EXPECT_NEAR(RectOf(root, "Panel/Content").h, 330 + 45, 1e-3);
    // Above D lie the top padding, three rows and three gaps: 10 + 300 + 15.
    EXPECT_NEAR(RectOf(root, "Panel/Content/D").y, 460 + 10 + 315, 1e-3);

    content->Find("B")->SetActive(false);
    E().RunFrame();
    // Hiding B takes away its 100 and one gap. The pivot at the top edge makes the content grow
    // and shrink at its lower end only.
    EXPECT_NEAR(RectOf(root, "Panel/Content").h, 375 - 105, 1e-3);
    EXPECT_NEAR(RectOf(root, "Panel/Content").y, 460, 1e-3) << "the top stays put";
}

// ---- ScrollRect ----

// A 600 x 800 list centred on the screen (pixels y 560..1360) holding
// `items` rows 100 high that count their clicks.
json ListView(int items, bool inertia) {
    json rows = json::array();
    for (int i = 0; i < items; ++i) {
        // The rows have no width of their own; the layout group below stretches them to the full
        // 600.
        rows.push_back(
            Node("Item" + std::to_string(i), {{"size", {0, 100}}}, {{{"kind", "Button"}}}));
    }
    return Screen(
        {Node("List", Centred(600, 800),
              {{{"kind", "ScrollRect"}, {"horizontal", false}, {"inertia", inertia}}},
              {Node("Viewport", Stretch(), {{{"kind", "RectMask2D"}}, {{"kind", "Image"}}},
                    {Node("Content",
                          {{"anchorMin", {0, 1}},
                           {"anchorMax", {1, 1}},
                           {"pivot", {0.5, 1}},
                           {"size", {0, 0}}},
                          {{{"kind", "VerticalLayoutGroup"},
                            {"childControlWidth", true},
                            {"childForceExpandWidth", true}},
                           {{"kind", "ContentSizeFitter"}, {"verticalFit", "PreferredSize"}}},
                          rows)})})});
}

// Adds a scrolling list to the widget fixture. Make must run first, since it sets the pointers
// that the other helpers and the tests use.
class ScrollTest : public WidgetsTest {
  protected:
    void Make(int items, bool inertia) {
        root = Build(ListView(items, inertia));
        scroll = root->Find("List")->GetComponent<engine::ScrollRect>();
        for (int i = 0; i < items; ++i) {
            // Each button reports its row number, captured by value, so a test can tell which row
            // was clicked and not just that one was.
            root->Find("List/Viewport/Content/Item" + std::to_string(i))
                ->GetComponent<engine::Button>()
                ->AddListener([this, i] { clicks.push_back(i); });
        }
        // The content has no height until a frame has laid out its rows, so positions are only
        // meaningful after this.
        E().RunFrame();
    }
    float ContentTop() { return RectOf(root, "List/Viewport/Content").y; }
    float ContentBottom() {
        const ScreenRect r = RectOf(root, "List/Viewport/Content");
        return r.y + r.h;
    }
    // Drags straight up (negative dy) or down in steps of at most 50 pixels.
    void Drag(float x, float y, float dy) {
        Press(x, y);
        // The division drops the fraction: -400 gives eight moves of 50, and -60 a single move of
        // 60. Anything shorter than 50 still gets one move.
        const int steps = std::max(1, static_cast<int>(std::abs(dy) / 50));
        for (int i = 1; i <= steps; ++i) {
            // The last move lands exactly on the end point, so the release adds no further motion.
            MoveTo(x, y + dy * i / steps);
        }
        Release(x, y + dy);
    }

    GameObject* root = nullptr;
    engine::ScrollRect* scroll = nullptr;
    std::vector<int> clicks;
};

TEST_F(ScrollTest, DraggingStopsAtBothEnds) {
    Make(10, false);  // 1000 of content in 800 of viewport
    std::vector<float> heard;
    scroll->AddListener([&](engine::Vec2 p) { heard.push_back(p.y); });
    EXPECT_FLOAT_EQ(ContentTop(), 560);
    EXPECT_FLOAT_EQ(scroll->VerticalNormalizedPosition(), 1);

    Drag(540, 1200, -150);
    EXPECT_FLOAT_EQ(ContentTop(), 410);
    // The content can travel 1000 - 800 = 200, and position 1 is the top. After 150 the position
    // is 1 - 150 / 200 = 0.25, so the distance covered before the drag was recognised is not lost.
    EXPECT_NEAR(scroll->VerticalNormalizedPosition(), 0.25f, 1e-5);

    // Only 50 of travel is left, so most of this drag has to be cut off.
    Drag(540, 1200, -400);
    EXPECT_FLOAT_EQ(ContentBottom(), 1360) << "the last row stops at the bottom edge";
    EXPECT_NEAR(scroll->VerticalNormalizedPosition(), 0, 1e-5);

    Drag(540, 700, 600);
    EXPECT_FLOAT_EQ(ContentTop(), 560) << "the first row stops at the top edge";
    EXPECT_NEAR(scroll->VerticalNormalizedPosition(), 1, 1e-5);
    // Stops the test here, because reading the last element of an empty vector is undefined.
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(heard.back(), 1, 1e-5);
    EXPECT_TRUE(clicks.empty());
}

TEST_F(ScrollTest, ContentFollowsTheFingerOnAScaledScreen) {
    // Set before the list is built. On this screen the list covers pixels 280 to 680, and its 200
    // units of travel are 100 pixels.
    E().SetScreenSize(540, 960);  // half a pixel per reference unit
    Make(10, false);
    const float top = ContentTop();
    EXPECT_FLOAT_EQ(top, 280);
    Drag(270, 600, -60);
    EXPECT_FLOAT_EQ(ContentTop(), top - 60);
    // 60 pixels are 120 reference units here, while the content still moves 60 pixels with the
    // finger.
    EXPECT_NEAR(scroll->VerticalNormalizedPosition(), 1 - 120.0f / 200, 1e-5);
}

TEST_F(ScrollTest, ShortContentStaysAtTheTop) {
    Make(3, false);
    // 300 of rows in an 800 viewport leave nothing to scroll, so neither direction may move them,
    // and the position reads as the top.
    Drag(540, 700, 200);
    EXPECT_FLOAT_EQ(ContentTop(), 560);
    Drag(540, 1200, -300);
    EXPECT_FLOAT_EQ(ContentTop(), 560);
    EXPECT_FLOAT_EQ(scroll->VerticalNormalizedPosition(), 1);
}

TEST_F(ScrollTest, NormalizedPositionMovesTheContent) {
    Make(10, false);
    std::vector<float> heard;
    scroll->AddListener([&](engine::Vec2 p) { heard.push_back(p.y); });
    scroll->SetVerticalNormalizedPosition(0);
    // Read without a frame in between: setting the position moves the content at once. Halfway is
    // then 100 of 200, so the top goes to 460.
    EXPECT_FLOAT_EQ(ContentBottom(), 1360);
    scroll->SetVerticalNormalizedPosition(0.5f);
    EXPECT_FLOAT_EQ(ContentTop(), 460);
    scroll->SetVerticalNormalizedPosition(7);
    EXPECT_FLOAT_EQ(ContentTop(), 560);
    // Listeners hear the clamped position, 1 and not 7.
    EXPECT_EQ(heard, (std::vector<float>{0, 0.5f, 1}));
    E().AdvanceFrames(3);
    EXPECT_EQ(heard.size(), 3u) << "standing still is not a change";

    // Rows appended and scrolled to at once, before any frame lays them out.
    GameObject* content = root->Find("List/Viewport/Content");
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(
            engine::Instantiate(Node("More" + std::to_string(i), {{"size", {0, 100}}}), content));
    }
    // Fifteen rows make 1500, leaving 700 to travel. The scroll view has to bring the layout up to
    // date before it moves; with the old height it would stop after 200.
    scroll->SetVerticalNormalizedPosition(0);
    EXPECT_FLOAT_EQ(ContentBottom(), 1360);
    EXPECT_FLOAT_EQ(ContentTop(), 560 - 700);
}

TEST_F(ScrollTest, ReleasedContentCoastsOnEngineTimeAndStops) {
    Make(40, true);  // 4000 of content: room to coast
    Press(540, 1300);
    for (int i = 1; i <= 10; ++i) {
        // Ten moves of 20 pixels, each 16 later by the event clock, give a steady fling that ends
        // where the finger is lifted.
        MoveTo(540, 1300 - 20.0f * i);
    }
    Release(540, 1100);
    const float released = ContentTop();
    // Velocity counts upwards as positive, the opposite sense to pixel y: a positive speed makes
    // ContentTop fall.
    const float speed = scroll->Velocity().y;
    ASSERT_GT(speed, 100) << "an upward fling moves the content up";

    E().AdvanceFrames(60);
    EXPECT_LT(ContentTop(), released - 50) << "the content keeps moving after release";
    EXPECT_NEAR(scroll->Velocity().y, speed * 0.135f, speed * 0.01f)
        << "one second of coasting leaves the deceleration rate of the speed";

    E().Advance(20);
    // Repeated multiplication by a factor only approaches zero, so an exact zero shows that slow
    // coasting is cut off.
    EXPECT_EQ(scroll->Velocity().y, 0);
    const float rest = ContentTop();
    E().AdvanceFrames(10);
    // Compared exactly, since content at rest must not creep at all.
    EXPECT_EQ(ContentTop(), rest);
    EXPECT_LT(rest, 560) << "it has not run back";
}

TEST_F(ScrollTest, ATouchStopsCoastingContent) {
    Make(40, true);
    Press(540, 1300);
    for (int i = 1; i <= 10; ++i) {
        MoveTo(540, 1300 - 20.0f * i);
    }
    Release(540, 1100);
    E().AdvanceFrames(10);
    ASSERT_GT(scroll->Velocity().y, 0);
    Press(540, 1000);
    // The press alone must stop the content, before any move arrives; the ten frames that follow
    // check that it does not start again under a still finger.
    EXPECT_EQ(scroll->Velocity().y, 0) << "a finger on a moving list holds it";
    const float held = ContentTop();
    E().AdvanceFrames(10);
    EXPECT_EQ(ContentTop(), held);
    Release(540, 1000);
}

TEST_F(ScrollTest, CoastingStopsAtTheEnd) {
    // The drag takes up 150 of the 200 of travel, so coasting meets the end after 50 more.
    Make(10, true);
    Press(540, 1300);
    for (int i = 1; i <= 5; ++i) {
        MoveTo(540, 1300 - 30.0f * i);
    }
    Release(540, 1150);
    E().Advance(5);
    EXPECT_FLOAT_EQ(ContentBottom(), 1360);
    // Stopping at the edge must clear the speed as well, not merely hold the position.
    EXPECT_EQ(scroll->Velocity().y, 0);
}

TEST_F(ScrollTest, TapsReachButtonsButDragsDoNot) {
    Make(10, true);
    // Item 2 spans pixels 760..860.
    Press(540, 810);
    MoveTo(544, 815);  // within the drag threshold
    Release(544, 815);
    EXPECT_EQ(clicks, std::vector<int>{2});
    // A small slip of the finger counts as part of the tap, so it clicks the row and leaves the
    // list where it was.
    EXPECT_FLOAT_EQ(ContentTop(), 560);

    clicks.clear();
    Drag(540, 810, -60);
    // The content moves along, so the finger is still over row 2 when it lifts. The click is
    // dropped because of the drag, not because the finger left the button.
    EXPECT_TRUE(clicks.empty()) << "a drag that began on a button scrolls instead";
    // Inertia is on and may carry the content further, so this is a bound and not an exact
    // position.
    EXPECT_LT(ContentTop(), 560 - 59);
}

}  // namespace
