/*
 * Opens the upgrade dialog as a page against loopback services and checks what a claim pays, how
 * the cycle goes on afterwards and how the card is laid out. A test first stores the fill count,
 * level or coins, then opens the page, presses buttons through their click handlers and waits with
 * Until for the outcome. Two counters carry most of that: StartTime raises `starts` when the
 * freeze begins, EndTime raises `endings` when the cycle closes without one. Claims that should
 * succeed need LogIn first, because the server refuses them otherwise.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/core/event_manager.h"
#include "app/core/page.h"
#include "app/core/toast.h"
#include "app_server_fixture.h"
#include "business/network/network_imp.h"
#include "engine/fonts.h"
#include "engine/graphics.h"
#include "engine/scene.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "loopback_server.h"
#include "memory/memory_model.h"
#include "numerical/business_singleton.h"
#include "numerical/cooling_time_ad_dialog.h"
#include "numerical/frozen_manager.h"
#include "numerical/gift_panel_controller.h"
#include "numerical/gift_script.h"
#include "numerical/upgrade_ad_dialog.h"
#include "platform/desktop_shell.h"
#include "platform/reward_ad_sdk.h"
#include "storage/core_db.h"
#include "storage/sqlite_db.h"

namespace oru {
namespace {

// The upgrade dialog as a page, against the services on loopback.
class UpgradeDialogTest : public AppServerTest {
  protected:
    void SetUp() override {
        AppServerTest::SetUp();
        RegisterDesktopShell();
        RegisterPageComponents();
        RegisterFrozenComponents();
        RegisterAdDialogComponents();
        RegisterGiftComponents();
        UIDefines::LoadData();
        // The reset drops the pages of an earlier test; asking for the instance right away creates
        // the new manager before the first page is opened.
        PageManager::ResetForTests();
        PageManager::GetInstance();
        RewardAdSdk::SetModeForTests(std::nullopt);
        // Switches the double button on; the test of the cloud switch writes 0 over it. The
        // temporary stream closes at the end of the statement, so the file is complete before a
        // dialog reads it.
        std::ofstream(dir / "nimbo.json") << R"({"vela_ad_status": {"double_coin": 1}})";
        // A callback is known by its owner and name, which lets TearDown unregister it with a
        // second one made from the same pair.
        auto events = EventCallBack::Make(this, "cycle", [this](const EventParams*) { ++starts; });
        EventManager::Instance().RegisterEvent(EventID::StartTime, events);
        auto ends = EventCallBack::Make(this, "end", [this](const EventParams*) { ++endings; });
        EventManager::Instance().RegisterEvent(EventID::EndTime, ends);
        // Both values lie 10 above a whole fill of 600, so the dialog starts from values that
        // still need aligning.
        PrefsUtils::SetExperienceValue(1210);
        PrefsUtils::SetMemoryValue(610);
        PrefsUtils::SetIsUpgrading(true);
    }
    void TearDown() override {
        // The registered handlers capture this fixture and must be gone before it is. The null
        // handler is enough here, as owner and name find the entry.
        EventManager::Instance().UnregisterEvent(EventID::StartTime,
                                                 EventCallBack::Make(this, "cycle", nullptr));
        EventManager::Instance().UnregisterEvent(EventID::EndTime,
                                                 EventCallBack::Make(this, "end", nullptr));
        // The mode and the request timeout outlive a fixture, and single tests change them, so
        // they are put back here.
        RewardAdSdk::SetModeForTests(std::nullopt);
        NetworkImp::SetRequestTimeout(0);
        AppServerTest::TearDown();
    }
    // The frame lets the page start before a test touches it. The result is null when no page was
    // opened or it is of another type.
    UpgradeAdDialog* Open() {
        auto* page = PageManager::GetInstance().OpenPage(UpgradeAdDialog::UiName);
        E().AdvanceFrames(1);
        return dynamic_cast<UpgradeAdDialog*>(page);
    }
    // Calls the button's handler directly, so the tap works while the card is still sliding in.
    // The path must exist and carry a Button, since neither is checked.
    static void Tap(UpgradeAdDialog& dialog, const char* path) {
        dialog.gameObject().Find(path)->GetComponent<engine::Button>()->OnPointerClick({});
    }
    // Looks through the whole scene for a toast with exactly this text; toasts that have no text
    // object yet are passed over.
    static bool ToastShows(const std::string& text) {
        bool found = false;
        engine::ForEachObject([&](engine::GameObject& o) {
            if (auto* toast = o.GetComponent<ToastScript>()) {
                found = found || (toast->ContentText() && toast->ContentText()->text == text);
            }
        });
        return found;
    }
    // Counts all open pages, not just the dialog, so a further page left open also reads as not
    // closed.
    bool Closed() { return PageManager::GetInstance().PageCount() == 0; }
    static engine::GameObject* Card(UpgradeAdDialog& dialog) {
        return dialog.gameObject().Find(UpgradeAdDialog::CardPath);
    }
    // Every drawn part lies on the card; labels do not overlap and their
    // text fits their rectangles.
    static void ExpectOnCardAndApart(UpgradeAdDialog& dialog, const engine::ScreenRect& card) {
        // Half a pixel of tolerance, so that rounding in the layout does not count as sticking out
        // or overlapping.
        constexpr float slack = 0.5f;
        std::vector<std::pair<engine::GameObject*, engine::ScreenRect>> labels;
        for (engine::GameObject* part : CardParts(dialog)) {
            const auto rect = engine::ScreenRectOf(*part).value();
            EXPECT_GE(rect.x, card.x - slack) << part->Path();
            EXPECT_GE(rect.y, card.y - slack) << part->Path();
            EXPECT_LE(rect.x + rect.w, card.x + card.w + slack) << part->Path();
            EXPECT_LE(rect.y + rect.h, card.y + card.h + slack) << part->Path();
            auto* text = part->GetComponent<engine::Text>();
            // Pictures and empty labels have been checked against the card by now; the text and
            // overlap checks do not apply to them.
            if (text == nullptr || text->text.empty()) {
                continue;
            }
            // Size() is in the part's own units, like the font size, whereas `rect` is in screen
            // pixels. The text has to be compared with the former, or the result would change with
            // the screen's scale.
            const auto own = part->GetComponent<engine::RectTransform>()->Size();
            auto& fonts = engine::Fonts::Instance();
            const float width = fonts.MeasureWidth(text->text, text->style.fontSize);
            const float lineHeight = fonts.LineHeight(text->style.fontSize);
            // A wrapping label may spread its width over as many whole lines as its height holds.
            // With a height of 50 and a line height of 20 that is 2 lines, so the text may be up
            // to twice as wide as the label.
            const float lines = text->style.wrap ? std::floor(own.y / lineHeight) : 1;
            EXPECT_LE(width, own.x * lines) << part->Path() << " cuts \"" << text->text << '"';
            EXPECT_LE(lineHeight, own.y) << part->Path();
            labels.emplace_back(part, rect);
        }
        // Starting j at i + 1 compares each pair once and no label with itself.
        for (size_t i = 0; i < labels.size(); ++i) {
            for (size_t j = i + 1; j < labels.size(); ++j) {
                const auto& a = labels[i].second;
                const auto& b = labels[j].second;
                // Two rectangles are apart as soon as one lies wholly beside, above or below the
                // other, so one true term is enough.
                const bool apart = a.x + a.w <= b.x + slack || b.x + b.w <= a.x + slack ||
                                   a.y + a.h <= b.y + slack || b.y + b.h <= a.y + slack;
                EXPECT_TRUE(apart)
                    << labels[i].first->Path() << " overlaps " << labels[j].first->Path();
            }
        }
    }
    // The drawn parts of the dialog's card, but the card's own picture.
    static std::vector<engine::GameObject*> CardParts(UpgradeAdDialog& dialog) {
        std::vector<engine::GameObject*> parts;
        // The walk starts at the card, but only children are added to the result, which keeps the
        // card's own picture out.
        std::vector<engine::GameObject*> pending{Card(dialog)};
        while (!pending.empty()) {
            engine::GameObject* object = pending.back();
            pending.pop_back();
            for (size_t i = 0; i < object->ChildCount(); ++i) {
                engine::GameObject* child = object->Child(i);
                // Skipping an inactive child skips everything below it as well, so a closed tip
                // panel is left out until it is opened.
                if (!child->ActiveInHierarchy()) {
                    continue;
                }
                // A child with neither picture nor text is no part itself, but it is still pushed
                // below so that its children are found.
                if (child->GetComponent<engine::Image>() || child->GetComponent<engine::Text>()) {
                    parts.push_back(child);
                }
                pending.push_back(child);
            }
        }
        return parts;
    }

    // StartTime events seen: the freeze has begun.
    int starts = 0;
    // EndTime events seen: the cycle closed without a freeze.
    int endings = 0;
};

TEST_F(UpgradeDialogTest, ExperienceIsAlignedToWholeFills) {
    struct Case {
        int experience;
        int memory;
        int alignedExperience;
        int alignedMemory;
    };
    // Experience falls to the last whole fill: 1210 holds two fills of 600, giving 1200, and 599
    // holds none, giving 0. Memory moves differently: 610 falls to 600, but 599 rises to 600.
    for (const Case& c : {Case{1210, 610, 1200, 600}, Case{1200, 600, 1200, 600},
                          Case{599, 599, 0, 600}, Case{0, 0, 0, 0}}) {
        PrefsUtils::SetExperienceValue(c.experience);
        PrefsUtils::SetMemoryValue(c.memory);
        UpgradeAdDialog::fitExp();
        EXPECT_EQ(PrefsUtils::GetExperienceValue(), c.alignedExperience) << c.experience;
        EXPECT_EQ(PrefsUtils::GetMemoryValue(), c.alignedMemory) << c.experience;
    }
}

TEST_F(UpgradeDialogTest, CollectingALaterFillPaysAndStartsTheFreeze) {
    LogIn();
    // The second fill, as the first one ends the cycle without a freeze.
    PrefsUtils::SetMemoryFullTimes(2);
    auto* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Tap(*dialog, "GiftPanel/Panel/Card/DirectReceive");
    Tap(*dialog,
        "GiftPanel/Panel/Card/DirectReceive");  // a second tap while the claim is in flight
    ASSERT_TRUE(Until([&] { return starts == 1; }));
    // One claim pays 10, so a second claim sent by the double tap would show here as 20.
    EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 10);
    EXPECT_TRUE(ToastShows("领取成功，可在衣橱中查看金币"));
    EXPECT_EQ(endings, 0);
    // Half a second beyond the delay, so the closing does not depend on the exact frame.
    E().Advance(5.5);
    EXPECT_TRUE(Closed()) << "the dialog closes five seconds later";
}

// The dialog stays open five seconds after a successful claim: taps on
// either button in that time must not claim the fill's coins again.
TEST_F(UpgradeDialogTest, NoClaimIsSentOnceOneHasSucceeded) {
    LogIn();
    PrefsUtils::SetMemoryFullTimes(2);
    // The doubling video fails to load, a frame after the claim is paid.
    RewardAdSdk::SetModeForTests(RewardAdSdk::Mode::FailLoad);
    int fill = 2;
    for (const char* paid :
         {"GiftPanel/Panel/Card/DirectReceive", "GiftPanel/Panel/Card/WatchAdReceive"}) {
        SCOPED_TRACE(paid);
        // The fill counter goes up after use: the first round stores 1210, the second 1810, which
        // align to 1200 and 1800.
        PrefsUtils::SetExperienceValue(600 * fill++ + 10);  // a new fill each time
        PrefsUtils::SetCurrentCoins(0);
        PrefsUtils::SetIsUpgrading(true);
        // Back to 0, so the wait below sees this round's event and not the one before.
        starts = 0;
        auto* dialog = Open();
        ASSERT_NE(dialog, nullptr);
        Tap(*dialog, paid);
        ASSERT_TRUE(Until([&] { return starts == 1; }));
        ASSERT_EQ(PrefsUtils::GetCurrentCoins(), 10);
        ASSERT_FALSE(Closed());
        for (const char* again :
             {"GiftPanel/Panel/Card/DirectReceive", "GiftPanel/Panel/Card/WatchAdReceive"}) {
            Tap(*dialog, again);
            // Checked right after the tap, while a claim sent by it would still be in flight.
            EXPECT_FALSE(dialog->IsClaiming()) << again << " sent a second claim";
        }
        E().Advance(5.5);
        // Waiting until nothing is busy gives a stray claim the time to be answered before the
        // coins and events are counted.
        ASSERT_TRUE(Until([&] { return Closed() && !E().IsBusy(); }));
        EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 10);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(endings, 0);
        // This is the toast of a failed claim, so it would give away a second claim that the
        // server had turned down.
        EXPECT_FALSE(ToastShows("网络错误"));
    }
}

// The chip of a fill is shown only when it was stored. A full disk while
// the dialog opens is the case in point: the chip table refuses the write
// as SQLite does when the disk is full.
TEST_F(UpgradeDialogTest, AChipThatWasNotStoredIsNotShown) {
    // Both database singletons are let go here and again at the end, so neither this test nor the
    // next goes on with a connection opened for another.
    CoreDB::ResetForTests();
    SQLiteDB::Instance()->Dispose();
    PrefsUtils::SetMemoryFullTimes(2);  // a fill that earns a chip
    struct Case {
        const char* name;
        bool diskFull;
    };
    // Filled by the first case and compared in the second, so "stored" has to run before "disk
    // full".
    std::optional<size_t> rewardsWithChip;
    for (const Case& c : {Case{"stored", false}, Case{"disk full", true}}) {
        SCOPED_TRACE(c.name);
        if (c.diskFull) {
            // A SQLite trigger answers to one kind of statement, so inserting and updating need
            // one each. RAISE(FAIL) makes the write fail with the given message.
            for (const char* event : {"INSERT", "UPDATE"}) {
                ASSERT_GE(CoreDB::get().Execute(std::string("CREATE TRIGGER chip_disk_full_") +
                                                event + " BEFORE " + event +
                                                " ON Chip BEGIN SELECT RAISE(FAIL, 'database or "
                                                "disk is full'); END"),
                          0);
            }
        }
        // Counted anew in each case, because the first one leaves its chip in the table.
        const size_t chipsBefore = MemoryModel::GetAllChips().size();
        auto* dialog = Open();
        ASSERT_NE(dialog, nullptr);
        auto* panel = dialog->gameObject().GetComponentInChildren<GiftPanelController>(true);
        ASSERT_NE(panel, nullptr);
        E().Advance(2);  // every reward offered has appeared
        const bool shown =
            dialog->gameObject().Find("GiftPanel/Panel/Card/Items/MemoryChip")->ActiveSelf();
        EXPECT_EQ(MemoryModel::GetAllChips().size(), chipsBefore + (c.diskFull ? 0 : 1));
        EXPECT_EQ(shown, !c.diskFull);
        if (!c.diskFull) {
            rewardsWithChip = panel->Items().size();
        } else {
            ASSERT_TRUE(rewardsWithChip);
            // It is not enough to hide the chip's object: its item must leave the panel's list
            // too, or the row would keep a place for it.
            EXPECT_EQ(panel->Items().size(), *rewardsWithChip - 1)
                << "the chip's item stays in the reward panel";
        }
        // Ends the dialog without a claim; the frames after it let the page go before the next
        // case opens one.
        dialog->finish();
        E().AdvanceFrames(2);
        ASSERT_TRUE(Closed());
    }
    CoreDB::ResetForTests();
    SQLiteDB::Instance()->Dispose();
}

// The dialog reads as one card: title, rewards, tip and buttons all lie on
// it, the card lies on the screen, no two labels overlap, every label's
// text fits its rectangle, and the rewards offered sit centred in their row
// whichever of them this fill brings.
TEST_F(UpgradeDialogTest, EveryPartLiesOnTheCardAtEveryScreen) {
    struct Screen {
        int width;
        int height;
    };
    struct Rewards {
        const char* name;
        int fills;
        int level;
        size_t items;
    };
    // Each row sets the stored fill count and level that bring about the named rewards, and the
    // number of items expected from them. Coins are part of every row.
    const Rewards rewards[] = {
        {"chip, Pim and coins", 8, 3, 3},
        {"chip and coins", 2, 1, 2},
        {"Pim and coins", 4, 2, 2},
        {"coins alone", 3, 1, 1},
    };
    // A 9:16 and a 9:20 screen, so the layout is checked on a shorter and a longer shape.
    for (const Screen screen : {Screen{540, 960}, Screen{720, 1600}}) {
        E().SetScreenSize(screen.width, screen.height);
        for (const Rewards& r : rewards) {
            SCOPED_TRACE(std::to_string(screen.width) + "x" + std::to_string(screen.height) + ", " +
                         r.name);
            // Fill count and level are stored before the page opens, since the rewards are put
            // together for the fill found then.
            PrefsUtils::SetMemoryFullTimes(r.fills);
            PrefsUtils::SetLevel(r.level);
            auto* dialog = Open();
            ASSERT_NE(dialog, nullptr);
            E().Advance(2.5);  // the card has slid in and every reward has appeared
            auto* panel = dialog->gameObject().GetComponentInChildren<GiftPanelController>(true);
            ASSERT_EQ(panel->Items().size(), r.items);

            // Taken once the card has come to rest; during the slide the rectangle would still be
            // on its way.
            const auto card = engine::ScreenRectOf(*Card(*dialog)).value();
            EXPECT_GE(card.x, 0);
            EXPECT_GE(card.y, 0);
            EXPECT_LE(card.x + card.w, static_cast<float>(screen.width));
            EXPECT_LE(card.y + card.h, static_cast<float>(screen.height));
            ExpectOnCardAndApart(*dialog, card);
            // The tip button comes with the chip, so this part is passed over for fills that bring
            // none.
            if (engine::GameObject* help =
                    Card(*dialog)->Find("Items/MemoryChip/Content/MemoryTipButton");
                help && help->ActiveInHierarchy()) {
                SCOPED_TRACE("the memory tip shown");
                Tap(*dialog, "GiftPanel/Panel/Card/Items/MemoryChip/Content/MemoryTipButton");
                ASSERT_TRUE(Card(*dialog)->Find("MemoryTipPanel")->ActiveInHierarchy());
                // Checked a second time because CardParts leaves out inactive objects, so the open
                // panel was not among the parts before.
                ExpectOnCardAndApart(*dialog, card);
            }
            // The two bounds start at the opposite edges of the card, so the first item replaces
            // both. Items reaching from 120 to 420 have their middle at 270, which fits a card
            // from 20 to 520.
            float left = card.x + card.w;
            float right = card.x;
            for (const auto& item : panel->Items()) {
                const auto rect = engine::ScreenRectOf(item->gameObject()).value();
                left = std::min(left, rect.x);
                right = std::max(right, rect.x + rect.w);
            }
            EXPECT_NEAR((left + right) / 2, card.x + card.w / 2, 1)
                << "the rewards sit to one side";

            // The next row needs a dialog of its own, as the rewards of this one are already laid
            // out.
            dialog->finish();
            E().AdvanceFrames(2);
            ASSERT_TRUE(Closed());
        }
    }
}

// The coins paid show on the card as soon as the claim's answer says how
// many; once the card flies away nothing of the dialog stays drawn over the
// scene, labels included.
TEST_F(UpgradeDialogTest, TheCoinsPaidShowThenTheWholeCardFades) {
    LogIn();
    PrefsUtils::SetMemoryFullTimes(8);
    PrefsUtils::SetLevel(3);
    auto* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    E().Advance(2.5);
    // The label exists from the start and is merely inactive, so it can be asked for before there
    // is an amount.
    ASSERT_NE(dialog->CoinAmount(), nullptr);
    EXPECT_FALSE(dialog->CoinAmount()->gameObject().ActiveInHierarchy())
        << "no amount before the server has paid one";
    Tap(*dialog, "GiftPanel/Panel/Card/DirectReceive");
    ASSERT_TRUE(Until([&] { return starts == 1; }));
    EXPECT_TRUE(dialog->CoinAmount()->gameObject().ActiveInHierarchy());
    EXPECT_EQ(dialog->CoinAmount()->text, "+10");

    // The opacity with which an object is drawn: the draw item's alpha times the graphic's own
    // colour alpha. An object missing from the draw list gives 0, so hidden and faded count alike.
    const auto drawnAlpha = [&](const engine::GameObject& object) {
        float alpha = 0;
        for (const engine::DrawItem& item : engine::CollectDrawOrder()) {
            auto* graphic = dynamic_cast<engine::Graphic*>(item.component);
            if (graphic && &item.component->gameObject() == &object) {
                alpha = item.alpha * graphic->color.a;
            }
        }
        return alpha;
    };
    engine::GameObject* title = Card(*dialog)->Find("Title");
    ASSERT_NE(title, nullptr);
    EXPECT_FLOAT_EQ(drawnAlpha(*title), 1);
    // Stops 0.2 seconds before the amount's time is up, when the label must still be almost
    // opaque.
    E().Advance(UpgradeAdDialog::AmountShowSeconds - 0.2);
    EXPECT_GT(drawnAlpha(dialog->CoinAmount()->gameObject()), 0.9f) << "the amount is still read";
    // The first 0.2 seconds use up the rest of that time, the other 0.9 cover the card's flight.
    E().Advance(0.2 + 0.9);  // the card has flown away
    // The page is still open, so its parts exist and are found below; what has to be gone is their
    // drawing.
    ASSERT_FALSE(Closed());
    for (engine::GameObject* part : CardParts(*dialog)) {
        EXPECT_FLOAT_EQ(drawnAlpha(*part), 0) << part->Path() << " stays drawn over the scene";
    }
}

// With the video the amount grows by the video's coins once it is watched.
TEST_F(UpgradeDialogTest, AWatchedVideoAddsItsCoinsToTheAmountShown) {
    LogIn();
    PrefsUtils::SetMemoryFullTimes(3);
    auto* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    Tap(*dialog, "GiftPanel/Panel/Card/WatchAdReceive");
    // The claim for the fill comes first and pays its 10 coins before the video is shown.
    ASSERT_TRUE(Until([&] { return starts == 1; }));
    EXPECT_EQ(dialog->CoinAmount()->text, "+10");
    ASSERT_TRUE(Until([] { return !engine::FindObjectsOfType<RewardVideoPage>().empty(); }));
    ASSERT_TRUE(Until([&] { return !E().IsBusy(); })) << "the view's start is answered";
    // Half a second more than the video lasts, so that it surely completes.
    E().Advance(RewardAdSdk::VIDEO_SECONDS + 0.5);
    // 10 coins for the fill and 10 for the video.
    ASSERT_TRUE(Until([] { return PrefsUtils::GetCurrentCoins() == 20; }))
        << "the video's coins were not paid";
    EXPECT_EQ(dialog->CoinAmount()->text, "+20");
}

TEST_F(UpgradeDialogTest, TheFirstFillClosesWithoutAFreeze) {
    LogIn();
    // The first fill is the exception: the claim ends in EndTime, and no StartTime may come with
    // it.
    PrefsUtils::SetMemoryFullTimes(1);
    auto* dialog = Open();
    Tap(*dialog, "GiftPanel/Panel/Card/DirectReceive");
    ASSERT_TRUE(Until([&] { return endings == 1; }));
    EXPECT_EQ(starts, 0);
    EXPECT_FALSE(PrefsUtils::IsUpgrading());
}

TEST_F(UpgradeDialogTest, AFailedClaimToastsAndClosesTheCycle) {
    // No login: the app server refuses the claim.
    auto* dialog = Open();
    Tap(*dialog, "GiftPanel/Panel/Card/DirectReceive");
    ASSERT_TRUE(Until([&] { return endings == 1; }));
    EXPECT_TRUE(ToastShows("网络错误"));
    EXPECT_FALSE(PrefsUtils::IsUpgrading());
    EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 0);
    // After a failure the dialog closes within two frames; the five seconds apply to a claim that
    // was paid.
    E().AdvanceFrames(2);
    EXPECT_TRUE(Closed());
}

TEST_F(UpgradeDialogTest, AFailedDoublingVideoToastsAndCloses) {
    LogIn();
    PrefsUtils::SetMemoryFullTimes(2);
    RewardAdSdk::SetModeForTests(RewardAdSdk::Mode::FailLoad);
    auto* dialog = Open();
    Tap(*dialog, "GiftPanel/Panel/Card/WatchAdReceive");
    ASSERT_TRUE(Until([&] { return ToastShows("激励视频观看异常"); }));
    EXPECT_EQ(starts, 1) << "the coins of the fill were paid and the freeze began";
    // The failed video takes nothing back: the fill's 10 coins stay, just the doubling is missing.
    EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 10);
    // The failed video also cuts the wait short, so the dialog is gone after two frames and not
    // after five seconds.
    E().AdvanceFrames(2);
    EXPECT_TRUE(Closed());
}

// A login that failed leaves the app logged out, but not for the rest of
// the run: a claim made meanwhile fails through the reset path, and the
// login is tried again when the app's focus returns, never while one is
// still in flight.
TEST_F(UpgradeDialogTest, ALoginThatFailedIsTriedAgainWhenFocusReturns) {
    // A copy of the working settings, needed to bring the account host back once the first login
    // has failed.
    const DeploymentSettings reachable = Deployment::Get();
    // Short enough that the login against the stalled host is soon given up.
    NetworkImp::SetRequestTimeout(0.3);
    BusinessSingleton& business = BusinessSingleton::GetInstance();
    {
        StalledServer stalled;
        DeploymentSettings settings = reachable;
        settings.account_host = stalled.Url("");
        Deployment::Set(settings);
        E().AdvanceFrames(1);  // the service starts and logs in
        ASSERT_TRUE(BusinessLoginHelper::Get().InFlight());
        // Focus goes and comes back during the login, the moment at which a second one could be
        // started by mistake.
        E().SetFocus(false);
        E().SetFocus(true);
        ASSERT_TRUE(Until([] { return !BusinessLoginHelper::Get().InFlight(); }));
        EXPECT_EQ(stalled.Requests(), 1) << "a second login started while one was in flight";
        // Not being in flight says just that the attempt is over; this makes sure it ended without
        // a login.
        EXPECT_FALSE(business.LoggedIn());

        // A later fill, which would start the freeze if it were paid, so an EndTime here can only
        // come from the failure.
        PrefsUtils::SetMemoryFullTimes(3);
        auto* dialog = Open();
        ASSERT_NE(dialog, nullptr);
        Tap(*dialog, "GiftPanel/Panel/Card/DirectReceive");
        ASSERT_TRUE(Until([&] { return endings == 1; }));
        EXPECT_TRUE(ToastShows("网络错误"));
        EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 0);
        E().AdvanceFrames(2);
        EXPECT_TRUE(Closed());
        engine::WebClient::ResetForTests();  // before the host stops
    }
    // With the host reachable again, the return of focus alone has to bring about the new login.
    Deployment::Set(reachable);
    E().SetFocus(false);
    E().SetFocus(true);
    ASSERT_TRUE(Until([&] { return business.LoggedIn(); }));
    EXPECT_FALSE(UserInfoManager::getAccessToken().empty());
    // A third return of focus, now with a login in place, must leave the helper idle. It is
    // checked at once, before a login started by mistake could have finished.
    E().SetFocus(false);
    E().SetFocus(true);
    EXPECT_FALSE(BusinessLoginHelper::Get().InFlight()) << "logged in: no further login";
}

TEST_F(UpgradeDialogTest, TheDoubleButtonFollowsItsCloudSwitch) {
    // Replaces the file from SetUp before the page opens, so the dialog finds the switch off.
    std::ofstream(dir / "nimbo.json") << R"({"vela_ad_status": {"double_coin": 0}})";
    auto* dialog = Open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->gameObject().Find("GiftPanel/Panel/Card/WatchAdReceive")->ActiveSelf());
    // The card ends below the one button left, with the margin it keeps
    // under two.
    E().Advance(2.5);
    // Measured after the slide, when the card has its final place and height.
    const auto card = engine::ScreenRectOf(*Card(*dialog)).value();
    ExpectOnCardAndApart(*dialog, card);
    const auto button = engine::ScreenRectOf(*Card(*dialog)->Find("DirectReceive")).value();
    // y grows downwards, so this is the space from the button's lower edge to the card's lower
    // edge.
    const float margin = card.y + card.h - (button.y + button.h);
    EXPECT_GT(margin, 0);
    // The 100 is in layout units and is scaled to pixels, because both rectangles are in screen
    // pixels.
    EXPECT_LT(margin, 100 * engine::ScreenScale()) << "an empty band closes the card";
}

}  // namespace
}  // namespace oru
