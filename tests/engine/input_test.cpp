/*
 * Checks where elements lie on the screen and which of them a pointer reaches. Scenes are built
 * from JSON; ScreenRectOf gives rectangles, HitTest and the Physics queries answer for single
 * points, and injected pointer events turn into clicks or frame state once RunFrame handles them.
 * Layout positions have y pointing up from the centre while screen pixels have y pointing down, so
 * most points pass through FromCentre. The numbers assume the 1080 x 1920 screen unless a test
 * resizes it.
 */
#include <gtest/gtest.h>

#include "engine/physics.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"

using engine::GameObject;
using engine::PointerAction;

namespace {

// Two overlapping buttons in one canvas and a dialog canvas drawn above.
const char* kView = R"({
  "name": "Root",
  "children": [
    {"name": "Canvas", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
     "components": [{"kind": "Canvas", "depth": 0}],
     "children": [
       {"name": "Back", "rect": {"pos": [0, 0], "size": [400, 400]}, "components": [{"kind": "Button"}]},
       {"name": "Front", "rect": {"pos": [100, 0], "size": [400, 400]}, "components": [{"kind": "Button"}],
        "children": [{"name": "Label", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
                      "components": [{"kind": "Text", "text": "前"}]}]},
       {"name": "Glass", "rect": {"pos": [0, 0], "size": [1080, 1920]},
        "components": [{"kind": "Text", "text": "", "raycastTarget": false}]}
     ]},
    {"name": "Dialog", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
     "components": [{"kind": "Canvas", "depth": 10}],
     "children": [
       {"name": "Ok", "rect": {"pos": [0, -600], "size": [300, 120]}, "components": [{"kind": "Button"}]}
     ]}
  ]
})";

// Names of the clicked buttons in the order of the clicks.
struct Clicks {
    std::vector<std::string> names;
};

// The listeners keep a reference to clicks, so it must outlive every tap. The name is captured by
// value because the local string ends with each turn of the loop.
void Wire(GameObject* root, Clicks& clicks) {
    for (const char* path : {"Canvas/Back", "Canvas/Front", "Dialog/Ok"}) {
        GameObject* o = root->Find(path);
        std::string name = o->Name();
        o->GetComponent<engine::Button>()->AddListener(
            [&clicks, name] { clicks.names.push_back(name); });
    }
}

// Screen pixels of a point given in reference units from the screen centre.
engine::Vec2 FromCentre(float dx, float dy) {
    // The minus turns y over: (0, -600) in the layout is (540, 1560) on the screen. There is no
    // scaling, so this holds at the reference size.
    return {540 + dx, 960 - dy};
}

}  // namespace

TEST_F(EngineTest, RectanglesFollowAnchorsPivotAndScreenScale) {
    auto root = engine::Instantiate(nlohmann::json::parse(kView));
    ASSERT_TRUE(root);
    auto front = engine::ScreenRectOf(*root.value()->Find("Canvas/Front"));
    ASSERT_TRUE(front);
    // Anchored at the centre and moved right by 100, the 400 wide button starts at 440; its top is
    // at 760.
    EXPECT_FLOAT_EQ(front->x, 540 + 100 - 200);
    EXPECT_FLOAT_EQ(front->y, 960 - 200);
    EXPECT_FLOAT_EQ(front->w, 400);
    auto label = engine::ScreenRectOf(*root.value()->Find("Canvas/Front/Label"));
    // Anchors from 0 to 1 with size 0 stretch the label over its parent, so both rectangles agree.
    EXPECT_FLOAT_EQ(label->x, front->x);
    EXPECT_FLOAT_EQ(label->h, front->h);

    E().SetScreenSize(540, 960);  // half size: everything scales by one half
    // The rectangle is a result for one screen size and has to be asked for again: the left edge
    // goes from 440 to 220.
    front = engine::ScreenRectOf(*root.value()->Find("Canvas/Front"));
    EXPECT_FLOAT_EQ(front->x, (540 + 100 - 200) / 2.0f);
    EXPECT_FLOAT_EQ(front->w, 200);
    // The root has no rect of its own, so there is no rectangle to report.
    EXPECT_EQ(engine::ScreenRectOf(*root.value()), std::nullopt);
}

