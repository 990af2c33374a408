/*
 * Asks the app server for the user's coins and owned goods and keeps the answers in the
 * preferences. Each request hands its answer to a static handler of its own; new coins are then
 * announced as an event, goods go to the caller's callback.
 */
#include "net/user_info.h"

#include "app/core/event_manager.h"
#include "business/logic/business_sdk.h"
#include "business/logic/request_server.h"
#include "net/http_common_params.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"UserInfo"};
}

void UserInfo::RequestInfo() {
    RequestServerHelper::PostRequest<UserMessageBean>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::UserInfo),
        HttpCommonParams::CreateCommonParams(),
        [](std::optional<UserMessageBean> answer) { OnUserInfo(answer); });
}

void UserInfo::OnUserInfo(const std::optional<UserMessageBean>& answer) {
    if (!answer || answer->ret != 0) {
        return;
    }
    if (answer->coinsList.empty()) {
        return;
    }
    // Stored before the event goes out, so that a CoinRefresh listener reading the preferences
    // finds the new balance.
    PrefsUtils::SetCurrentCoins(answer->coinsList.front().count);
    EventManager::Instance().SendEvent(EventID::CoinRefresh);
}

void UserInfo::GetUserProduct(std::function<void(const UserProducts&)> callback) {
    RequestServerHelper::PostRequest<UserProducts>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::UserProduct),
        HttpCommonParams::CreateCommonParams(),
        [callback = std::move(callback)](std::optional<UserProducts> answer) {
            OnUserProducts(answer, callback);
        });
}

void UserInfo::OnUserProducts(const std::optional<UserProducts>& answer,
                              const std::function<void(const UserProducts&)>& callback) {
    if (!answer) {
        return;
    }
    // Goods "a" and "b" are stored as "a;b;". A present but empty list stores an empty text over
    // the earlier ids; without hasList they stay.
    if (answer->ret == 0 && answer->hasList) {
        std::string ids;
        for (const auto& id : answer->list) {
            ids += id + ";";
        }
        KLog::Info(kTag, "GetUserProduct: {0}", ids);
        PrefsUtils::SetOwnedGoodsIds(ids);
    }
    // Runs for a non-zero ret too, so the receiver has to check ret itself.
    if (callback) {
        callback(*answer);
    }
}

}  // namespace oru
