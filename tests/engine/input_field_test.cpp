/*
 * Drives one InputField through its whole typing cycle: focus, typed text, composition, editing
 * keys and the end of typing. Input arrives as pointer events, through the engine's Deliver
 * functions or as an automation script, and goes to whichever field has the focus, which is state
 * shared by the engine and not held by the test. The checks compare GetText, the committed text,
 * with what the Text child shows, which adds the caret and any composition.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/automation.h"
#include "engine/input_field.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"

using engine::InputField;

namespace {

// A field centred on the 1080 x 1920 screen (540, 960), its placeholder and
// its text as children.
const char* kScene = R"({"name": "Canvas",
  "rect": {"anchorMin": [0, 0], "anchorMax": [1, 1], "size": [0, 0]},
  "components": [{"kind": "Canvas"}],
  "children": [
    {"name": "Name", "rect": {"pos": [0, 0], "size": [600, 120]},
     "components": [{"kind": "Image"}, {"kind": "InputField", "placeholder": "朋友",
                     "characterLimit": 4}],
     "children": [
       {"name": "Placeholder", "rect": {"size": [600, 120]},
        "components": [{"kind": "Text", "raycastTarget": false}]},
       {"name": "Text", "rect": {"size": [600, 120]},
        "components": [{"kind": "Text", "raycastTarget": false}]}]}
  ]})";

class InputFieldTest : public EngineTest {
  protected:
    // The base set-up comes first because E() is used right after it. The scene is built by the
    // registered callback during loading, and one frame runs before the field is looked up.
    void SetUp() override {
        EngineTest::SetUp();
        E().Scenes().Register("Form", [](engine::Scene&) {
            auto made = engine::Instantiate(nlohmann::json::parse(kScene));
            ASSERT_TRUE(made) << made.error().message;
        });
        E().Scenes().LoadScene("Form");
        E().RunFrame();
        field = Root()->Find("Name")->GetComponent<InputField>();
        ASSERT_NE(field, nullptr);
    }
    engine::GameObject* Root() { return E().Scenes().ActiveScene()->Find("Canvas"); }
    std::string Shown() { return Root()->Find("Name/Text")->GetComponent<engine::Text>()->text; }
    bool PlaceholderShown() { return Root()->Find("Name/Placeholder")->ActiveSelf(); }
    // Down and up each get a frame of their own, so the field sees a press and a later release.
    // The clock then moves on 500 ms, which keeps the times rising: the first tap is at 1000 and
    // 1050, the next at 1500 and 1550.
    void Tap(float x, float y) {
        E().Pointer().Inject({engine::PointerAction::Down, x, y, _ms});
        E().RunFrame();
        E().Pointer().Inject({engine::PointerAction::Up, x, y, _ms + 50});
        E().RunFrame();
        _ms += 500;
    }
    // Runs a script from memory and returns the driver's result: the tests expect 0 for success
    // and 2 for a refused command. Messages stay in err, which is emptied first so that a check
    // sees the latest run's alone.
    int Drive(const std::string& script) {
        err.str("");
        std::ostringstream out;
        engine::Automation driver(out, err);
        std::istringstream in(script);
        return driver.Run(in, "typing.oru");
    }
    InputField* field = nullptr;
    std::ostringstream err;
    int64_t _ms = 1000;
};

TEST_F(InputFieldTest, ATapGivesTheFocusAndTypedTextGoesToTheFocusedFieldOnly) {
    // Without a focused field the text is dropped; it is not kept for the field that gets the
    // focus later.
    engine::DeliverTypedText("x");
    EXPECT_EQ(field->GetText(), "") << "nothing has the focus yet";
    EXPECT_TRUE(PlaceholderShown());
    EXPECT_EQ(field->PlaceholderText(), "朋友");

    Tap(540, 960);
    ASSERT_TRUE(field->IsFocused());
    engine::DeliverTypedText("小明");
    EXPECT_EQ(field->GetText(), "小明");
    EXPECT_EQ(Shown(), "小明|") << "the caret follows the text";
    EXPECT_FALSE(PlaceholderShown());

    // The text field loses the focus when it ends: no more typing lands in it.
    std::vector<std::string> ended;
    field->AddEndEditListener([&](const std::string& text) { ended.push_back(text); });
    // The result tells whether a field took the key. Return is taken, calls the end listener once
    // with the final text and gives up the focus, so the Backspace below returns false.
    EXPECT_TRUE(engine::DeliverKeyToField(engine::keys::Return));
    EXPECT_EQ(ended, std::vector<std::string>{"小明"});
    EXPECT_EQ(InputField::Focused(), nullptr);
    EXPECT_EQ(Shown(), "小明");
    engine::DeliverTypedText("x");
    EXPECT_FALSE(engine::DeliverKeyToField(engine::keys::Backspace)) << "keys are the app's again";
    EXPECT_EQ(field->GetText(), "小明");
}

TEST_F(InputFieldTest, AFingerDownElsewhereEndsTheTypingAndKeepsTheText) {
    Tap(540, 960);
    engine::DeliverTypedText("小明");
    std::vector<std::string> ended;
    field->AddEndEditListener([&](const std::string& text) { ended.push_back(text); });
    Tap(540, 960);
    EXPECT_TRUE(field->IsFocused()) << "a tap on the field itself keeps it";
    // The field covers x 240 to 840 and y 900 to 1020, so this point lies outside it. The single
    // entry in ended also proves that the tap on the field itself did not end the typing.
    Tap(20, 20);
    EXPECT_EQ(InputField::Focused(), nullptr);
    EXPECT_EQ(ended, std::vector<std::string>{"小明"});
    EXPECT_EQ(field->GetText(), "小明");
    EXPECT_EQ(Shown(), "小明") << "no caret once the typing ended";
}

TEST_F(InputFieldTest, TheInputMethodsCompositionShowsAtTheCaretUntilCommitted) {
    field->Activate();
    engine::DeliverTypedText("A");
    engine::DeliverComposition("xiao");
    EXPECT_EQ(field->GetText(), "A") << "a composition is not text yet";
    EXPECT_EQ(Shown(), "Axiao|");

    // The input method edits its composition with Backspace itself.
    EXPECT_TRUE(engine::DeliverKeyToField(engine::keys::Backspace));
    // The key was taken, yet the committed "A" stays: while a composition is open, Backspace must
    // not reach the text before it.
    EXPECT_EQ(field->GetText(), "A");
    engine::DeliverComposition("xia");
    // Committing goes through the same call as plain typing and clears the open composition, so
    // "xia" is replaced by the character and not left beside it.
    engine::DeliverTypedText("小");
    EXPECT_EQ(field->GetText(), "A小");
    EXPECT_EQ(field->Composition(), "");
    EXPECT_EQ(Shown(), "A小|");

    // A composition abandoned with an empty one leaves the text as it was,
    // and one cut short by losing the focus is dropped.
    engine::DeliverComposition("ming");
    engine::DeliverComposition("");
    EXPECT_EQ(Shown(), "A小|");
    engine::DeliverComposition("ming");
    field->Deactivate();
    EXPECT_EQ(field->GetText(), "A小");
    EXPECT_EQ(Shown(), "A小");
}

TEST_F(InputFieldTest, EditingKeysWorkOnWholeCharacters) {
    field->Activate();
    engine::DeliverTypedText("小明a");
    struct Step {
        int key;
        std::string text;
        size_t caret;
    };
    // The steps build on each other, so their order matters. Carets are byte offsets in UTF-8:
    // "小明a" has 3 + 3 + 1 = 7 bytes, so the first Backspace leaves the caret at 6 and the second
    // at 3.
    const Step steps[] = {
        {engine::keys::Backspace, "小明", 6},  // one byte
        {engine::keys::Backspace, "小", 3},    // three bytes, not one
        {engine::keys::Left, "小", 0},
        {engine::keys::Backspace, "小", 0},  // nothing before the caret
        {engine::keys::Delete, "", 0},
        {engine::keys::Delete, "", 0},
    };
    for (const Step& step : steps) {
        // A key that changes nothing, such as Delete in an empty field, still counts as taken.
        EXPECT_TRUE(engine::DeliverKeyToField(step.key));
        EXPECT_EQ(field->GetText(), step.text) << "key " << step.key;
        EXPECT_EQ(field->CaretPosition(), step.caret) << "key " << step.key;
    }
    EXPECT_TRUE(PlaceholderShown()) << "an emptied field shows its placeholder again";

    engine::DeliverTypedText("王明");
    engine::DeliverKeyToField(engine::keys::Home);
    engine::DeliverTypedText("小");
    EXPECT_EQ(field->GetText(), "小王明");
    EXPECT_EQ(Shown(), "小|王明");
    // The caret stands after the inserted character; Right moves it past 王, which Backspace then
    // removes.
    engine::DeliverKeyToField(engine::keys::Right);
    engine::DeliverKeyToField(engine::keys::Backspace);
    EXPECT_EQ(field->GetText(), "小明");
}

TEST_F(InputFieldTest, TypedTextIsCleanedAndCutToTheLimitOnACharacterBoundary) {
    field->Activate();
    engine::DeliverTypedText("a\nb\t");
    EXPECT_EQ(field->GetText(), "ab") << "one line, no control characters";
    // The limit of 4 comes from the scene and counts characters, not bytes: "ab" leaves room for
    // two more, so the first two of the four are kept and the rest is cut.
    engine::DeliverTypedText("小明同学");
    EXPECT_EQ(field->GetText(), "ab小明") << "four characters at most";
    engine::DeliverTypedText("再");
    EXPECT_EQ(field->GetText(), "ab小明");
}

TEST_F(InputFieldTest, ADestroyedOrHiddenFieldGivesTheFocusUp) {
    field->Activate();
    // Hiding takes the focus at once, without a frame in between.
    Root()->Find("Name")->SetActive(false);
    EXPECT_EQ(InputField::Focused(), nullptr);
    Root()->Find("Name")->SetActive(true);
    field->Activate();
    engine::GameObject::Destroy(Root()->Find("Name"));
    // Destroying takes effect at the end of the frame. From here on the field pointer is dead, so
    // the checks use the static Focused.
    E().RunFrame();
    EXPECT_EQ(InputField::Focused(), nullptr);
    engine::DeliverTypedText("x");  // reaches nothing, and does not crash
}

TEST_F(InputFieldTest, TheDriverTypesAndPressesKeysInTheFocusedField) {
    EXPECT_EQ(Drive("type 小明\n"), 2) << "no field has the focus";
    EXPECT_NE(err.str().find("no text field has the focus"), std::string::npos) << err.str();

    // The middle space is a character of its own: the field holds three, two Backspaces leave 小,
    // and 红 follows it.
    EXPECT_EQ(Drive("tap Canvas/Name\ntype 小 明\nkey Backspace\nkey Backspace\ntype 红\n"), 0)
        << err.str();
    EXPECT_EQ(field->GetText(), "小红") << "spaces inside the text are typed too";
    EXPECT_EQ(Drive("compose hong\n"), 0);
    EXPECT_EQ(Shown(), "小红hong|");
    // A bare compose empties the composition left open by the previous script. The focus and the
    // composition outlive each driver, since every Drive call makes a new one.
    EXPECT_EQ(Drive("compose\ntype 花\nkey Enter\n"), 0) << err.str();
    EXPECT_EQ(field->GetText(), "小红花");
    EXPECT_EQ(InputField::Focused(), nullptr);

    // Escape is not among the keys the command accepts, and the message is about the key, although
    // no field has the focus either.
    EXPECT_EQ(Drive("key Escape\n"), 2);
    EXPECT_NE(err.str().find("key takes"), std::string::npos) << err.str();
}

}  // namespace