TEST_F(EngineTest, HitTestsRunFromTheFrontAndSkipTransparentElements) {
    auto root = engine::Instantiate(nlohmann::json::parse(kView));
    GameObject* r = root.value();
    auto& input = E().Pointer();
    struct Case {
        float dx, dy;
        const char* front;  // name of the front-most hit object, "" for none
    };
    // Back spans x -200 to 200 and Front -100 to 300, so -150 meets Back alone and 50 meets both.
    // Glass covers the screen and comes last among its siblings; it would win in its canvas if it
    // were a hit target.
    const Case cases[] = {
        {-150, 0, "Back"},  // only the back button is there
        {50, 0, "Label"},   // the front button's label is on top of both
        {0, -600, "Ok"},    // the dialog canvas is deeper, so in front
        {0, 800, ""},       // only the glass, which is not a hit target
    };
    for (const Case& c : cases) {
        auto p = FromCentre(c.dx, c.dy);
        engine::Component* hit = input.HitTest(p.x, p.y);
        EXPECT_EQ(hit ? hit->gameObject().Name() : "", c.front) << c.dx << "," << c.dy;
    }
    // Both buttons of the lower canvas end at y -200, so nothing is left at -600 once the dialog
    // is inactive.
    r->Find("Dialog")->SetActive(false);
    auto p = FromCentre(0, -600);
    EXPECT_EQ(input.HitTest(p.x, p.y), nullptr);
}

TEST_F(EngineTest, ClicksNeedDownAndUpOnTheSameHandler) {
    auto root = engine::Instantiate(nlohmann::json::parse(kView));
    Clicks clicks;
    Wire(root.value(), clicks);
    auto& input = E().Pointer();
    std::vector<PointerAction> raw;
    input.AddListener([&](const engine::PointerEvent& e) { raw.push_back(e.action); });
    // Press and release are handled in separate frames, so the pressed handler has to be
    // remembered from one frame to the next.
    auto tap = [&](engine::Vec2 down, engine::Vec2 up) {
        input.Inject({PointerAction::Down, down.x, down.y, 0});
        E().RunFrame();
        input.Inject({PointerAction::Up, up.x, up.y, 16});
        E().RunFrame();
    };
    // The two points differ, but what counts is the handler: both lie on the label, whose nearest
    // button up the tree is Front.
    tap(FromCentre(50, 0), FromCentre(60, 10));   // label bubbles up to Front
    tap(FromCentre(-150, 0), FromCentre(50, 0));  // released over another button: no click
    tap(FromCentre(0, -600), FromCentre(0, -600));
    EXPECT_EQ(clicks.names, (std::vector<std::string>{"Front", "Ok"}));
    // Raw listeners see each event whether or not a click follows: three taps with two events
    // each, including the one that gave no click.
    EXPECT_EQ(raw.size(), 6u);

    // A button that is not interactable takes no click, so the count stays at the two from before.
    root.value()->Find("Dialog/Ok")->GetComponent<engine::Button>()->interactable = false;
    tap(FromCentre(0, -600), FromCentre(0, -600));
    EXPECT_EQ(clicks.names.size(), 2u);
}

TEST_F(EngineTest, GroupsMakeWholeSubtreesTransparentOrInert) {
    auto root = engine::Instantiate(nlohmann::json::parse(kView));
    Clicks clicks;
    Wire(root.value(), clicks);
    // The group sits on the dialog's root, while the button it governs is a child: its flags hold
    // for the subtree.
    auto* dialog = root.value()->Find("Dialog")->AddComponent<engine::CanvasGroup>();
    auto& input = E().Pointer();
    auto p = FromCentre(0, -600);
    auto tap = [&] {
        input.Inject({PointerAction::Down, p.x, p.y, 0});
        E().RunFrame();
        input.Inject({PointerAction::Up, p.x, p.y, 16});
        E().RunFrame();
    };

    dialog->blocksRaycasts = false;  // taps pass through the dialog to what lies behind
    // Null here because the canvas behind has no target at this point, not because hit testing
    // stopped.
    EXPECT_EQ(input.HitTest(p.x, p.y), nullptr);
    tap();
    EXPECT_TRUE(clicks.names.empty());

    dialog->blocksRaycasts = true;
    dialog->interactable = false;  // still in the way, but it does nothing
    // The two flags are separate: the button is found again and covers what is behind it, yet the
    // tap below gives no click.
    EXPECT_EQ(input.HitTest(p.x, p.y)->gameObject().Name(), "Ok");
    tap();
    EXPECT_TRUE(clicks.names.empty());

    dialog->interactable = true;
    tap();
    // A single entry shows that the earlier taps were dropped and not kept until the group became
    // interactable.
    EXPECT_EQ(clicks.names, (std::vector<std::string>{"Ok"}));
}

