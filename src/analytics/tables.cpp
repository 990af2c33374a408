/*
 * Holds the bodies behind the analytics tables: static functions that make a temporary row, fill
 * it through chained setters and send it with report(), and the reset() overrides that put a row's
 * preset state in place. Some of the functions also log what they send. Apart from the rows, the
 * shared state is one replaceable function that tells how the device is connected, guarded by a
 * mutex, with a scan of the network interfaces as the fallback. ItemTypeOfCategory translates shop
 * categories into the codes of the buy table.
 */
#include "analytics/tables.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <mutex>
#include <utility>

#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"Report"};
}  // namespace

void vela_cn_chat::Report(int32_t nodeId, int32_t sectionId, uint8_t clickCode, uint8_t paraType,
                          int32_t valueCode) {
    // The temporary lives until the end of the full expression, so the references returned by the
    // setters stay valid through report().
    vela_cn_chat()
        .node_id(nodeId)
        .section_id(sectionId)
        .click(clickCode)
        .para_type(paraType)
        .value(valueCode)
        .report();
}

void vela_cn_mainpage::Report(uint8_t clickCode) {
    vela_cn_mainpage().click(clickCode).report();
}

void vela_guide_flow::Report(uint8_t guideType, uint8_t valueCode) {
    vela_guide_flow().guide_type(guideType).value(valueCode).report();
}

namespace memory::report {

void vela_memories_detail::reset() {
    setForce(true);
}

void vela_memories_detail::ReportAll(uint8_t actionCode, int64_t memoryId, bool isFirst) {
    // The row stores 1 or 2, not a boolean's 1 or 0: true gives IS_FIRST and false gives
    // IS_NOT_FIRST.
    const uint8_t first = isFirst ? IS_FIRST : IS_NOT_FIRST;
    KLog::Debug(kTag, "vela_memories_detail action={0} memories_id={1} is_first={2}",
                static_cast<int>(actionCode), memoryId, static_cast<int>(first));
    vela_memories_detail().action(actionCode).memories_id(memoryId).is_first(first).report();
}

void vela_memories_list::reset() {
    setForce(true);
}

void vela_memories_list::ReportAll(uint8_t actionCode, int64_t memoryId, int32_t countCollected) {
    vela_memories_list()
        .action(actionCode)
        .memories_id(memoryId)
        .memories_num(countCollected)
        .report();
}

}  // namespace memory::report

namespace wardrobe::report {

void vela_cn_wardrobe::reset() {
    setForce(true);
}

void vela_cn_wardrobe::ReportAll(uint8_t actionCode, const std::string& goodsId,
                                 const std::string& price) {
    KLog::Debug(kTag, "vela_cn_wardrobe action={0} clothes_id={1} clothes_price={2}",
                static_cast<int>(actionCode), goodsId, price);
    vela_cn_wardrobe().action(actionCode).clothes_id(goodsId).clothes_price(price).report();
}

void vela_cn_wardrobe_window::reset() {
    setForce(true);
}

void vela_cn_wardrobe_window::ReportAll(uint8_t actionCode, const std::string& goodsId,
                                        const std::string& price) {
    KLog::Debug(kTag, "vela_cn_wardrobe_window action={0} clothes_id={1} clothes_price={2}",
                static_cast<int>(actionCode), goodsId, price);
    vela_cn_wardrobe_window().action(actionCode).clothes_id(goodsId).clothes_price(price).report();
}

}  // namespace wardrobe::report

namespace business::report {

namespace {

// Guards networkSource, which SetNetworkSource may replace while another thread is making a row.
std::mutex networkMutex;
std::function<int32_t()> networkSource;

// Some interface besides loopback is up, running and has an address.
int32_t DesktopNetwork() {
    ifaddrs* list = nullptr;
    // On failure no list is handed back, so this early return has nothing to free.
    if (::getifaddrs(&list) != 0) {
        return vela_cn_adsdk_view_video::NetworkNone;
    }
    int32_t network = vela_cn_adsdk_view_video::NetworkNone;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        const bool up = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_RUNNING) != 0;
        const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // ifa_addr can be null, and an interface can also be listed with a link-level address, so
        // an IPv4 or IPv6 entry is required.
        const bool addressed =
            entry->ifa_addr != nullptr &&
            (entry->ifa_addr->sa_family == AF_INET || entry->ifa_addr->sa_family == AF_INET6);
        if (up && !loopback && addressed) {
            network = vela_cn_adsdk_view_video::NetworkLocalArea;
            // One match is enough. Leaving by break, not return, lets the list be freed below.
            break;
        }
    }
    ::freeifaddrs(list);
    return network;
}

}  // namespace

