/*
 * Opens the profile page in its two ways, from the main screen's guide or from the settings, edits
 * name, birthday and occupation, and checks what is stored on leaving. Values go in through
 * PrefsUtils before the page opens and are read back from there after it has closed. Only the
 * guide's way reports rows and has a finish callback, which the fixture gathers in `reports` and
 * `finished`. Tap runs no frame, so a test that leaves the page ends with Close, which runs one
 * and expects no page to remain.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/core/page.h"
#include "engine/audio.h"
#include "engine/input_field.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "storage/prefs.h"
#include "tallyx_rows.h"
#include "toolbox/edit_information_script.h"
#include "toolbox/settings_script.h"

namespace oru {
namespace {

using Page = EditInformationScript;
using Report = std::pair<int, int>;

// The shipped profile page over the packaged UI table.
class EditInformationTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
        engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
        ASSERT_TRUE(engine::AudioDevice::Instance().Open(engine::AudioMode::Silent));
        RegisterPageComponents();
        RegisterToolboxComponents();
        PageManager::ResetForTests();
        PageCallbacks::ResetForTests();
        PageManager::GetInstance();
        // The reporter is static and the lambda holds `this`, so TearDown has to clear it before
        // the fixture goes.
        Page::SetGuideReporter([this](int type, int value) { reports.emplace_back(type, value); });
    }
    void TearDown() override {
        Page::SetGuideReporter(nullptr);
        PageManager::ResetForTests();
        EngineTest::TearDown();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }
    // Opened as the main screen's guide opens it, or from the settings.
    Page* Open(bool fromMain) {
        PageParams params;
        if (fromMain) {
            params[Page::IS_FROM_MAIN] = true;
            // The callback itself is kept by PageCallbacks; the parameters carry what Put returns.
            // From the settings no callback is passed, so `finished` stays empty.
            params[Page::ON_FINISH_CALLBACK] =
                PageCallbacks::Put([this](int type) { finished.push_back(type); });
        } else {
            params[Page::IS_FROM_SETTINGS] = true;
        }
        auto* page =
            dynamic_cast<Page*>(PageManager::GetInstance().OpenPage(Page::PAGE_NAME, params));
        E().RunFrame();
        return page;
    }
    // Paths are relative to "Panel/". The click is handled at once, without a frame, so several
    // taps can follow each other on the same page.
    static void Tap(Page* page, const char* path) {
        engine::GameObject* object = page->gameObject().Find(std::string("Panel/") + path);
        ASSERT_NE(object, nullptr) << path;
        object->GetComponent<engine::Button>()->OnPointerClick({});
    }
    // Positions count from 1, as in the object names. The lookup is not checked, so the position
    // must exist.
    static engine::Toggle* Occupation(Page* page, int position) {
        return page->gameObject()
            .Find("Panel/Occupations/Occupation" + std::to_string(position))
            ->GetComponent<engine::Toggle>();
    }
    static std::string Background(Page* page, const char* container) {
        return page->gameObject()
            .Find(std::string("Panel/") + container)
            ->GetComponent<engine::Image>()
            ->sprite;
    }
    // Does not ask the page to close: save, cancel or finish() must have done so already. The page
    // pointer must not be used afterwards.
    void Close() {
        E().RunFrame();
        EXPECT_EQ(PageManager::GetInstance().PageCount(), 0u);
    }
    std::vector<Report> reports;
    std::vector<int> finished;
};

TEST_F(EditInformationTest, TheBirthdayButtonsGoRoundTheYearAndTheMonthWithItsOwnLength) {
    enum Button { MonthUp, MonthDown, DayUp, DayDown };
    // Indexed by Button, so the order here must match the enum.
    const char* paths[] = {"BirthContainer/Arrows/MonthUp", "BirthContainer/Arrows/MonthDown",
                           "BirthContainer/Arrows/DayUp", "BirthContainer/Arrows/DayDown"};
    struct Case {
        int month, day;
        Button press;
        int wantMonth, wantDay;
    };
    // A month step keeps the day unless the new month is too short: 3/31 back one month gives
    // 2/29, while 1/5 back gives 12/5. A day step wraps within its month and leaves the month
    // alone: 9/30 up gives 9/1, and 4/1 down gives 4/30.
    const Case cases[] = {
        {3, 31, MonthDown, 2, 29},  // February always has its leap day
        {1, 30, MonthUp, 2, 29},   {5, 31, MonthUp, 6, 30}, {12, 31, MonthUp, 1, 31},
        {1, 5, MonthDown, 12, 5},  {2, 29, DayUp, 2, 1},    {2, 1, DayDown, 2, 29},
        {4, 1, DayDown, 4, 30},    {7, 30, DayUp, 7, 31},   {9, 30, DayUp, 9, 1},
    };
    for (const Case& c : cases) {
        // The page takes its starting date from the store, so both values are set before it opens.
        PrefsUtils::SetBirthMonth(c.month);
        PrefsUtils::SetBirthDay(c.day);
        Page* page = Open(false);
        ASSERT_NE(page, nullptr);
        // The page opens with the name active and the arrows hidden; this tap brings up the arrows
        // used next.
        Tap(page, "BirthContainer");
        Tap(page, paths[c.press]);
        EXPECT_EQ(std::make_pair(page->MonthNum(), page->DayNum()),
                  std::make_pair(c.wantMonth, c.wantDay))
            << c.month << "/" << c.day << " button " << c.press;
        // The label is checked apart from the number, as the page could hold the right day and
        // still show the old one.
        EXPECT_EQ(page->gameObject()
                      .Find("Panel/BirthContainer/DayText")
                      ->GetComponent<engine::Text>()
                      ->text,
                  std::to_string(c.wantDay));
        Tap(page, "SaveButton");
        Close();
        EXPECT_EQ(PrefsUtils::GetBirthMonth(), c.wantMonth);
        EXPECT_EQ(PrefsUtils::GetBirthDay(), c.wantDay);
    }
}

TEST_F(EditInformationTest, OpensOnTheStoredValuesWithTheNameFieldActive) {
    PrefsUtils::SetUserName("小明");
    PrefsUtils::SetBirthMonth(4);
    PrefsUtils::SetBirthDay(31);  // from an older build: April has 30
    PrefsUtils::SetUserOccupation(3);
    Page* page = Open(false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->NameInput()->GetText(), "小明");
    // The stored 31 is cut to April's 30 on opening, before any button is pressed.
    EXPECT_EQ(std::make_pair(page->MonthNum(), page->DayNum()), std::make_pair(4, 30));
    // Exactly one of the four occupations may be on, the stored third.
    for (int position = 1; position <= 4; ++position) {
        EXPECT_EQ(Occupation(page, position)->IsOn(), position == 3) << position;
    }

    EXPECT_TRUE(page->IsNameActive());
    EXPECT_TRUE(page->NameInput()->IsFocused()) << "the keyboard is the name's";
    EXPECT_FALSE(page->gameObject().Find("Panel/BirthContainer/Arrows")->ActiveSelf());
    EXPECT_EQ(Background(page, "NameContainer"), "Drawable/EditInformation/bg_active");
    EXPECT_EQ(Background(page, "BirthContainer"), "Drawable/EditInformation/bg_disactive");

    // Moving to the birthday turns everything over: the name loses focus, the arrows appear and
    // the two backgrounds swap. The tap on the name further down must undo this.
    Tap(page, "BirthContainer");
    EXPECT_TRUE(page->IsBirthActive());
    EXPECT_FALSE(page->IsNameActive());
    EXPECT_FALSE(page->NameInput()->IsFocused());
    EXPECT_TRUE(page->gameObject().Find("Panel/BirthContainer/Arrows")->ActiveSelf());
    EXPECT_EQ(Background(page, "NameContainer"), "Drawable/EditInformation/bg_disactive");
    EXPECT_EQ(Background(page, "BirthContainer"), "Drawable/EditInformation/bg_active");
    // No field has the focus now, so the typed character goes nowhere and the name stays as
    // stored.
    engine::DeliverTypedText("红");
    EXPECT_EQ(page->NameInput()->GetText(), "小明") << "typing reaches only the active name";

    Tap(page, "NameContainer");
    EXPECT_TRUE(page->NameInput()->IsFocused());
    EXPECT_FALSE(page->gameObject().Find("Panel/BirthContainer/Arrows")->ActiveSelf());
    EXPECT_TRUE(reports.empty()) << "the settings' way in is not the guide";
}

TEST_F(EditInformationTest, SavingFromTheGuideStoresWhatWasTypedAndReportsSuccess) {
    Page* page = Open(true);
    ASSERT_NE(page, nullptr);
    // The field starts empty, as the store was reset. Backspace takes away the whole character
    // "小", not one of its bytes, so the next text makes "王红".
    engine::DeliverTypedText("王小");
    engine::DeliverKeyToField(engine::keys::Backspace);
    engine::DeliverTypedText("红");
    Occupation(page, 2)->OnPointerClick({});
    Tap(page, "BirthContainer");
    // From the fresh store's 1/1, the month goes to 2 and the day steps down from 1 to February's
    // last, 29.
    Tap(page, "BirthContainer/Arrows/MonthUp");
    Tap(page, "BirthContainer/Arrows/DayDown");
    EXPECT_TRUE(finished.empty()) << "the opener hears when the page is gone";
    Tap(page, "SaveButton");
    Close();
    EXPECT_EQ(PrefsUtils::GetUserName(), "王红");
    EXPECT_EQ(PrefsUtils::GetBirthMonth(), 2);
    EXPECT_EQ(PrefsUtils::GetBirthDay(), 29);
    EXPECT_EQ(PrefsUtils::GetUserOccupation(), 2);
    // The first row is the same whether the guide is saved or cancelled. The second tells them
    // apart: 2 here, 3 in the cancel test.
    EXPECT_EQ(reports, (std::vector<Report>{{1, 1}, {1, 2}}));
    EXPECT_EQ(finished, std::vector<int>{Page::TypeSaveInfo});
}

// Without a reporter of its own the guide's rows reach the shell's
// analytics class as rows of "vela_guide_flow".
TEST_F(EditInformationTest, GuideRowsReachTheAnalyticsClassWithoutAReporter) {
    // Removes the reporter set in SetUp, which would otherwise take the rows.
    Page::SetGuideReporter(nullptr);
    TallyxRows analytics;
    // In place before the page opens, so that no row of the visit is missed.
    analytics.Install();
    Page* page = Open(true);
    ASSERT_NE(page, nullptr);
    Tap(page, "SaveButton");
    Close();
    EXPECT_EQ(analytics.Malformed(), 0);
    // These are the rows {1, 1} and {1, 2} of the test above, now written as text: type 1 with
    // value 2 becomes "guide_type=1&value=2".
    EXPECT_EQ(analytics.Rows(),
              (std::vector<TallyxRow>{{"vela_guide_flow", "guide_type=1&value=1", true},
                                      {"vela_guide_flow", "guide_type=1&value=2", true}}));
}

TEST_F(EditInformationTest, SavingWithoutANameOrOccupationStoresThePlaceholderAndTheFirst) {
    // Blanks alone count as no name, just like an empty field.
    const char* names[] = {"", "   "};
    for (const char* typed : names) {
        // Stored as 2 in each round, so the 1 found after saving must come from the save itself.
        PrefsUtils::SetUserOccupation(2);
        Page* page = Open(false);
        ASSERT_NE(page, nullptr);
        page->NameInput()->SetText(typed);
        // Turns off the stored choice, so the page is saved with no occupation selected.
        Occupation(page, 2)->SetIsOn(false);
        Tap(page, "SaveButton");
        Close();
        EXPECT_EQ(PrefsUtils::GetUserName(), "朋友") << "typed '" << typed << "'";
        EXPECT_EQ(PrefsUtils::GetUserOccupation(), 1);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(EditInformationTest, CancelStoresTheDefaultsOnlyOnTheGuidesWay) {
    // Each value differs from its default, 8/15 against 1/1 and occupation 4 against 1, so a
    // default that gets stored cannot go unnoticed.
    auto storeSome = [] {
        PrefsUtils::SetUserName("小明");
        PrefsUtils::SetBirthMonth(8);
        PrefsUtils::SetBirthDay(15);
        PrefsUtils::SetUserOccupation(4);
    };
    storeSome();
    Page* page = Open(false);
    ASSERT_NE(page, nullptr);
    engine::DeliverTypedText("红");
    Tap(page, "CancelButton");
    Close();
    EXPECT_EQ(PrefsUtils::GetUserName(), "小明") << "from the settings nothing is stored";
    EXPECT_EQ(PrefsUtils::GetBirthMonth(), 8);
    EXPECT_TRUE(reports.empty());

    // The first cancel stored nothing, so this visit starts from the same values. Only the way in
    // differs, and now the defaults replace them.
    page = Open(true);
    ASSERT_NE(page, nullptr);
    engine::DeliverTypedText("红");
    Tap(page, "CancelButton");
    Close();
    EXPECT_EQ(PrefsUtils::GetUserName(), "朋友");
    EXPECT_EQ(PrefsUtils::GetBirthMonth(), 1);
    EXPECT_EQ(PrefsUtils::GetBirthDay(), 1);
    EXPECT_EQ(PrefsUtils::GetUserOccupation(), 1);
    EXPECT_EQ(reports, (std::vector<Report>{{1, 1}, {1, 3}}));
    EXPECT_EQ(finished, std::vector<int>{Page::TypeSaveDefault});
}

// finish() skips both buttons, yet the opener must hear the same result as after a cancel.
TEST_F(EditInformationTest, APageClosedAnotherWayStillTellsTheOpenerOnce) {
    Page* page = Open(true);
    ASSERT_NE(page, nullptr);
    page->finish();
    Close();
    EXPECT_EQ(finished, std::vector<int>{Page::TypeSaveDefault});
    // One more frame would bring out a late second call.
    E().RunFrame();
    EXPECT_EQ(finished.size(), 1u);
}

}  // namespace
}  // namespace oru