namespace {
// Waves every point through, like a decoration laid over a character.
class SeeThrough : public engine::Component {
  public:
    std::string_view Kind() const override { return "SeeThrough"; }
    // False lets the point pass, hence the negation. Hit tests ask this anew, so changing the flag
    // works at once, without a frame.
    bool IsRaycastLocationValid(float, float) const override { return !ignore; }
    bool ignore = true;
};
}  // namespace

TEST_F(EngineTest, AFilteredElementIsTransparentToHitTests) {
    auto root = engine::Instantiate(nlohmann::json::parse(kView));
    // The filter is on Front, while the front-most element at this point is its child Label. Both
    // are skipped, so a filter also speaks for what lies below it in the tree.
    auto* filter = root.value()->Find("Canvas/Front")->AddComponent<SeeThrough>();
    auto p = FromCentre(50, 0);  // the front button's label, over the back button
    EXPECT_EQ(E().Pointer().HitTest(p.x, p.y)->gameObject().Name(), "Back")
        << "the filtered button and its label let the point through";
    filter->ignore = false;
    EXPECT_EQ(E().Pointer().HitTest(p.x, p.y)->gameObject().Name(), "Label");
}

TEST_F(EngineTest, CollidersAnswerPointAndRayTestsNearestFirst) {
    // The box has size 0, and the corner case below shows that it then takes the object's own 400
    // x 800 rect. For colliders a smaller depth is nearer, the reverse of canvases, where a
    // greater depth is in front.
    auto made = engine::Instantiate(nlohmann::json::parse(R"({"name": "Models", "children": [
        {"name": "Human", "rect": {"size": [400, 800]},
         "components": [{"kind": "BoxCollider2D", "size": [0, 0], "depth": 5}]},
        {"name": "Robot", "rect": {"pos": [150, 0], "size": [200, 200]},
         "components": [{"kind": "CircleCollider2D", "radius": 100, "depth": 1}]}]})"));
    ASSERT_TRUE(made);
    struct Case {
        float dx, dy;
        std::vector<std::string> hits;
    };
    // Robot's circle is centred at x 150 with radius 100, so it spans 50 to 250, while Human ends
    // at 200. At (240, 90) the distance from the centre is about 127, which is outside the circle.
    const Case cases[] = {
        {0, 0, {"Human"}},      {150, 0, {"Robot", "Human"}},  // the robot is nearer
        {240, 0, {"Robot"}},                                   // inside the circle, outside the box
        {240, 90, {}},           // inside the circle's box, outside the circle
        {-199, 399, {"Human"}},  // the box's corner
    };
    for (const Case& c : cases) {
        auto p = FromCentre(c.dx, c.dy);
        std::vector<std::string> names;
        for (const auto& hit : engine::Physics::RaycastAll(p.x, p.y)) {
            names.push_back(hit.object->Name());
        }
        EXPECT_EQ(names, c.hits) << c.dx << "," << c.dy;
    }
    // Inactive objects are left out, so the ray goes on to the farther Human.
    made.value()->Find("Robot")->SetActive(false);
    auto p = FromCentre(150, 0);
    EXPECT_EQ(engine::Physics::Raycast(p.x, p.y)->object->Name(), "Human");
    EXPECT_FALSE(engine::Physics::OverlapPoint(FromCentre(300, 500).x, FromCentre(300, 500).y));
}