// network is written here and not by a setter, so the row holds the state found when reset() runs.
void vela_cn_adsdk_view_video::reset() {
    set("network", CurrentNetwork());
    setForce(true);
}

int32_t vela_cn_adsdk_view_video::CurrentNetwork() {
    std::function<int32_t()> source;
    {
        std::lock_guard lock(networkMutex);
        // The function is copied under the lock and called after its release, so a slow source
        // blocks no other thread, and one that calls SetNetworkSource cannot deadlock on the
        // non-recursive mutex.
        source = networkSource;
    }
    // Calling an empty std::function would throw, so an empty one selects the interface scan
    // instead.
    return source ? source() : DesktopNetwork();
}

void vela_cn_adsdk_view_video::SetNetworkSource(std::function<int32_t()> source) {
    std::lock_guard lock(networkMutex);
    networkSource = std::move(source);
}

void vela_cn_call::reset() {
    // 99 lies outside the action codes 1 to 4 and the status codes 1 and 2, so a field left at it
    // reads as having no value.
    action(DEFAULT_VALUE).status_call(DEFAULT_VALUE).status_music(DEFAULT_VALUE);
}

void vela_cn_call::DoReport(uint8_t actionCode, uint8_t callStatus, uint8_t musicStatus) {
    vela_cn_call().action(actionCode).status_call(callStatus).status_music(musicStatus).report();
}

void vela_cn_clock::reset() {
    setForce(true);
}

void vela_cn_clock::DoReport(uint8_t actionCode, int32_t time, int64_t clockRepeat) {
    vela_cn_clock().action(actionCode).clock_time(time).clock_repeat(clockRepeat).report();
}

void vela_cn_level_oru::reset() {
    setForce(true);
}

void vela_cn_level_oru::DoReport(int32_t level) {
    vela_cn_level_oru().level_oru(level).report();
}

void vela_cn_level_bot::reset() {
    setForce(true);
}

void vela_cn_level_bot::DoReport(int32_t level) {
    vela_cn_level_bot().level_bot(level).report();
}

void vela_cn_reminder_edit::DoReport(uint8_t actionCode, uint8_t itemCode,
                                     const std::string& itemText, uint8_t dayRepeat) {
    vela_cn_reminder_edit()
        .action(actionCode)
        .item(itemCode)
        .item_txt(itemText)
        .day_repeat(dayRepeat)
        .report();
}

void vela_cn_reminder_list::reset() {
    // The action codes begin at 1, so 0 stands for none chosen yet.
    action(0);
}

void vela_cn_reminder_list::DoReport(uint8_t actionCode, bool isGuide) {
    vela_cn_reminder_list()
        .action(actionCode)
        .pagefrom(isGuide ? FROM_GUIDE : FROM_TOOLBOX)
        .report();
}

void vela_cn_reminder_list_deletewindow::reset() {
    action(0);
}

void vela_cn_reminder_list_deletewindow::DoReport(uint8_t actionCode) {
    vela_cn_reminder_list_deletewindow().action(actionCode).report();
}

void vela_cn_reminder_list_newwindow::reset() {
    action(0);
}

void vela_cn_reminder_list_newwindow::DoReport(uint8_t actionCode) {
    vela_cn_reminder_list_newwindow().action(actionCode).report();
}

void vela_cn_toolbox::reset() {
    setForce(true);
}

void vela_cn_toolbox::DoReport(uint8_t actionCode) {
    vela_cn_toolbox().action(actionCode).report();
}

void vela_coin_recharge::reset() {
    setForce(true);
}

void vela_double_coin::reset() {
    setForce(true);
}

void vela_shop_buy::reset() {
    setForce(true);
}

// Category and item type number the same goods differently: 1 becomes 2, 2 becomes 3 and 16
// becomes 1. Passing a category straight to SetItemType would report a hair style as clothes.
int32_t vela_shop_buy::ItemTypeOfCategory(int32_t category) {
    // The goods categories: 1 hair style, 2 background, 16 clothes suit.
    switch (category) {
        case 1:
            return TypeHairStyle;
        case 2:
            return TypeBackGround;
        case 16:
            return TypeClothes;
        default:
            return 0;
    }
}

void vela_unlock_time::reset() {
    setForce(true);
}

}  // namespace business::report

}  // namespace oru
