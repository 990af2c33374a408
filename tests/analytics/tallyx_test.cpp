#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/tables.h"
#include "analytics/tallyx.h"
#include "engine/bridge.h"
#include "engine/log.h"
#include "engine_fixture.h"

namespace oru {
namespace {

using plugins::platform::wrapper::Tallyx;
using plugins::platform::wrapper::TallyxForAndroid;
namespace br = business::report;

// One call of the shell class's "report".
struct Row {
    std::string table;
    std::string data;
    // Table objects start with force set, so expected rows must spell out true; leaving it out
    // would compare against false.
    bool force = false;
    bool operator==(const Row&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace;
// without it a mismatch would be printed as raw bytes.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.table << " | " << row.data << " | " << (row.force ? "force" : "no force");
}

// The analytics class of the shell stood in for by the test: it keeps what
// it is given and refuses calls whose arguments are not (text, text, bool).
class TallyxTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The handler captures this and writes into the running test's own members, so it must not
        // be called once the fixture is gone.
        engine::Bridge::Instance()
            .Define(TallyxForAndroid::kClassName)
            .StaticMethod(TallyxForAndroid::kMethod, [this](const engine::JArgs& args) {
                // The size is tested first, and && stops there on a mismatch, so args[0] to
                // args[2] are only read when they exist. The type checks likewise keep the
                // std::get calls below from throwing.
                const bool shaped = args.size() == 3 &&
                                    std::holds_alternative<std::string>(args[0]) &&
                                    std::holds_alternative<std::string>(args[1]) &&
                                    std::holds_alternative<bool>(args[2]);
                if (!shaped) {
                    // A refused call leaves no row, so a test that sees one missing can tell a
                    // badly shaped call from no call by this count.
                    ++malformed;
                    return engine::JValue{};
                }
                rows.push_back({std::get<std::string>(args[0]), std::get<std::string>(args[1]),
                                std::get<bool>(args[2])});
                return engine::JValue{};
            });
        // Pins the value that a fresh vela_cn_adsdk_view_video writes as its first key, so its row
        // begins with network=2 on every machine.
        br::vela_cn_adsdk_view_video::SetNetworkSource([] { return 2; });
    }
    void TearDown() override {
        // The source is set through a static function and not on an object, so it has to be taken
        // back here or it would outlive this test.
        br::vela_cn_adsdk_view_video::SetNetworkSource(nullptr);
        EngineTest::TearDown();
    }