TEST_F(EngineTest, TurningAnObjectAboutTheScreenCentreTurnsItsSubtreeForHitTests) {
    // A holder low on the right with a button filling it, a small corner
    // button at its top-left and a collider; the phone's contents turn about
    // the screen centre.
    auto made = engine::Instantiate(nlohmann::json::parse(R"({"name": "Root", "children": [
        {"name": "Canvas", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
         "components": [{"kind": "Canvas"}],
         "children": [
           {"name": "Holder", "rect": {"pos": [300, -500], "size": [200, 200], "pivot": [0.5, 0]},
            "components": [{"kind": "CircleCollider2D", "radius": 60}],
            "children": [
              {"name": "Fill", "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
               "components": [{"kind": "Button"}]},
              {"name": "Corner", "rect": {"anchorMin": [0, 1], "anchorMax": [0, 1], "pivot": [0, 1],
               "size": [50, 50]}, "components": [{"kind": "Button"}]}]}]}]})"));
    ASSERT_TRUE(made);
    GameObject* holder = made.value()->Find("Canvas/Holder");
    auto& input = E().Pointer();
    auto hitName = [&](engine::Vec2 p) {
        engine::Component* hit = input.HitTest(p.x, p.y);
        return hit ? hit->gameObject().Name() : std::string();
    };
    // Holder: x 740..940, y from 1460 - 200 = 1260 down to 1460 on screen.
    const engine::Vec2 corner{765, 1285};
    // Half a turn about (540, 960) sends x to 1080 - x and y to 1920 - y, so (765, 1285), the
    // middle of the corner button, lands on (315, 635).
    const engine::Vec2 mirroredCorner{1080 - 765, 1920 - 1285};
    EXPECT_EQ(hitName(corner), "Corner");
    EXPECT_EQ(hitName(mirroredCorner), "");

    engine::RotateAround(*holder, {540, 960}, 180);
    // Half a turn may come out as 180 or -180, hence the absolute value.
    EXPECT_NEAR(std::abs(engine::ScreenRotationOf(*holder->Find("Corner"))), 180, 1e-3);
    auto rect = engine::ScreenRectOf(*holder->Find("Fill"));
    ASSERT_TRUE(rect);
    // Fill's centre (840, 1360) moves to (240, 560). The tolerance allows for rounding in the
    // rotation.
    EXPECT_NEAR(rect->Centre().x, 1080 - 840, 0.01);
    EXPECT_NEAR(rect->Centre().y, 1920 - 1360, 0.01);
    EXPECT_EQ(hitName(mirroredCorner), "Corner") << "the corner turned with its parent";
    EXPECT_EQ(hitName(corner), "");
    // The collider on the holder follows the turn as well: its old centre no longer hits.
    EXPECT_TRUE(engine::Physics::OverlapPoint(1080 - 840, 1920 - 1360));
    EXPECT_FALSE(engine::Physics::OverlapPoint(840, 1360));

    // Rotations add up: a second half turn makes a full one and brings everything back.
    engine::RotateAround(*holder, {540, 960}, 180);
    EXPECT_EQ(hitName(corner), "Corner") << "turning back restores the layout";
    rect = engine::ScreenRectOf(*holder);
    EXPECT_NEAR(rect->x, 740, 0.01);
    EXPECT_NEAR(rect->y, 1260, 0.01);
}

TEST_F(EngineTest, ThePointersFrameStateCoversOneFrame) {
    auto& input = E().Pointer();
    input.Inject({PointerAction::Down, 100, 200, 0});
    input.Inject({PointerAction::Move, 130, 200, 5});
    // Both events are handled in this one frame, in the order they came: the press position keeps
    // the first point, the pointer position the last.
    E().RunFrame();
    EXPECT_TRUE(input.GetPointerDown());
    EXPECT_FALSE(input.GetPointerUp());
    EXPECT_EQ(input.PressPosition(), (engine::Vec2{100, 200}));
    EXPECT_EQ(input.PointerPosition(), (engine::Vec2{130, 200}));
    E().RunFrame();
    EXPECT_FALSE(input.GetPointerDown()) << "a press belongs to the frame it came in";
    // Being held lasts across frames until a release, unlike the press itself.
    EXPECT_TRUE(input.IsPressed());
    // A tap quicker than a frame is both a press and a release.
    input.Inject({PointerAction::Up, 130, 200, 10});
    input.Inject({PointerAction::Down, 300, 300, 12});
    input.Inject({PointerAction::Up, 302, 300, 14});
    // Up, Down and Up all fall in one frame. The new press moves the press position to (300, 300),
    // the release at 302 does not, and the last event decides that nothing is held.
    E().RunFrame();
    EXPECT_TRUE(input.GetPointerDown());
    EXPECT_TRUE(input.GetPointerUp());
    EXPECT_EQ(input.PressPosition(), (engine::Vec2{300, 300}));
    EXPECT_FALSE(input.IsPressed());
}
