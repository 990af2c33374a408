/*
 * Checks the album's list from a single card up to the whole scene. Cards built in memory are put
 * into the item prefab to check the count, the complete mark and the puzzle, in which each
 * collected position turns on one mask over the cover. One test draws the puzzle and compares
 * frames pixel by pixel. The page tests store chips first, then open the list and check its order,
 * layout, taps, tips and reports. The scene tests load the album with different parameters to see
 * which page comes up and what music plays.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "album_fixture.h"
#include "engine/graphics.h"
#include "engine/log.h"
#include "memory/album/memory_item.h"
#include "memory/album/memory_tips_dialog.h"
#include "memory/album/tangram.h"
#include "storage/prefs.h"

namespace {

using oru::Chip;
using oru::Memory;
using oru::MemoryChip;
using oru::MemoryItemScript;

// Which of a puzzle's pieces show.
std::vector<bool> Shown(const oru::Tangram& tangram) {
    // Entry i stands for chip position i. The result is as long as the puzzle has pieces, so
    // comparing it with an expected list checks their number too.
    std::vector<bool> shown;
    for (size_t i = 0; i < tangram.PieceCount(); ++i) {
        shown.push_back(tangram.Mask(i)->ActiveSelf());
    }
    return shown;
}

// gtest's ASSERT macros need a function that returns nothing, so a missing child is recorded with
// EXPECT and then answered with false instead of being dereferenced.
bool Active(const MemoryItemScript& item, const char* name) {
    const engine::GameObject* child = item.gameObject().Find(name);
    EXPECT_NE(child, nullptr) << name;
    return child && child->ActiveSelf();
}

std::string CountText(const MemoryItemScript& item) {
    return item.gameObject().Find("ChipCount")->GetComponent<engine::Text>()->text;
}

// Repeated positions are passed on as given, so the counting has to cope with them: {2, 0, 2}
// calls AddChip three times and is expected to show 2/4. The group id matches the card's id.
MemoryChip CardWith(int amount, const std::vector<int>& positions,
                    const std::string& cover = "Drawable/Background/bg_memory") {
    MemoryChip card;
    card.Memory._id = 9;
    card.Memory._title = "小卡片";
    card.Memory._coverPath = cover;
    card.Memory._amountChips = amount;
    for (int pos : positions) {
        Chip chip;
        chip._groupId = 9;
        chip._pos = pos;
        card.AddChip(chip);
    }
    return card;
}

class MemoryItemTest : public AlbumTest {
  protected:
    // Puts the item prefab under a fresh 1080 by 1920 canvas and fills it with the card. Gives
    // null if the prefab does not load or has no item script. The canvas stays as the item's
    // parent, so removing that parent removes both.
    MemoryItemScript* Place(const MemoryChip& card) {
        engine::GameObject* screen = engine::GameObject::Create("Screen");
        screen->AddComponent<engine::Canvas>();
        screen->AddComponent<engine::RectTransform>()->sizeDelta = {1080, 1920};
        engine::GameObject* made =
            oru::ResourcesMgr::GetInstance().LoadAsset(MemoryItemScript::PREFAB_PATH, true, screen);
        auto* item = made ? made->GetComponent<MemoryItemScript>() : nullptr;
        if (item) {
            item->SetMemoryChip(card);
        }
        return item;
    }
};

// Count and puzzle are independent: a card with 2 or 9 pieces still shows its count but has no
// puzzle, since the factory builds puzzles for 1 and 4 pieces alone.
struct ItemCase {
    const char* name;
    int amount;
    std::vector<int> positions;
    const char* count;        // nullptr: complete
    std::vector<bool> shown;  // the puzzle's pieces; empty: no puzzle
};

class MemoryItemCases : public MemoryItemTest, public testing::WithParamInterface<ItemCase> {};

TEST_P(MemoryItemCases, ShowsTheCountOrTheMarkAndTheCollectedPieces) {
    const ItemCase& c = GetParam();
    MemoryItemScript* item = Place(CardWith(c.amount, c.positions));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->gameObject().Find("Title")->GetComponent<engine::Text>()->text, "小卡片");
    // The mark and the count exclude each other, so one flag settles all three checks.
    const bool complete = c.count == nullptr;
    EXPECT_EQ(Active(*item, "ChipFlag"), !complete);
    EXPECT_EQ(Active(*item, "ChipCount"), !complete);
    EXPECT_EQ(Active(*item, "CompletedFlagImage"), complete);
    if (!complete) {
        // The left side is a std::string, so this compares the text and not the pointers.
        EXPECT_EQ(CountText(*item), c.count);
    }
    if (c.shown.empty()) {
        EXPECT_EQ(item->UiTangram(), nullptr);
        // Without a puzzle the container must stay empty, and there are no pieces left to check.
        EXPECT_EQ(item->gameObject().Find("TangramContainer")->ChildCount(), 0u);
        return;
    }
    ASSERT_NE(item->UiTangram(), nullptr);
    EXPECT_EQ(Shown(*item->UiTangram()), c.shown);
    for (size_t i = 0; i < item->UiTangram()->PieceCount(); ++i) {
        // Every piece holds the whole cover; its mask decides what shows.
        EXPECT_EQ(item->UiTangram()->PieceImage(i)->sprite, "Drawable/Background/bg_memory");
        EXPECT_TRUE(item->UiTangram()->PieceImage(i)->Enabled());
    }
}

// The names become part of the test names, where gtest accepts letters, digits and underscores.
// AllFour gives its positions out of order, to show that the order of collecting does not matter.
INSTANTIATE_TEST_SUITE_P(
    Cards, MemoryItemCases,
    testing::Values(
        ItemCase{"PositionsZeroAndTwo", 4, {0, 2}, "2/4", {true, false, true, false}},
        ItemCase{"APositionTwiceCountsOnce", 4, {2, 0, 2}, "2/4", {true, false, true, false}},
        ItemCase{"NoneYet", 4, {}, "0/4", {false, false, false, false}},
        ItemCase{"AllFour", 4, {3, 1, 0, 2}, nullptr, {true, true, true, true}},
        ItemCase{"OnePieceMissing", 1, {}, "0/1", {false}},
        ItemCase{"OnePieceCollected", 1, {0}, nullptr, {true}},
        ItemCase{"TwoPiecesHaveNoPuzzle", 2, {1}, "1/2", {}},
        ItemCase{"NinePiecesHaveNoPuzzle", 9, {0, 1}, "2/9", {}}),
    [](const testing::TestParamInfo<ItemCase>& info) { return std::string(info.param.name); });

// The shipped four-piece puzzle as drawn: a piece outside the collected set
// shows none of the cover, a collected one all of its part, and the four
// together the whole card with no seam between them.
TEST_F(MemoryItemTest, APieceShowsExactlyItsPartOfTheCover) {
    // Reading back a frame needs the renderer. Offscreen mode draws without a window, and the
    // fixture stops the graphics after the test.
    ASSERT_TRUE(engine::Graphics::Start(engine::DisplayMode::Offscreen));
    // Draws one card by itself and gives back the frame with the puzzle's place on the screen.
    // With the masks off, each shown piece draws the whole cover, which gives a reference picture
    // that has no cuts in it.
    auto draw = [&](const std::vector<int>& positions, bool masks) {
        MemoryItemScript* item = Place(CardWith(4, positions, "Drawable/Memory/cover_1"));
        EXPECT_NE(item, nullptr);
        engine::GameObject* puzzle = item->gameObject().Find("TangramContainer");
        for (size_t i = 0; i < item->UiTangram()->PieceCount(); ++i) {
            item->UiTangram()->Mask(i)->GetComponent<engine::Mask>()->SetEnabled(masks);
        }
        E().RunFrame();
        // The rectangle must be read while the item still exists, because the lines below destroy
        // it.
        auto rect = engine::ScreenRectOf(*puzzle->Child(0));
        engine::Picture frame = engine::Graphics::Get()->Frame();
        // Removes the whole canvas and runs a frame, so that the next drawing does not land on top
        // of this one.
        engine::GameObject::Destroy(item->gameObject().Parent());
        E().RunFrame();
        // A puzzle without a rectangle gives an empty one here, and the width check after the
        // drawings then stops the test.
        return std::pair{frame, rect.value_or(engine::ScreenRect{})};
    };
    // The four drawings are the empty puzzle, piece 1 alone, all pieces masked and all pieces
    // unmasked. Each later count compares two of them.
    auto [none, rect] = draw({}, true);
    auto [first, firstRect] = draw({0}, true);
    auto [all, allRect] = draw({0, 1, 2, 3}, true);
    auto [unmasked, unmaskedRect] = draw({0, 1, 2, 3}, false);
    ASSERT_GT(rect.w, 40);
    // The frames are compared at equal coordinates, so the puzzle must stand in the same place in
    // each.
    ASSERT_EQ(firstRect.x, rect.x);
    auto piece = engine::Resources::Instance().LoadPicture("Drawable/Memory/tangram_4_mask1");
    auto card = engine::Resources::Instance().LoadPicture("Drawable/Memory/tangram_1_mask1");
    ASSERT_TRUE(piece && card);
    // The mask's alpha where the frame's pixel (x, y) falls, or -1 outside.
    auto alphaAt = [&](const engine::Picture& mask, int x, int y) {
        // Half a pixel is added to sample at the pixel's centre. With a rectangle from 100 that is
        // 200 wide, pixel 100 gives 0.0025 and pixel 300 gives 1.0025, which is outside.
        const double u = (x + 0.5 - rect.x) / rect.w, v = (y + 0.5 - rect.y) / rect.h;
        if (u < 0 || v < 0 || u >= 1 || v >= 1) {
            return -1;
        }
        const int mx = static_cast<int>(u * mask.width), my = static_cast<int>(v * mask.height);
        // Each pixel takes four bytes with alpha last. The row is widened to size_t before
        // multiplying, so the product is not computed as an int.
        return static_cast<int>(mask.rgba[(static_cast<size_t>(my) * mask.width + mx) * 4 + 3]);
    };
    auto pixel = [](const engine::Picture& p, int x, int y) {
        const size_t at = (static_cast<size_t>(y) * p.width + x) * 4;
        return std::array<int, 3>{p.rgba[at], p.rgba[at + 1], p.rgba[at + 2]};
    };
    // Allows a difference of 2 in each colour channel for rounding in the blending: 100 and 102
    // match, 100 and 103 do not.
    auto near = [](std::array<int, 3> a, std::array<int, 3> b) {
        for (int i = 0; i < 3; ++i) {
            if (std::abs(a[i] - b[i]) > 2) {
                return false;
            }
        }
        return true;
    };
    // The first line counts the pixels examined and the second the mismatches among them. Both are
    // needed, since zero mismatches would mean nothing if no pixel had been looked at.
    int outside = 0, inside = 0, whole = 0;
    int leaked = 0, missing = 0, seams = 0;
    for (int y = 0; y < none.height; ++y) {
        for (int x = 0; x < none.width; ++x) {
            const int a = alphaAt(piece.value(), x, y);
            const int c = alphaAt(card.value(), x, y);
            // Pixels whose neighbours all agree, so that sampling the mask
            // at another scale cannot put them on the other side.
            bool firm = a >= 0;
            // Looks at the 3 by 3 block around the pixel in both masks and stops at the first
            // difference. A pixel on the rectangle's border has a neighbour at -1, so it drops out
            // as well.
            for (int dy = -1; dy <= 1 && firm; ++dy) {
                for (int dx = -1; dx <= 1 && firm; ++dx) {
                    firm = alphaAt(piece.value(), x + dx, y + dy) == a &&
                           alphaAt(card.value(), x + dx, y + dy) == c;
                }
            }
            if (!firm) {
                continue;
            }
            // Where piece 1 is clear, drawing it must change nothing from the empty puzzle. Where
            // it is solid, it must match the complete one. Pixels with partial alpha belong to
            // neither group.
            if (a == 0) {
                ++outside;
                leaked += near(pixel(first, x, y), pixel(none, x, y)) ? 0 : 1;
            } else if (a == 255) {
                ++inside;
                missing += near(pixel(first, x, y), pixel(all, x, y)) ? 0 : 1;
            }
            // Where the card is solid, the four masked pieces must look like the uncut cover. A
            // gap would let the background through, and a badly blended edge would shift the
            // colour.
            if (c == 255) {
                ++whole;
                seams += near(pixel(all, x, y), pixel(unmasked, x, y)) ? 0 : 1;
            }
        }
    }
    EXPECT_GT(outside, inside) << "piece 1 is a quarter of the card";
    // Makes sure enough pixels passed the neighbour test for the zero counts below to carry
    // weight.
    EXPECT_GT(inside, 100);
    EXPECT_EQ(leaked, 0) << "of " << outside << " pixels outside the collected piece";
    EXPECT_EQ(missing, 0) << "of " << inside << " pixels of the collected piece";
    EXPECT_EQ(seams, 0) << "of " << whole << " pixels of the whole card";
}

TEST_F(MemoryItemTest, TheCoverLoadsByPathOrAddressAndAFailedOneLeavesThePiecesEmpty) {
    struct CoverCase {
        std::string cover;
        std::string sprite;  // "" for none
    };
    // An address with the resource prefix ends up as the same sprite path as the bare one. A cover
    // that does not load leaves the sprite empty and the image switched off.
    for (const CoverCase& c : std::vector<CoverCase>{
             {"Drawable/Background/bg_starry", "Drawable/Background/bg_starry"},
             {"resource://Drawable/Background/bg_starry", "Drawable/Background/bg_starry"},
             {"Drawable/Memory/no_such_cover", ""},
             {"resource://Drawable/Memory/no_such_cover", ""},
             {"", ""}}) {
        SCOPED_TRACE(c.cover);
        MemoryItemScript* item = Place(CardWith(4, {1}, c.cover));
        ASSERT_NE(item, nullptr);
        ASSERT_NE(item->UiTangram(), nullptr);
        for (size_t i = 0; i < 4; ++i) {
            const engine::Image* image = item->UiTangram()->PieceImage(i);
            EXPECT_EQ(image->sprite, c.sprite);
            // Without a picture an image would draw a plain white block.
            EXPECT_EQ(image->Enabled(), !c.sprite.empty());
        }
        // The masks follow the collected positions alone, so a failed cover changes the images but
        // not which pieces are active.
        EXPECT_EQ(Shown(*item->UiTangram()), (std::vector<bool>{false, true, false, false}))
            << "the collected piece shows, picture or not";
    }
}

TEST_F(MemoryItemTest, ANewPuzzleStartsHiddenAndEmptyAndIgnoresPositionsItLacks) {
    engine::GameObject* parent = engine::GameObject::Create("Holder");
    parent->AddComponent<engine::RectTransform>();
    // Puzzles exist for 1 and 4 pieces. Other values give null, including zero, a negative number
    // and the neighbours of 4.
    for (int type : {0, 2, 3, 5, -1}) {
        EXPECT_EQ(oru::TangramFactory::CreateTangram(type, parent), nullptr) << type;
    }
    oru::Tangram* four = oru::TangramFactory::CreateTangram(4, parent);
    ASSERT_NE(four, nullptr);
    ASSERT_EQ(four->PieceCount(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(four->Mask(i)->ActiveSelf());
        EXPECT_EQ(four->PieceImage(i)->sprite, "");
        EXPECT_FALSE(four->PieceImage(i)->Enabled());
    }
    // Positions run from 0 to 3 here, so 4 and -1 lie just past either end. They must be skipped
    // without turning on a mask or reaching outside the list of pieces.
    Chip outside;
    outside._pos = 4;
    Chip negative;
    negative._pos = -1;
    four->SetChip("Drawable/Background/bg_memory", {outside, negative});
    EXPECT_EQ(Shown(*four), (std::vector<bool>{false, false, false, false}));
    oru::Tangram* one = oru::TangramFactory::CreateTangram(1, parent);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->PieceCount(), 1u);
    // The two children are the four-piece and the one-piece puzzle made above.
    EXPECT_EQ(parent->ChildCount(), 2u) << "refused types leave nothing behind";
}

// ---- The list page ----

class MemoryListTest : public AlbumTest {
  protected:
    // Marks the tips as read before the list opens. Otherwise the dialog would come up at the end
    // of the first frame and lie over the page a test wants to use.
    static void TipsRead() { oru::Prefs::SetBool("had_show_tips_in_memory_list", true); }
};

TEST_F(MemoryListTest, EveryCardInTableOrderWithItsPiecesCountedOnce) {
    TipsRead();
    // Pairs of card id and position. Card 1 holds position 2 twice, yet must show 2/4; card 3
    // needs a single piece and is complete; card 6 has just its last piece.
    Chips({{1, 0}, {1, 2}, {1, 2}, {3, 0}, {6, 3}});
    auto* list = OpenList();
    ASSERT_NE(list, nullptr);
    E().RunFrame();
    auto items = list->Items();
    ASSERT_EQ(items.size(), 7u);
    const std::vector<std::string> titles = {"花海",   "雨中的车站", "灯塔",  "下雪天",
                                             "八音盒", "夏日祭",     "一封信"};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        // Ids start at 1 while the items are counted from 0, so item 0 is card 1.
        EXPECT_EQ(items[i]->ShownMemoryChip().Memory._id, static_cast<int64_t>(i + 1));
        EXPECT_EQ(items[i]->gameObject().Find("Title")->GetComponent<engine::Text>()->text,
                  titles[i]);
        ASSERT_NE(items[i]->UiTangram(), nullptr) << "the packaged cards have 1 or 4 pieces";
        EXPECT_EQ(items[i]->UiTangram()->PieceImage(0)->sprite,
                  Card(static_cast<int64_t>(i + 1))._coverPath);
    }
    EXPECT_EQ(CountText(*items[0]), "2/4");
    EXPECT_EQ(Shown(*items[0]->UiTangram()), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(CountText(*items[1]), "0/4");
    EXPECT_TRUE(Active(*items[2], "CompletedFlagImage"));
    EXPECT_FALSE(Active(*items[2], "ChipCount"));
    EXPECT_EQ(Shown(*items[2]->UiTangram()), (std::vector<bool>{true}));
    EXPECT_EQ(CountText(*items[5]), "1/4");
    EXPECT_EQ(Shown(*items[5]->UiTangram()), (std::vector<bool>{false, false, false, true}));
    // Showing the list is reported once, with -1 for both the id and the number because no card is
    // involved.
    EXPECT_EQ(reports,
              (std::vector<std::string>{
                  R"(vela_memories_list {"action":1,"memories_id":-1,"memories_num":-1})"}));
}

TEST_F(MemoryListTest, AllSevenCardsCanBeScrolledToAndAreLaidOutApart) {
    TipsRead();
    auto* list = OpenList();
    ASSERT_NE(list, nullptr);
    E().RunFrame();
    auto items = list->Items();
    ASSERT_EQ(items.size(), 7u);
    auto* scroll = list->gameObject().GetComponentInChildren<engine::ScrollRect>();
    ASSERT_NE(scroll, nullptr);
    const auto viewport = engine::ScreenRectOf(scroll->Viewport()->gameObject()).value();
    std::vector<engine::ScreenRect> rects;
    for (auto* item : items) {
        // These rectangles are taken before any scrolling, so the last card has to be measured
        // again after the scroll.
        rects.push_back(engine::ScreenRectOf(item->gameObject()).value());
    }
    for (size_t i = 0; i < rects.size(); ++i) {
        EXPECT_GE(rects[i].x, viewport.x - 0.5f) << i;
        EXPECT_LE(rects[i].x + rects[i].w, viewport.x + viewport.w + 0.5f) << i;
        // Starting at i + 1 takes each pair once, which makes 21 pairs for seven cards.
        for (size_t j = i + 1; j < rects.size(); ++j) {
            // Two rectangles are apart if one ends before the other begins on either axis. Half a
            // pixel of slack lets neighbours touch: a card ending at 100 and one starting at 100
            // count as apart.
            const bool apart = rects[i].x + rects[i].w <= rects[j].x + 0.5f ||
                               rects[j].x + rects[j].w <= rects[i].x + 0.5f ||
                               rects[i].y + rects[i].h <= rects[j].y + 0.5f ||
                               rects[j].y + rects[j].h <= rects[i].y + 0.5f;
            EXPECT_TRUE(apart) << "cards " << i << " and " << j << " overlap";
        }
    }
    // In table order: left to right, then down.
    EXPECT_LT(rects[0].x, rects[1].x);
    // Screen y grows downwards, so a larger y means a lower row.
    EXPECT_LT(rects[1].y, rects[2].y);
    EXPECT_GT(rects[6].y + rects[6].h, viewport.y + viewport.h) << "the last row needs scrolling";

    // Position 0 is the bottom end of the list, where the last card has to be fully in view.
    scroll->SetVerticalNormalizedPosition(0);
    const auto last = engine::ScreenRectOf(items[6]->gameObject()).value();
    EXPECT_GE(last.y, viewport.y - 0.5f);
    EXPECT_LE(last.y + last.h, viewport.y + viewport.h + 0.5f) << "scrolled down, it is in view";
}

TEST_F(MemoryListTest, AnIncompleteCardsTapToastsAndOpensNothing) {
    TipsRead();
    // The same piece stored twice counts as one, so the card stays incomplete and the tap's report
    // gives 1 as the number.
    Chips({{1, 0}, {1, 0}});
    auto* list = OpenList();
    ASSERT_NE(list, nullptr);
    E().RunFrame();
    // Capturing starts after the page is up, so the message found below comes from the tap.
    engine::LogCapture log;
    Tap(&list->Items()[0]->gameObject());
    EXPECT_EQ(Pages(), (std::vector<std::string>{"MemoryList"}));
    auto* toast = engine::FindObjectOfType<oru::ToastScript>();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->ContentText()->text, "这段回忆Oru还没想起来呢~");
    EXPECT_EQ(toast->StatusImage()->sprite, "Drawable/Common/toast_failed");
    EXPECT_TRUE(log.Contains("MemoryListPanelScript#OnClickMemoryItem: 卡片未收集完成"));
    EXPECT_EQ(reports.back(),
              R"(vela_memories_list {"action":2,"memories_id":1,"memories_num":1})");
}

TEST_F(MemoryListTest, ACompleteCardOpensItsDetailWithItsMemory) {
    TipsRead();
    // Card 3 consists of one piece, so this single chip completes it.
    Chips({{3, 0}});
    auto* list = OpenList();
    ASSERT_NE(list, nullptr);
    E().RunFrame();
    Tap(&list->Items()[2]->gameObject());
    ASSERT_EQ(Pages(), (std::vector<std::string>{"MemoryList", "MemoryDetail"}));
    auto* detail = dynamic_cast<DetailProbe*>(oru::PageManager::GetInstance().TopPage());
    ASSERT_NE(detail, nullptr);
    // The detail page receives the whole memory as JSON, equal to the database row, and not just
    // an id to look up.
    EXPECT_EQ(detail->Arguments.at("memory"), nlohmann::json(Card(3)));
    // The key must be absent, since with it the detail page's back button leads to the main scene
    // instead of back to the list.
    EXPECT_FALSE(detail->Arguments.contains("needShowDetailDirectly"));
    EXPECT_EQ(engine::FindObjectOfType<oru::ToastScript>(), nullptr);
    EXPECT_EQ(reports.back(),
              R"(vela_memories_list {"action":2,"memories_id":3,"memories_num":1})");
}

TEST_F(MemoryListTest, TheTipsComeAtTheEndOfTheFrameUntilTheirButtonIsPressed) {
    auto* list = OpenList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Pages(), (std::vector<std::string>{"MemoryList"})) << "not before the frame ends";
    E().RunFrame();
    ASSERT_EQ(Pages(), (std::vector<std::string>{"MemoryList", "MemoryFirstTipDialog"}));
    auto* tips = oru::PageManager::GetInstance().TopPage();
    Tap(tips->gameObject().Find("OutsideArea"));
    EXPECT_EQ(Pages(), (std::vector<std::string>{"MemoryList", "MemoryFirstTipDialog"}))
        << "a tap beside the dialog does nothing";

    // Left without pressing the button, the tips come again next time.
    oru::PageManager::GetInstance().ResetPageManager();
    list = OpenList();
    E().RunFrame();
    ASSERT_EQ(Pages(), (std::vector<std::string>{"MemoryList", "MemoryFirstTipDialog"}));
    Tap(oru::PageManager::GetInstance().TopPage()->gameObject().Find("Panel/ConfirmButton"));
    EXPECT_EQ(Pages(), (std::vector<std::string>{"MemoryList"}));

    // Opening the settings again shows that the mark reached the store and was not just held in
    // memory.
    OpenSettings();  // a new launch
    EXPECT_TRUE(oru::Prefs::GetBool("had_show_tips_in_memory_list", false));
    oru::PageManager::GetInstance().ResetPageManager();
    OpenList();
    // The dialog needed one frame to appear before, so three frames are enough to show that it
    // stays away.
    E().AdvanceFrames(3);
    EXPECT_EQ(Pages(), (std::vector<std::string>{"MemoryList"}));
}

TEST_F(MemoryListTest, BackGoesToTheMainSceneThroughTheTransition) {
    TipsRead();
    auto* list = OpenList();
    ASSERT_NE(list, nullptr);
    E().RunFrame();
    // The main scene is only loaded behind the transition, never entered here.
    E().Scenes().RegisterTemplate("MainScene", "Scenes/TransitionScene");
    Tap(list->gameObject().Find("Panel/TopBar/BackButton"));
    // Far enough to enter the transition, while the main scene is still just its target.
    E().AdvanceFrames(2);
    EXPECT_EQ(E().Scenes().ActiveSceneName(), "TransitionScene");
    auto* transition = engine::FindObjectOfType<oru::TransitionScene>();
    ASSERT_NE(transition, nullptr);
    EXPECT_EQ(transition->TargetSceneName(), "MainScene");
    EXPECT_EQ(reports.back(),
              R"(vela_memories_list {"action":3,"memories_id":-1,"memories_num":-1})");
    // One tap must report once, even though leaving the page runs on over several frames.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), reports.back()), 1);
}

TEST_F(MemoryListTest, WithoutAContainerThePageListsNothing) {
    engine::LogCapture log;
    // The page's container is given by name, and no object here is called Nowhere, so the
    // reference stays unset.
    nlohmann::json view = {
        {"name", "BrokenList"},
        {"rect", {{"anchorMin", {0, 0}}, {"anchorMax", {1, 1}}, {"size", {0, 0}}}},
        {"components",
         {{{"kind", "Canvas"}}, {{"kind", "MemoryListPanelScript"}, {"memoryPanel", "Nowhere"}}}}};
    auto made = engine::Instantiate(view);
    ASSERT_TRUE(made);
    auto* list = made.value()->GetComponent<oru::MemoryListPanelScript>();
    // The view is built directly and not through the page manager, so the test makes the creation
    // call itself.
    list->OnCreate();
    EXPECT_TRUE(log.Contains("MemoryPanel没有赋值"));
    EXPECT_TRUE(list->Items().empty());
    EXPECT_TRUE(reports.empty()) << "it stops before reporting a show";
}

// ---- The scene ----

struct SceneCase {
    // Names the case in the test output, so it keeps to letters. The params are what the previous
    // scene would hand over, and pages is the expected stack from bottom to top.
    const char* name;
    oru::SceneParams params;
    std::vector<std::string> pages;
    bool direct;  // the detail opened straight from a story
};

class MemorySceneTest : public AlbumTest, public testing::WithParamInterface<SceneCase> {};

TEST_P(MemorySceneTest, OpensTheListOrTheAskedDetailWithTheInnerMusic) {
    oru::Prefs::SetBool("had_show_tips_in_memory_list", true);
    // A copy, because the parameters are changed below and GetParam gives a constant.
    SceneCase c = GetParam();
    // The cases are built before any fixture has set up a database, so they hold a text in place
    // of the card. The real row is put in here.
    if (c.params.contains("memory") && c.params["memory"] == "card 4") {
        c.params["memory"] = nlohmann::json(Card(4));
    }
    c.params["other"] = 1;
    ASSERT_TRUE(oru::MSceneManager::LoadScene("MemoryScene", c.params));
    E().RunFrame();
    EXPECT_EQ(Pages(), c.pages);
    auto left = oru::MSceneManager::GetParams().value_or(oru::SceneParams{});
    // The album takes its two keys out once it has read them, even when it opened the list, so a
    // later visit does not jump to an old detail.
    EXPECT_FALSE(left.contains("isNeedJumpMemoryDetail"));
    EXPECT_FALSE(left.contains("memory"));
    EXPECT_TRUE(left.contains("other")) << "what the album does not read stays";
    if (c.direct) {
        auto* detail = dynamic_cast<DetailProbe*>(oru::PageManager::GetInstance().TopPage());
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->Arguments.at("memory"), nlohmann::json(Card(4)));
        EXPECT_EQ(detail->Arguments.at("needShowDetailDirectly"), true);
    }
    const engine::AudioSource& music = *oru::MAudioManager::GetInstance().Bgm();
    EXPECT_TRUE(music.isPlaying());
    EXPECT_EQ(music.Clip()->Name(), oru::GlobalAudioController::SecondBgm);

    // Any other scene would do here; what matters is that the album's scene is left.
    ASSERT_TRUE(oru::MSceneManager::LoadScene("TransitionScene"));
    E().RunFrame();
    EXPECT_FALSE(oru::MAudioManager::GetInstance().Bgm()->isPlaying()) << "leaving stops it";
}

// The detail opens directly when the flag is true and a memory is given. The last two cases each
// lack one of these and fall back to the list.
INSTANTIATE_TEST_SUITE_P(
    WaysIn, MemorySceneTest,
    testing::Values(
        SceneCase{"FromTheMemoryButton", {}, {"MemoryList"}, false},
        SceneCase{"FromAStory",
                  {{"isNeedJumpMemoryDetail", true}, {"memory", "card 4"}},
                  {"MemoryDetail"},
                  true},
        SceneCase{"AskedWithoutAMemory", {{"isNeedJumpMemoryDetail", true}}, {"MemoryList"}, false},
        SceneCase{"AMemoryNotAskedFor",
                  {{"isNeedJumpMemoryDetail", false}, {"memory", "card 4"}},
                  {"MemoryList"},
                  false}),
    [](const testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

}  // namespace
