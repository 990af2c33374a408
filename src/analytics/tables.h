/*
 * Defines the rows the app sends as usage events, keeping each table's key names and numeric codes
 * in one class. A row is made, filled through setters that return the row, and sent with report();
 * many tables also have a static function that does all three steps. The template Table supplies
 * the chaining, and Tallyx below it takes the key-value pairs. Each table's constructor calls
 * Start(), and many classes override reset() to put a preset state in place. The shop table also
 * computes fields from goods objects, and the video table reads the network state.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "analytics/tallyx.h"

// The analytics tables, one class per table, named exactly like it. A
// screen fills one object per event (setters chain) and calls report(), or
// calls the table's static reporting function, which sets the fields in
// row order. Namespaces: see analytics/tallyx.h.

namespace oru::analytics_detail {

using plugins::platform::wrapper::Tallyx;

// Setters of a table return the table itself, so calls chain.
template <typename Self>
class Table : public Tallyx {
  protected:
    // Stores one value under key and gives back the derived row. The cast holds only because each
    // table passes its own class as Self; naming another class there would make it undefined
    // behaviour. Value is deduced from the setter's parameter, so changing a parameter from
    // uint8_t to int32_t also changes the type that set() receives.
    template <typename Value>
    Self& Set(std::string_view key, Value value) {
        set(key, value);
        return static_cast<Self&>(*this);
    }
};

}  // namespace oru::analytics_detail

// ---------------------------------------------------------------------------
// Tables of the main screen and the story, in the app's own namespace.
namespace oru {

// value has two readings, a level or one of the codes from 1000 up, so a level of 1000 would be
// taken for ValueGuide.
class vela_cn_chat : public analytics_detail::Table<vela_cn_chat> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_chat";
    static constexpr uint8_t ClickShow = 1;
    static constexpr uint8_t ClickOutSide = 2;
    static constexpr uint8_t ParaTypeMain = 1;
    static constexpr uint8_t ParaTypeNormal = 2;
    static constexpr uint8_t ParaTypeSpecial = 3;
    // Otherwise `value` is the current level.
    static constexpr int32_t ValueGuide = 1000;
    static constexpr int32_t ValueCool = 1001;
    static constexpr int32_t ValueCallback = 1002;

    // Start() is called from the table's own constructor and not from Table's: during a base
    // constructor virtual calls do not reach the derived class, so getTableName() and a reset()
    // override would not yet be found. The same holds for the other tables.
    vela_cn_chat() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }

    // The quoted key identifies the field in the row and does not follow from the setter's name:
    // renaming a setter leaves the data alone, while editing the key changes it.
    vela_cn_chat& node_id(int32_t v) { return Set("node_id", v); }
    vela_cn_chat& section_id(int32_t v) { return Set("section_id", v); }
    vela_cn_chat& click(uint8_t v) { return Set("click", v); }
    vela_cn_chat& para_type(uint8_t v) { return Set("para_type", v); }
    vela_cn_chat& value(int32_t v) { return Set("value", v); }

    // nodeId and sectionId have the same type, as do clickCode and paraType, so swapped arguments
    // compile without complaint.
    static void Report(int32_t nodeId, int32_t sectionId, uint8_t clickCode, uint8_t paraType,
                       int32_t valueCode);
};

class vela_cn_mainpage : public analytics_detail::Table<vela_cn_mainpage> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_mainpage";
    static constexpr uint8_t ClickShow = 1;
    static constexpr uint8_t ClickHumanBody = 2;
    static constexpr uint8_t ClickPim = 3;
    static constexpr uint8_t ClickOutSide = 4;
    static constexpr uint8_t ClickMemory = 5;
    static constexpr uint8_t ClickGift = 6;
    static constexpr uint8_t ClickChatButton = 7;
    static constexpr uint8_t ClickClothesEntrance = 8;

    vela_cn_mainpage() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }

    vela_cn_mainpage& click(uint8_t v) { return Set("click", v); }

    static void Report(uint8_t clickCode);
};

// guide_type says which guide and value how it went: Report(GuideTypeChat, ValueFailed) writes 5
// and 3. Both are bytes whose codes overlap, so a swap goes unnoticed.
class vela_guide_flow : public analytics_detail::Table<vela_guide_flow> {
  public:
    static constexpr const char* TABLE_NAME = "vela_guide_flow";
    static constexpr uint8_t GuideTypeUserInfo = 1;
    static constexpr uint8_t GuideTypeAlarm = 2;
    static constexpr uint8_t GuideTypeChangeClothes = 3;
    static constexpr uint8_t GuideTypeMemory = 4;
    static constexpr uint8_t GuideTypeChat = 5;
    static constexpr uint8_t ValueShow = 1;
    static constexpr uint8_t ValueSuccessful = 2;
    static constexpr uint8_t ValueFailed = 3;

    vela_guide_flow() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }

    vela_guide_flow& guide_type(uint8_t v) { return Set("guide_type", v); }
    vela_guide_flow& value(uint8_t v) { return Set("value", v); }

    static void Report(uint8_t guideType, uint8_t valueCode);
};

}  // namespace oru

// ---------------------------------------------------------------------------
// Tables of the memory album.
namespace oru::memory::report {

// Setter chains must give is_first one of the two constants, while ReportAll takes a bool and
// translates it. A bool passed to the setter would turn false into 0, which neither constant
// stands for.
class vela_memories_detail : public analytics_detail::Table<vela_memories_detail> {
  public:
    static constexpr const char* TABLE_NAME = "vela_memories_detail";
    static constexpr uint8_t action_show = 1;
    static constexpr uint8_t action_to_pause = 2;
    static constexpr uint8_t action_to_play = 3;
    static constexpr uint8_t action_to_up = 4;
    static constexpr uint8_t action_to_down = 5;
    static constexpr uint8_t action_back = 6;
    static constexpr uint8_t IS_FIRST = 1;
    static constexpr uint8_t IS_NOT_FIRST = 2;

    vela_memories_detail() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_memories_detail& action(uint8_t v) { return Set("action", v); }
    // Memory ids are 64 bits wide here and in vela_memories_list, so do not pass them through an
    // int32_t.
    vela_memories_detail& memories_id(int64_t v) { return Set("memories_id", v); }
    vela_memories_detail& is_first(uint8_t v) { return Set("is_first", v); }

    // Also writes a debug line.
    static void ReportAll(uint8_t actionCode, int64_t memoryId, bool isFirst);
};

class vela_memories_list : public analytics_detail::Table<vela_memories_list> {
  public:
    static constexpr const char* TABLE_NAME = "vela_memories_list";
    static constexpr uint8_t action_show = 1;
    static constexpr uint8_t action_click = 2;
    static constexpr uint8_t action_back = 3;

    vela_memories_list() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_memories_list& action(uint8_t v) { return Set("action", v); }
    vela_memories_list& memories_id(int64_t v) { return Set("memories_id", v); }
    vela_memories_list& memories_num(int32_t v) { return Set("memories_num", v); }

    static void ReportAll(uint8_t actionCode, int64_t memoryId, int32_t countCollected);
};

}  // namespace oru::memory::report

// ---------------------------------------------------------------------------
// Tables of the wardrobe.
namespace oru::wardrobe::report {

// The id and the price are text, so a numeric price has to be turned into a string by the caller;
// vela_shop_buy takes its price as a number instead.
class vela_cn_wardrobe : public analytics_detail::Table<vela_cn_wardrobe> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_wardrobe";
    static constexpr uint8_t action_show = 1;
    static constexpr uint8_t action_back = 2;
    static constexpr uint8_t action_save = 3;
    static constexpr uint8_t action_click_tab_clothes = 4;
    static constexpr uint8_t action_click_tab_hair_style = 5;
    static constexpr uint8_t action_click_tab_bg = 6;
    static constexpr uint8_t action_click_recharge = 7;
    // Defined by the table; nothing reports it.
    static constexpr uint8_t action_save_success = 8;

    vela_cn_wardrobe() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_wardrobe& action(uint8_t v) { return Set("action", v); }
    vela_cn_wardrobe& clothes_id(const std::string& v) { return Set("clothes_id", v); }
    vela_cn_wardrobe& clothes_price(const std::string& v) { return Set("clothes_price", v); }

    // Also writes a debug line.
    static void ReportAll(uint8_t actionCode, const std::string& goodsId, const std::string& price);
};

// Has the same fields as vela_cn_wardrobe but its own action codes: 2 is action_back there and
// action_click_buy here, so constants of one class must not be used with the other.
class vela_cn_wardrobe_window : public analytics_detail::Table<vela_cn_wardrobe_window> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_wardrobe_window";
    static constexpr uint8_t action_show = 1;
    static constexpr uint8_t action_click_buy = 2;
    static constexpr uint8_t action_click_cancel = 3;
    static constexpr uint8_t action_buy_success = 4;
    static constexpr uint8_t action_buy_failure = 5;

    vela_cn_wardrobe_window() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_wardrobe_window& action(uint8_t v) { return Set("action", v); }
    vela_cn_wardrobe_window& clothes_id(const std::string& v) { return Set("clothes_id", v); }
    vela_cn_wardrobe_window& clothes_price(const std::string& v) { return Set("clothes_price", v); }

    // Also writes a debug line.
    static void ReportAll(uint8_t actionCode, const std::string& goodsId, const std::string& price);
};

}  // namespace oru::wardrobe::report

// ---------------------------------------------------------------------------
// The other tables.
namespace oru::business::report {

// Has no static reporting function: the caller makes a row, sets action and posid and calls
// report(). network has no setter, because reset() fills it from CurrentNetwork().
class vela_cn_adsdk_view_video : public analytics_detail::Table<vela_cn_adsdk_view_video> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_adsdk_view_video";
    static constexpr int32_t ActionLoadAd = 1;
    static constexpr int32_t ActionLoadAdDataSuccess = 2;
    static constexpr int32_t ActionAdShow = 3;
    static constexpr int32_t ActionAdClick = 4;
    static constexpr int32_t ActionAdClose = 5;
    static constexpr int32_t ActionAdVideoComplete = 6;
    // Values of `network`, read when the object is made.
    static constexpr int32_t NetworkNone = 0;
    static constexpr int32_t NetworkMobileData = 1;
    static constexpr int32_t NetworkLocalArea = 2;

    vela_cn_adsdk_view_video() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_adsdk_view_video& setAction(int32_t v) { return Set("action", v); }
    vela_cn_adsdk_view_video& setPosid(const std::string& v) { return Set("posid", v); }

    // How the device reaches the network now. By default a desktop has a
    // local network when some interface other than loopback is up with an
    // address, and never mobile data. An empty function restores that.
    static int32_t CurrentNetwork();
    // Replaces one function shared by the whole process, so rows made on any thread are affected.
    // A call already under way works on its own copy and may still be running after the
    // replacement, so whatever the old function captures by reference must outlive such calls.
    static void SetNetworkSource(std::function<int32_t()> source);
};

// DoReport(ACTION_CLICK_MUSIC_SWITCH, DEFAULT_VALUE, CLOSE_MUSIC) writes 3, 99 and 2, the 99
// marking the status that is left out.
class vela_cn_call : public analytics_detail::Table<vela_cn_call> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_call";
    static constexpr uint8_t ACTION_SHOW = 1;
    static constexpr uint8_t ACTION_CLICK_FUNC_SWITCH = 2;
    static constexpr uint8_t ACTION_CLICK_MUSIC_SWITCH = 3;
    static constexpr uint8_t ACTION_BACK = 4;
    // Open is 1 and closed is 2 for both statuses, so a bool must be mapped and not cast: false
    // would arrive as 0.
    static constexpr uint8_t OPEN_FUNC = 1;
    static constexpr uint8_t CLOSE_FUNC = 2;
    static constexpr uint8_t OPEN_MUSIC = 1;
    static constexpr uint8_t CLOSE_MUSIC = 2;
    // No value.
    static constexpr uint8_t DEFAULT_VALUE = 99;

    vela_cn_call() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_call& action(uint8_t v) { return Set("action", v); }
    vela_cn_call& status_call(uint8_t v) { return Set("status_call", v); }
    vela_cn_call& status_music(uint8_t v) { return Set("status_music", v); }

    static void DoReport(uint8_t actionCode, uint8_t callStatus, uint8_t musicStatus);
};

// 9999 cannot clash with a real clock_time, as the latest HHMM value is 2359. Leading zeros
// vanish, so 00:05 is 5 and midnight is 0.
class vela_cn_clock : public analytics_detail::Table<vela_cn_clock> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_clock";
    static constexpr uint8_t ACTION_SHOW = 1;
    static constexpr uint8_t ACTION_BACK = 2;
    static constexpr uint8_t ACTION_CLICK_SAVE = 3;
    // `clock_time` and `clock_repeat` when they do not apply.
    static constexpr int32_t NOT_APPLICABLE = 9999;

    vela_cn_clock() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_clock& action(uint8_t v) { return Set("action", v); }
    // Hour and minute as HHMM read as a number: 705 for 07:05.
    vela_cn_clock& clock_time(int32_t v) { return Set("clock_time", v); }
    // The chosen week days' digits as a number: 135 for Monday, Wednesday, Friday.
    vela_cn_clock& clock_repeat(int64_t v) { return Set("clock_repeat", v); }

    // Both numbers must arrive already encoded: the time is hour * 100 + minute, so 21:30 is 21 *
    // 100 + 30 = 2130.
    static void DoReport(uint8_t actionCode, int32_t time, int64_t clockRepeat);
};

// The twin of vela_cn_level_bot: both carry a single int32_t level, written as given without a
// range check, and differ in table name and key.
class vela_cn_level_oru : public analytics_detail::Table<vela_cn_level_oru> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_level_oru";

    vela_cn_level_oru() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_level_oru& level_oru(int32_t v) { return Set("level_oru", v); }

    static void DoReport(int32_t level);
};

class vela_cn_level_bot : public analytics_detail::Table<vela_cn_level_bot> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_level_bot";

    vela_cn_level_bot() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_level_bot& level_bot(int32_t v) { return Set("level_bot", v); }

    static void DoReport(int32_t level);
};

// Has no reset() override, so it keeps the inherited one. item and day_repeat are bytes: an id of
// 256 would wrap to 0, and a tag id of 99 could not be told from NOT_APPLICABLE.
class vela_cn_reminder_edit : public analytics_detail::Table<vela_cn_reminder_edit> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_reminder_edit";
    static constexpr uint8_t ACTION_SHOW = 1;
    static constexpr uint8_t CLICK_BACK = 2;
    static constexpr uint8_t CLICK_SAVE = 3;
    static constexpr uint8_t ACTION_SAVE_SUCCESS = 4;
    // `item` and `day_repeat`, and `item_txt`, when they do not apply.
    static constexpr uint8_t NOT_APPLICABLE = 99;
    // Text form of the same marker, because item_txt is a string field. A reminder whose text is
    // 99 looks the same as one without text.
    static constexpr const char* NOT_APPLICABLE_TEXT = "99";

    vela_cn_reminder_edit() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }

    vela_cn_reminder_edit& action(uint8_t v) { return Set("action", v); }
    // The reminder's tag id.
    vela_cn_reminder_edit& item(uint8_t v) { return Set("item", v); }
    // The reminder's text.
    vela_cn_reminder_edit& item_txt(const std::string& v) { return Set("item_txt", v); }
    // The reminder's repeat type.
    vela_cn_reminder_edit& day_repeat(uint8_t v) { return Set("day_repeat", v); }

    // Writes all four fields whatever the action, so an event without a reminder passes the
    // markers: DoReport(CLICK_BACK, NOT_APPLICABLE, NOT_APPLICABLE_TEXT, NOT_APPLICABLE) gives 2,
    // 99, "99" and 99.
    static void DoReport(uint8_t actionCode, uint8_t itemCode, const std::string& itemText,
                         uint8_t dayRepeat);
};

// reset() sets action to 0, which is no action code, but does not set pagefrom; a chain written by
// hand has to set it, as DoReport does.
class vela_cn_reminder_list : public analytics_detail::Table<vela_cn_reminder_list> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_reminder_list";
    static constexpr uint8_t ACTION_SHOW = 1;
    static constexpr uint8_t CLICK_BACK = 2;
    static constexpr uint8_t CLICK_NEW = 3;
    static constexpr uint8_t CLICK_DELETE = 4;
    static constexpr uint8_t FROM_TOOLBOX = 1;
    static constexpr uint8_t FROM_GUIDE = 2;

    vela_cn_reminder_list() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_reminder_list& action(uint8_t v) { return Set("action", v); }
    vela_cn_reminder_list& pagefrom(uint8_t v) { return Set("pagefrom", v); }

    // pagefrom FROM_GUIDE when the list was opened by the guide.
    static void DoReport(uint8_t actionCode, bool isGuide);
};

// The codes are its own: CLICK_DELETE is 2 here and 4 in vela_cn_reminder_list.
class vela_cn_reminder_list_deletewindow
    : public analytics_detail::Table<vela_cn_reminder_list_deletewindow> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_reminder_list_deletewindow";
    static constexpr uint8_t ACTION_SHOW = 1;
    static constexpr uint8_t CLICK_DELETE = 2;
    static constexpr uint8_t CLICK_CANCEL = 3;

    vela_cn_reminder_list_deletewindow() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_reminder_list_deletewindow& action(uint8_t v) { return Set("action", v); }

    static void DoReport(uint8_t actionCode);
};

// CLICK_NEW is 2 here but 3 in vela_cn_reminder_list, so take the constant from the class whose
// row is being filled.
class vela_cn_reminder_list_newwindow
    : public analytics_detail::Table<vela_cn_reminder_list_newwindow> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_reminder_list_newwindow";
    static constexpr uint8_t ACTION_SHOW = 1;
    static constexpr uint8_t CLICK_NEW = 2;

    vela_cn_reminder_list_newwindow() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_reminder_list_newwindow& action(uint8_t v) { return Set("action", v); }

    static void DoReport(uint8_t actionCode);
};

// Carries action alone; codes 3 to 7 tell which entry was clicked.
class vela_cn_toolbox : public analytics_detail::Table<vela_cn_toolbox> {
  public:
    static constexpr const char* TABLE_NAME = "vela_cn_toolbox";
    static constexpr uint8_t ACTION_SHOW = 1;
    static constexpr uint8_t ACTION_BACK = 2;
    static constexpr uint8_t ACTION_CLICK_CLOTHES = 3;
    static constexpr uint8_t ACTION_CLICK_CLOCK = 4;
    static constexpr uint8_t ACTION_CLICK_SETTINGS = 5;
    static constexpr uint8_t ACTION_CLICK_CALL_SHOW = 6;
    static constexpr uint8_t ACTION_CLICK_REMIND = 7;

    vela_cn_toolbox() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_cn_toolbox& action(uint8_t v) { return Set("action", v); }

    static void DoReport(uint8_t actionCode);
};

// The caller chains the setters and calls report(), as there is no static function. Payment
// outcomes start at 101, apart from the screen events 1 to 3, so a click and its later result are
// separate codes.
class vela_coin_recharge : public analytics_detail::Table<vela_coin_recharge> {
  public:
    static constexpr const char* TABLE_NAME = "vela_coin_recharge";
    static constexpr int32_t ActionShow = 1;
    static constexpr int32_t ActionClickItem = 2;
    static constexpr int32_t ActionClose = 3;
    static constexpr int32_t ActionPaySuccess = 101;
    static constexpr int32_t ActionPayCancel = 102;
    static constexpr int32_t ActionPayFailure = 103;
    // Despite the prefix, this and ActionPayWayNone belong with SetPayWay: as an action, 1 means
    // ActionShow.
    static constexpr int32_t ActionPayWayWeiXin = 1;
    static constexpr int32_t ActionPayWayNone = 0;
    static constexpr int32_t SourceBuyGoods = 1;
    static constexpr int32_t SourceCoinBalance = 2;
    // `item_type` without a package.
    static constexpr const char* NoItem = "0";

    vela_coin_recharge() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_coin_recharge& SetAction(int32_t v) { return Set("action", v); }
    // The package id, under the key "item_type".
    vela_coin_recharge& SetItemId(const std::string& v) { return Set("item_type", v); }
    vela_coin_recharge& SetPayWay(int32_t v) { return Set("payment_way", v); }
    vela_coin_recharge& SetSource(int32_t v) { return Set("source", v); }
};

class vela_double_coin : public analytics_detail::Table<vela_double_coin> {
  public:
    static constexpr const char* TABLE_NAME = "vela_double_coin";
    static constexpr int32_t ActionUpGradeDialogShow = 1;
    static constexpr int32_t ActionClickGetDirect = 2;
    static constexpr int32_t ActionClickDoubleGet = 3;
    static constexpr int32_t ActionGetDirectSuccess = 101;
    static constexpr int32_t ActionDoubleGetSuccess = 102;

    vela_double_coin() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_double_coin& setAction(int32_t v) { return Set("action", v); }
};

// A row is filled either by the single setters for one good, or by SetGoodsData for a basket. The
// latter writes item_id, item_type, item_status and item_price but not action, so SetAction is
// still needed.
class vela_shop_buy : public analytics_detail::Table<vela_shop_buy> {
  public:
    static constexpr const char* TABLE_NAME = "vela_shop_buy";
    static constexpr int32_t ActionPreView = 1;
    static constexpr int32_t ActionClickSave = 2;
    static constexpr int32_t ActionClickBuy = 3;
    static constexpr int32_t ActionBuyCancel = 4;
    static constexpr int32_t ActionBuySuccess = 101;
    static constexpr int32_t ActionBuyCoinNotEnough = 102;
    static constexpr int32_t ActionBuyFailure = 103;
    static constexpr int32_t TypeClothes = 1;
    static constexpr int32_t TypeHairStyle = 2;
    static constexpr int32_t TypeBackGround = 3;
    static constexpr int32_t StatusNotOwn = 1;
    static constexpr int32_t StatusOwn = 2;

    vela_shop_buy() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_shop_buy& SetAction(int32_t v) { return Set("action", v); }
    vela_shop_buy& SetProductId(const std::string& v) { return Set("item_id", v); }
    vela_shop_buy& SetItemType(int32_t v) { return Set("item_type", v); }
    vela_shop_buy& SetStatus(int32_t v) { return Set("item_status", v); }
    vela_shop_buy& SetPrice(int32_t v) { return Set("item_price", v); }

    // The item type of a goods category: hair style, background and
    // clothes suit; 0 for any other.
    static int32_t ItemTypeOfCategory(int32_t category);

    // The item type of a wrapped good (anything whose Bean() gives a record
    // with `category`, by pointer, shared pointer or reference); 0 for a
    // missing good.
    template <typename Goods>
    static int32_t GetItemType(const Goods& goods) {
        // Good() gives null for a missing wrapper and also when Bean() returns null, so category
        // is read only from a real record. A shared pointer to a good of category 16 gives
        // TypeClothes, 1.
        const auto* good = Good(goods);
        return good != nullptr ? ItemTypeOfCategory(good->category) : 0;
    }

    // For a basket: item_id every product id followed by ";", item_type and
    // item_status 0, item_price the sum of the prices. An empty list sets
    // nothing; missing goods are left out.
    template <typename List>
    vela_shop_buy& SetGoodsData(const List& goodsList) {
        // Returns before any setter runs, so the row's fields stay as they were.
        if (std::empty(goodsList)) {
            return *this;
        }
        std::string ids;
        // The sum is kept in 32 bits, so the basket's total must stay within int32_t.
        int32_t price = 0;
        // Goods with id a at 30 and id b at 50, with a null between them, give "a;b;" and 80. If
        // each entry is missing, the fields are still set, with no ids and a price of 0.
        for (const auto& goods : goodsList) {
            if (const auto* good = Good(goods)) {
                // product_id has to be text: += with a number would append the character with that
                // code.
                ids += good->product_id;
                ids += ';';
                price += good->price;
            }
        }
        return SetProductId(ids).SetItemType(0).SetStatus(0).SetPrice(price);
    }

  private:
    // The record inside a wrapped good, or null.
    template <typename Goods>
    static auto Good(const Goods& goods) {
        // The choice is made at compile time and the branches not taken are dropped, so goods->
        // and goods. never have to compile for the same type. In each case Bean() must return a
        // pointer, as the callers receive it as one.
        if constexpr (std::is_pointer_v<Goods>) {
            return goods != nullptr ? goods->Bean() : nullptr;
        } else if constexpr (requires { goods.get(); }) {
            // Chosen for anything with a get() member, which smart pointers have. A plain good
            // with a get() of its own would land here as well, and fail to compile unless it also
            // acts like a pointer.
            return goods ? goods->Bean() : nullptr;
        } else {
            // A reference cannot be null, so only the result of Bean() can be. goods is const
            // here, so Bean() must be a const member.
            return goods.Bean();
        }
    }
};

// The codes of action and source overlap: ActionClickWatchAd and SourceFromChat are both 2 and
// both int32_t, so the compiler does not notice a constant given to the wrong setter.
class vela_unlock_time : public analytics_detail::Table<vela_unlock_time> {
  public:
    static constexpr const char* TABLE_NAME = "vela_unlock_time";
    static constexpr int32_t ActionShowDialog = 1;
    static constexpr int32_t ActionClickWatchAd = 2;
    static constexpr int32_t ActionUnlockSuccess = 3;
    static constexpr int32_t SourceFromTime = 1;
    static constexpr int32_t SourceFromChat = 2;

    vela_unlock_time() { Start(); }
    std::string getTableName() const override { return TABLE_NAME; }
    void reset() override;

    vela_unlock_time& setAction(int32_t v) { return Set("action", v); }
    vela_unlock_time& setSource(int32_t v) { return Set("source", v); }
};

}  // namespace oru::business::report