    std::vector<Row> rows;
    int malformed = 0;
};

// The first 2 is the item and the last one the repeat value; the Chinese text travels unescaped
// between them.
TEST_F(TallyxTest, SavedReminderReachesTheShellClassAsOneRow) {
    br::vela_cn_reminder_edit::DoReport(br::vela_cn_reminder_edit::ACTION_SAVE_SUCCESS, 2,
                                        "喝水提醒", 2);
    EXPECT_EQ(malformed, 0);
    EXPECT_EQ(rows, (std::vector<Row>{{"vela_cn_reminder_edit",
                                       "action=4&item=2&item_txt=喝水提醒&day_repeat=2", true}}));
}

TEST_F(TallyxTest, KeysKeepTheOrderTheyWereFirstSetIn) {
    // The list's reset puts "action" first, so it leads even when set last.
    br::vela_cn_reminder_list list;
    list.pagefrom(br::vela_cn_reminder_list::FROM_GUIDE)
        .action(br::vela_cn_reminder_list::CLICK_NEW);
    EXPECT_EQ(list.text(), "action=3&pagefrom=2");

    // Setting a key again replaces its value where it stands.
    br::vela_cn_clock clock;
    clock.action(1).clock_time(705).clock_repeat(135).action(3).clock_time(2359);
    EXPECT_EQ(clock.text(), "action=3&clock_time=2359&clock_repeat=135");

    // The flag picks the origin: true is written as pagefrom=2, the value FROM_GUIDE has above,
    // and false as pagefrom=1.
    br::vela_cn_reminder_list::DoReport(br::vela_cn_reminder_list::ACTION_SHOW, true);
    br::vela_cn_reminder_list::DoReport(br::vela_cn_reminder_list::ACTION_SHOW, false);
    // Default values are still written out, as 99, so the row has the same three keys whether or
    // not the states are known.
    br::vela_cn_call::DoReport(br::vela_cn_call::ACTION_SHOW, br::vela_cn_call::DEFAULT_VALUE,
                               br::vela_cn_call::DEFAULT_VALUE);
    EXPECT_EQ(rows, (std::vector<Row>{
                        {"vela_cn_reminder_list", "action=1&pagefrom=2", true},
                        {"vela_cn_reminder_list", "action=1&pagefrom=1", true},
                        {"vela_cn_call", "action=1&status_call=99&status_music=99", true},
                    }));
}

// A table of its own, so every value type can be set on one object.
class Probe : public Tallyx {
  public:
    // Start() is called here because virtual calls made in a base constructor would not yet reach
    // this class's overrides.
    Probe() { Start(); }
    std::string getTableName() const override { return "probe"; }
};

// Nothing is escaped or quoted on the way: separators inside a text, percent signs and non-ASCII
// characters arrive byte for byte, and an object with no keys still sends a row with empty text.
TEST_F(TallyxTest, ValuesAreWrittenAsTheyAre) {
    struct Case {
        const char* what;
        std::function<void(Probe&)> fill;
        std::string text;
    };
    // A string literal converts to bool more readily than to std::string, so the literal cases
    // also guard the choice of setter: the wrong one would give item_txt=1. The uint8_t case
    // guards against streaming the byte as a character.
    const std::vector<Case> cases = {
        {"nothing set", [](Probe&) {}, ""},
        {"& and = in a text", [](Probe& p) { p.set("item_txt", "a&b=c"); }, "item_txt=a&b=c"},
        {"percent and spaces", [](Probe& p) { p.set("t", std::string("50% off 喝水")); },
         "t=50% off 喝水"},
        {"true and false", [](Probe& p) { p.set("on", true).set("off", false); }, "on=1&off=0"},
        {"bytes as numbers", [](Probe& p) { p.set("b", uint8_t{255}).set("z", uint8_t{0}); },
         "b=255&z=0"},
        {"short, int, long",
         [](Probe& p) {
             // The long is 2^53 + 1, the first whole number a double cannot hold; passing through
             // one would turn it into 9007199254740992. The short is the lowest its type allows.
             p.set("s", int16_t{-32768}).set("i", int32_t{-1}).set("l", int64_t{9007199254740993});
         },
         "s=-32768&i=-1&l=9007199254740993"},
        {"empty text", [](Probe& p) { p.set("e", ""); }, "e="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe;
        c.fill(probe);
        probe.report();
        // back() on an empty vector is undefined, so this must stop the test first. Rows pile up
        // over the cases, and the newest one is the one compared.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), (Row{"probe", c.text, true}));
    }
    Probe renamed;
    // Both the name and the flag given here replace the class's own in the row that is sent:
    // "other" instead of "probe", and false instead of true.
    renamed.setTableName("other").setForce(false).set("k", 1);
    renamed.report();
    EXPECT_EQ(rows.back(), (Row{"other", "k=1", false}));
}

// Gives each table type a plain function of one signature, so that &Make<T> fits the std::function
// in the case list. The result is destroyed through a Tallyx pointer, which relies on a virtual
// destructor there.
template <typename T>
std::unique_ptr<Tallyx> Make() {
    return std::make_unique<T>();
}

// Every table: its name, the row a fresh object holds, and a filled row
// reported through its reporting function (or its setters where it has
// none).
TEST_F(TallyxTest, EveryTableHasItsNameDefaultsAndRow) {
    struct Case {
        std::string name;
        std::function<std::unique_ptr<Tallyx>()> make;
        // Empty unless the table's reset already sets keys. Those keys hold the leading places in
        // the filled row too, since later setters only replace their values.
        std::string resetRow;
        // Takes no object because the reporting functions are static; the outcome is seen only
        // through the fixture's rows.
        std::function<void()> fill;
        std::string filledRow;
    };
    using namespace br;
    using memory::report::vela_memories_detail;
    using memory::report::vela_memories_list;
    using wardrobe::report::vela_cn_wardrobe;
    using wardrobe::report::vela_cn_wardrobe_window;
    const std::vector<Case> cases = {
        {"vela_cn_chat", &Make<vela_cn_chat>, "",
         [] {
             vela_cn_chat::Report(120, 7, vela_cn_chat::ClickShow, vela_cn_chat::ParaTypeSpecial,
                                  vela_cn_chat::ValueCool);
         },
         "node_id=120&section_id=7&click=1&para_type=3&value=1001"},
        {"vela_cn_mainpage", &Make<vela_cn_mainpage>, "",
         [] { vela_cn_mainpage::Report(vela_cn_mainpage::ClickClothesEntrance); }, "click=8"},
        {"vela_guide_flow", &Make<vela_guide_flow>, "",
         [] {
             vela_guide_flow::Report(vela_guide_flow::GuideTypeChat, vela_guide_flow::ValueFailed);
         },
         "guide_type=5&value=3"},
        {"vela_memories_detail", &Make<vela_memories_detail>, "",
         [] {
             // The id is above 2147483647, so it would be damaged by any 32-bit step on the way.
             // The false flag is written as 2, not 0; true is written as 1.
             vela_memories_detail::ReportAll(vela_memories_detail::action_to_pause, 4000000000LL,
                                             false);
         },
         "action=2&memories_id=4000000000&is_first=2"},
        {"vela_memories_list", &Make<vela_memories_list>, "",
         [] { vela_memories_list::ReportAll(vela_memories_list::action_click, 3, 2); },
         "action=2&memories_id=3&memories_num=2"},
        {"vela_cn_adsdk_view_video", &Make<vela_cn_adsdk_view_video>, "network=2",
         [] {
             vela_cn_adsdk_view_video()
                 .setAction(vela_cn_adsdk_view_video::ActionAdShow)
                 .setPosid("927342289")
                 .report();
         },
         "network=2&action=3&posid=927342289"},
        {"vela_cn_call", &Make<vela_cn_call>, "action=99&status_call=99&status_music=99",
         [] {
             // All three keys already stand at 99 from the reset, so this shows the arguments
             // overwriting them in place and not being added behind them.
             vela_cn_call::DoReport(vela_cn_call::ACTION_CLICK_MUSIC_SWITCH,
                                    vela_cn_call::OPEN_FUNC, vela_cn_call::CLOSE_MUSIC);
         },
         "action=3&status_call=1&status_music=2"},
        {"vela_cn_clock", &Make<vela_cn_clock>, "",
         [] { vela_cn_clock::DoReport(vela_cn_clock::ACTION_CLICK_SAVE, 705, 135); },
         "action=3&clock_time=705&clock_repeat=135"},
        {"vela_cn_level_oru", &Make<vela_cn_level_oru>, "", [] { vela_cn_level_oru::DoReport(12); },
         "level_oru=12"},
        {"vela_cn_level_bot", &Make<vela_cn_level_bot>, "", [] { vela_cn_level_bot::DoReport(3); },
         "level_bot=3"},
        {"vela_cn_reminder_edit", &Make<vela_cn_reminder_edit>, "",
         [] {
             vela_cn_reminder_edit::DoReport(
                 vela_cn_reminder_edit::ACTION_SHOW, vela_cn_reminder_edit::NOT_APPLICABLE,
                 vela_cn_reminder_edit::NOT_APPLICABLE_TEXT, vela_cn_reminder_edit::NOT_APPLICABLE);
         },
         "action=1&item=99&item_txt=99&day_repeat=99"},
        {"vela_cn_reminder_list", &Make<vela_cn_reminder_list>, "action=0",
         [] { vela_cn_reminder_list::DoReport(vela_cn_reminder_list::CLICK_DELETE, false); },
         "action=4&pagefrom=1"},
        {"vela_cn_reminder_list_deletewindow", &Make<vela_cn_reminder_list_deletewindow>,
         "action=0",
         [] {
             vela_cn_reminder_list_deletewindow::DoReport(
                 vela_cn_reminder_list_deletewindow::CLICK_CANCEL);
         },
         "action=3"},
        {"vela_cn_reminder_list_newwindow", &Make<vela_cn_reminder_list_newwindow>, "action=0",
         [] {
             vela_cn_reminder_list_newwindow::DoReport(vela_cn_reminder_list_newwindow::CLICK_NEW);
         },
         "action=2"},
        {"vela_cn_toolbox", &Make<vela_cn_toolbox>, "",
         [] { vela_cn_toolbox::DoReport(vela_cn_toolbox::ACTION_CLICK_REMIND); }, "action=7"},
        {"vela_coin_recharge", &Make<vela_coin_recharge>, "",
         [] {
             // The temporary lives until the end of the full expression, so the chain may end in
             // report(). Keys do not follow the setter names: SetItemId fills item_type and
             // SetPayWay fills payment_way.
             vela_coin_recharge()
                 .SetAction(vela_coin_recharge::ActionPaySuccess)
                 .SetItemId("coin_60")
                 .SetPayWay(vela_coin_recharge::ActionPayWayWeiXin)
                 .SetSource(vela_coin_recharge::SourceCoinBalance)
                 .report();
         },
         "action=101&item_type=coin_60&payment_way=1&source=2"},
        {"vela_double_coin", &Make<vela_double_coin>, "",
         [] { vela_double_coin().setAction(vela_double_coin::ActionDoubleGetSuccess).report(); },
         "action=102"},
        {"vela_shop_buy", &Make<vela_shop_buy>, "",
         [] {
             vela_shop_buy()
                 .SetAction(vela_shop_buy::ActionBuyCoinNotEnough)
                 .SetProductId("hair_02")
                 .SetItemType(vela_shop_buy::TypeHairStyle)
                 .SetStatus(vela_shop_buy::StatusNotOwn)
                 .SetPrice(120)
                 .report();
         },
         "action=102&item_id=hair_02&item_type=2&item_status=1&item_price=120"},
        {"vela_unlock_time", &Make<vela_unlock_time>, "",
         [] {
             vela_unlock_time()
                 .setAction(vela_unlock_time::ActionUnlockSuccess)
                 .setSource(vela_unlock_time::SourceFromChat)
                 .report();
         },
         "action=3&source=2"},
        {"vela_cn_wardrobe", &Make<vela_cn_wardrobe>, "",
         [] { vela_cn_wardrobe::ReportAll(vela_cn_wardrobe::action_save, "suit_01", "300"); },
         "action=3&clothes_id=suit_01&clothes_price=300"},
        {"vela_cn_wardrobe_window", &Make<vela_cn_wardrobe_window>, "",
         [] {
             vela_cn_wardrobe_window::ReportAll(vela_cn_wardrobe_window::action_buy_failure,
                                                "bg_03", "80");
         },
         "action=5&clothes_id=bg_03&clothes_price=80"},
    };
    // Ties the list to a fixed number of tables, so a case cannot drop out unnoticed; adding a
    // table means raising it.
    ASSERT_EQ(cases.size(), 21u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fresh = c.make();
        EXPECT_EQ(fresh->getTableName(), c.name);
        EXPECT_EQ(fresh->tableName(), c.name);
        EXPECT_EQ(fresh->text(), c.resetRow);
        EXPECT_TRUE(fresh->isForce());
        // Leaves only what fill sends, so the comparison below demands exactly one row and also
        // catches a function that reports twice.
        rows.clear();
        c.fill();
        EXPECT_EQ(rows, (std::vector<Row>{{c.name, c.filledRow, true}}));
    }
    // The count is not reset between cases, so one check here covers the whole loop.
    EXPECT_EQ(malformed, 0);
}

TEST_F(TallyxTest, DetailAndWardrobeReportsWriteADebugLine) {
    // Has to exist before the reports, or their lines would not be captured. The log separates
    // table name and pairs by spaces, while the row joins the pairs with &.
    engine::LogCapture log;
    memory::report::vela_memories_detail::ReportAll(
        memory::report::vela_memories_detail::action_show, 42, true);
    wardrobe::report::vela_cn_wardrobe_window::ReportAll(
        wardrobe::report::vela_cn_wardrobe_window::action_click_buy, "suit_07", "260");
    EXPECT_TRUE(log.Contains("vela_memories_detail action=1 memories_id=42 is_first=1"));
    EXPECT_TRUE(
        log.Contains("vela_cn_wardrobe_window action=2 clothes_id=suit_07 clothes_price=260"));
    // front() is the row of the first report, the memories one; the wardrobe row follows it.
    EXPECT_EQ(rows.front().data, "action=1&memories_id=42&is_first=1");
}

// A wrapped good as the shop table reads it; the wardrobe's own is not
// linked here.
struct FakeBean {
    std::string product_id;
    int32_t category = 0;
    int32_t price = 0;
};
struct FakeGoods {
    std::shared_ptr<FakeBean> bean;
    // Null for goods without a bean, a state the code reading the goods has to handle apart from a
    // null goods pointer.
    const FakeBean* Bean() const { return bean.get(); }
};
std::shared_ptr<FakeGoods> Goods(std::string id, int32_t category, int32_t price) {
    return std::make_shared<FakeGoods>(
        FakeGoods{std::make_shared<FakeBean>(FakeBean{std::move(id), category, price})});
}

TEST_F(TallyxTest, ShopBuyReadsWrappedGoods) {
    using br::vela_shop_buy;
    struct Case {
        int32_t category;
        int32_t itemType;
    };
    // Only categories 1, 2 and 16 have an item type. The neighbours 0 and 3 show that anything
    // else tried here falls back to 0 and is not passed through.
    for (const Case c :
         {Case{1, vela_shop_buy::TypeHairStyle}, Case{2, vela_shop_buy::TypeBackGround},
          Case{16, vela_shop_buy::TypeClothes}, Case{0, 0}, Case{3, 0}}) {
        SCOPED_TRACE(c.category);
        const auto goods = Goods("x", c.category, 1);
        // The same goods are given as shared pointer, raw pointer and reference, since callers may
        // hold any of the three and must get one answer.
        EXPECT_EQ(vela_shop_buy::GetItemType(goods), c.itemType);
        EXPECT_EQ(vela_shop_buy::GetItemType(goods.get()), c.itemType);
        EXPECT_EQ(vela_shop_buy::GetItemType(*goods), c.itemType);
    }
    // A null pointer and goods without a bean both give 0 instead of being dereferenced. The null
    // is typed because a bare nullptr would not tell which goods type is meant.
    EXPECT_EQ(vela_shop_buy::GetItemType(std::shared_ptr<FakeGoods>()), 0);
    EXPECT_EQ(vela_shop_buy::GetItemType(FakeGoods{}), 0);

    // The null entry and the one without a bean are skipped: they add neither an id nor a price.
    // The other two give "suit_01;" and "hair_02;", each with its semicolon, and 300 + 120 = 420,
    // while type and status are written as 0.
    const std::vector<std::shared_ptr<FakeGoods>> basket = {Goods("suit_01", 16, 300), nullptr,
                                                            std::make_shared<FakeGoods>(),
                                                            Goods("hair_02", 1, 120)};
    vela_shop_buy buy;
    buy.SetAction(vela_shop_buy::ActionClickBuy).SetGoodsData(basket).report();
    EXPECT_EQ(rows.back().data,
              "action=3&item_id=suit_01;hair_02;&item_type=0&item_status=0&item_price=420");

    vela_shop_buy empty;
    // With an empty basket SetGoodsData adds no keys at all, so the row is not padded with an
    // empty id or a price of 0.
    empty.SetAction(vela_shop_buy::ActionClickBuy)
        .SetGoodsData(std::vector<std::shared_ptr<FakeGoods>>{});
    EXPECT_EQ(empty.text(), "action=3");
}

}  // namespace
}  // namespace oru
