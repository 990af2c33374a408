/*
 * Fetches the cooling time and today's remaining video skips from the app server and, for callers
 * that want it, stores the skip count in the preferences.
 */
#include "numerical/frozen_request_utils.h"

#include "business/logic/business_sdk.h"
#include "business/logic/request_server.h"
#include "net/http_common_params.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"FrozenRequestUtils"};
}

void FrozenRequestUtils::GetFrozenTime(std::function<void(std::optional<FrozenData>)> callback) {
    RequestServerHelper::PostRequest<FrozenData>(
        NetworkImp::TYPE_REQUEST_BUSINESS, HttpUrlConstant::Url(HttpUrlConstant::CoolTime),
        HttpCommonParams::CreateCommonParams(), std::move(callback));
}

void FrozenRequestUtils::GetVideoLeftTime() {
    // Interval is left unread here, so this refresh neither starts nor ends a freeze.
    GetFrozenTime([](std::optional<FrozenData> data) { StoreVideoLeftTime(data); });
}

void FrozenRequestUtils::StoreVideoLeftTime(const std::optional<FrozenData>& data) {
    if (!data) {
        return;
    }
    if (data->ret != 0) {
        KLog::Warning(kTag, "cool_time refused ({0}); today's skips kept", data->ret);
        return;
    }
    PrefsUtils::SetCurrentDayLastWatchTimes(data->today_last_time);
}

}  // namespace oru
