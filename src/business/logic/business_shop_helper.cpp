/*
 * Buys mall products in one request and keeps the secondary-line props values in the preferences.
 * A purchase goes through BusinessHttpManager, and the answer's `ret` is reduced to the two flags
 * of ShopOutcome. The props methods are independent of purchases: they read and write preference
 * keys, and their readers fall back to nothing or zero when no usable value is stored.
 */
#include "business/logic/business_shop_helper.h"

#include <exception>

#include "business/logic/request_server.h"
#include "business/network/single_ton.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"BusinessShopHelper"};
}  // namespace

BusinessShopHelper& BusinessShopHelper::Get() {
    return SingleTon<BusinessShopHelper>::Instance();
}

void BusinessShopHelper::StartShopPay(const std::vector<std::string>& productIds,
                                      ShopOutcome action) {
    if (productIds.empty()) {
        KLog::Debug(kTag, "selectGoodsItemBeans is null");
        return;
    }
    BusinessHttpManager::PayGamePropsByRequest(
        productIds, [action = std::move(action)](std::optional<HttpStringResult> answer) {
            if (!action) {
                return;
            }
            // Only the envelope counts: its data (the lines per product) is not read.
            if (!answer || BusinessHttpManager::IsNoTokenAnswer(answer)) {
                // A request that was never sent for want of a token reports the same as one that
                // got no answer.
                action(false, false);
                return;
            }
            // With ret 0 the action gets (true, true), with ret 2 (true, false), and with another
            // value such as 1 (false, false).
            const bool bought = answer->ret == SHOP_RESULT_SUCCESS;
            action(bought || answer->ret == SHOP_RESULT_NOT_ENGOUGH, bought);
        });
}

// ---- SecondaryLinePropsManage ----

bool SecondaryLinePropsManage::savePropsBean(const std::optional<SecondaryLinePropsBean>& bean) {
    // Nothing is written without a bean, so a stored one stays as it was.
    if (!bean) {
        return false;
    }
    return Prefs::SetJson(PrefsKeys::SECONDARY_LINE_PROPS_INFO, *bean);
}

std::optional<SecondaryLinePropsBean> SecondaryLinePropsManage::getPropsBean() {
    auto json = Prefs::GetJson(PrefsKeys::SECONDARY_LINE_PROPS_INFO);
    if (!json) {
        return std::nullopt;
    }
    try {
        return json->get<SecondaryLinePropsBean>();
    } catch (const std::exception& e) {
        // A stored value of the wrong shape is logged and treated as absent; it is not removed
        // from the preferences.
        KLog::Warning(kTag, "the stored secondary-line props do not read: {0}", e.what());
        return std::nullopt;
    }
}

bool SecondaryLinePropsManage::savePropsCount(int count) {
    return Prefs::SetJson(PrefsKeys::SECONDARY_LINE_PROPS_COUNT, count);
}

int SecondaryLinePropsManage::getPropsCount() {
    auto json = Prefs::GetJson(PrefsKeys::SECONDARY_LINE_PROPS_COUNT);
    // get<int>() would throw on a value such as a string, so the type is checked first and a
    // non-integer counts as 0.
    if (!json || !json->is_number_integer()) {
        return 0;
    }
    return json->get<int>();
}

bool SecondaryLinePropsManage::saveDiamondBuyTipCount(int count) {
    return Prefs::SetInt(PrefsKeys::USE_DIAMOND_BUY_TIP_COUNT, count);
}

int SecondaryLinePropsManage::getDiamondBuyTipCount() {
    return Prefs::GetInt(PrefsKeys::USE_DIAMOND_BUY_TIP_COUNT, 0);
}

}  // namespace oru
