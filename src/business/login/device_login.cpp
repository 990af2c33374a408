/*
 * Runs a device login as a chain of two account requests: register the device, then log in once
 * registering succeeds with a user record or reports that the device exists. The callbacks of both
 * requests share one Attempt, while the helper keeps only a weak pointer to it, so the state of
 * the login follows from whether that attempt is still alive and unsettled. User records go into
 * UserInfoManager before the caller's action hears of success. The action gets true, false or no
 * call, depending on how the chain ends.
 */
#include "business/login/device_login.h"

#include "business/login/login_manager.h"
#include "business/network/http_const.h"
#include "business/network/network_manager.h"
#include "business/network/single_ton.h"
#include "business/utils/http_utils.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"DeviceLogin"};

// The answer's user record, when it carries one.
const UserInfoBean* UserInfoOf(const std::optional<HttpResult<DataBean>>& answer) {
    // The tests run from the outside in, because each one relies on the one before it. The
    // returned pointer points into the answer, so it must not outlive it.
    if (!answer || !answer->data || !answer->data->hasExtra || !answer->data->extra.hasUserInfo) {
        return nullptr;
    }
    return &answer->data->extra.userInfo;
}

// The token is stored inside the record and again under its own key, where getAccessToken finds it
// without parsing the record.
void Keep(const UserInfoBean& info) {
    UserInfoManager::saveUserInfo(info);
    UserInfoManager::setAccessToken(info.accessToken);
}

}  // namespace

void IOSDeviceLogin::DeviceRegist(Action action, std::function<void()> onFailure) {
    StringParams form = {{DID, HttpUtils::GetLoginDid()},
                         {KEY, HttpUtils::GetLoginKey()},
                         {TYPE, "1"},
                         {EXTRA, GETUSER}};
    NetworkManager::Instance().PostString<HttpResult<DataBean>>(
        NetworkImp::TYPE_REQUEST_ACCOUNT, HttpConst::AccountUrl(HttpConst::DEVICE_REGIST_URL), form,
        std::move(action), std::move(onFailure));
}

void IOSDeviceLogin::login(Action action, std::function<void()> onFailure) {
    // Differs from the register form in sending SIGN where that one sends KEY.
    StringParams form = {{DID, HttpUtils::GetLoginDid()},
                         {SIGN, HttpUtils::GetLoginSign()},
                         {TYPE, "1"},
                         {EXTRA, GETUSER}};
    NetworkManager::Instance().PostString<HttpResult<DataBean>>(
        NetworkImp::TYPE_REQUEST_ACCOUNT, HttpConst::AccountUrl(HttpConst::DEVICE_LOGIN_URL), form,
        std::move(action), std::move(onFailure));
}

// One login from register to outcome. The request callbacks own it, so a
// transfer dropped without a callback (the client or the runner torn down)
// ends the attempt too.
struct BusinessLoginHelper::Attempt {
    OnDeviceLogin action;
    // Needed beside the weak pointer: a callback may still own the attempt after its outcome is
    // known, and this flag ends it at once.
    bool done = false;

    // Settles the attempt before the action runs, so the action may start
    // the next one.
    void Finish(std::optional<bool> loggedIn, std::optional<UserInfoBean> info = std::nullopt) {
        done = true;
        // An empty loggedIn settles the attempt silently: the action is not told anything.
        if (loggedIn && action) {
            action(*loggedIn, std::move(info));
        }
    }
};

// Second step of the chain. Capturing the attempt by value keeps it alive after the register
// callbacks are gone.
void BusinessLoginHelper::LogIn(const std::shared_ptr<Attempt>& attempt) {
    IOSDeviceLogin::login(
        [attempt](std::optional<HttpResult<DataBean>> answer) {
            if (answer && answer->ret == HttpCode::CODE_REQUEST_SUCCESS) {
                if (const UserInfoBean* info = UserInfoOf(answer)) {
                    // Stored before Finish, so the action already finds the new record and token
                    // in UserInfoManager.
                    Keep(*info);
                    attempt->Finish(true, *info);
                } else {
                    KLog::Warning(kTag, "device login answered without a user");
                    attempt->Finish(std::nullopt);
                }
                return;
            }
            attempt->Finish(false);
        },
        [attempt] {
            KLog::Warning(kTag, "device login did not go through");
            attempt->Finish(std::nullopt);
        });
}

BusinessLoginHelper& BusinessLoginHelper::Get() {
    return SingleTon<BusinessLoginHelper>::Instance();
}

bool BusinessLoginHelper::InFlight() const {
    // A null lock means that no callback owns the attempt any more, which counts as ended even
    // though done was not set.
    auto attempt = _attempt.lock();
    return attempt && !attempt->done;
}

void BusinessLoginHelper::DeviceLogin(OnDeviceLogin action) {
    // The later caller's action is dropped, not queued; it does not hear the outcome of the
    // running attempt.
    if (InFlight()) {
        KLog::Info(kTag, "a device login is in flight already");
        return;
    }
    // Returns before an attempt exists, so InFlight stays false and a later call can try again.
    // The action is not called.
    if (HttpUtils::GetLoginDid().empty()) {
        KLog::Warning(kTag, "DeviceId is Null");
        return;
    }
    auto attempt = std::make_shared<Attempt>();
    attempt->action = std::move(action);
    // Set before the request goes out, so InFlight is true from here on. The local shared pointer
    // keeps the attempt alive until the callbacks hold their copies.
    _attempt = attempt;
    IOSDeviceLogin::DeviceRegist(
        [attempt](std::optional<HttpResult<DataBean>> answer) {
            if (!answer) {
                attempt->Finish(false);
                return;
            }
            if (answer->ret == HttpCode::CODE_REQUEST_SUCCESS) {
                KLog::Info(kTag, "device registered");
                if (const UserInfoBean* info = UserInfoOf(answer)) {
                    // This record and token are in place before the login request; a login answer
                    // with a user replaces both.
                    Keep(*info);
                    LogIn(attempt);
                } else {
                    attempt->Finish(false);
                }
            } else if (answer->ret == HttpCode::CODE_USUER_IS_EXIST) {
                // Nothing is stored on this path until the login answer brings the user record.
                KLog::Info(kTag, "device already registered, logging in");
                LogIn(attempt);
            } else {
                KLog::Warning(kTag, "device register refused: ret {0}", answer->ret);
                attempt->Finish(std::nullopt);
            }
        },
        [attempt] {
            KLog::Warning(kTag, "device register did not go through");
            attempt->Finish(std::nullopt);
        });
}

}  // namespace oru
