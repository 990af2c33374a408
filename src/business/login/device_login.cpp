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
    if (!answer || !answer->data || !answer->data->hasExtra || !answer->data->extra.hasUserInfo) {
        return nullptr;
    }
    return &answer->data->extra.userInfo;
}

void Keep(const UserInfoBean& info) {
    UserInfoManager::saveUserInfo(info);
    UserInfoManager::setAccessToken(info.accessToken);
}

}  // namespace

void IOSDeviceLogin::DeviceRegist(Action action) {
    StringParams form = {{DID, HttpUtils::GetLoginDid()},
                         {KEY, HttpUtils::GetLoginKey()},
                         {TYPE, "1"},
                         {EXTRA, GETUSER}};
    NetworkManager::Instance().PostString<HttpResult<DataBean>>(
        NetworkImp::TYPE_REQUEST_ACCOUNT, HttpConst::AccountUrl(HttpConst::DEVICE_REGIST_URL), form,
        std::move(action));
}

void IOSDeviceLogin::login(Action action) {
    StringParams form = {{DID, HttpUtils::GetLoginDid()},
                         {SIGN, HttpUtils::GetLoginSign()},
                         {TYPE, "1"},
                         {EXTRA, GETUSER}};
    NetworkManager::Instance().PostString<HttpResult<DataBean>>(
        NetworkImp::TYPE_REQUEST_ACCOUNT, HttpConst::AccountUrl(HttpConst::DEVICE_LOGIN_URL), form,
        std::move(action));
}

BusinessLoginHelper& BusinessLoginHelper::Get() {
    return SingleTon<BusinessLoginHelper>::Instance();
}

void BusinessLoginHelper::DeviceLogin(OnDeviceLogin action) {
    if (HttpUtils::GetLoginDid().empty()) {
        KLog::Warning(kTag, "DeviceId is Null");
        return;
    }
    _action = std::move(action);
    IOSDeviceLogin::DeviceRegist([this](std::optional<HttpResult<DataBean>> answer) {
        if (answer && answer->ret == HttpCode::CODE_REQUEST_SUCCESS) {
            KLog::Info(kTag, "device registered");
        }
        if (!answer) {
            if (_action) {
                _action(false, std::nullopt);
            }
            return;
        }
        if (answer->ret == HttpCode::CODE_REQUEST_SUCCESS) {
            if (const UserInfoBean* info = UserInfoOf(answer)) {
                Keep(*info);
                Login();
            } else if (_action) {
                _action(false, std::nullopt);
            }
        } else if (answer->ret == HttpCode::CODE_USUER_IS_EXIST) {
            KLog::Info(kTag, "device already registered, logging in");
            Login();
        } else {
            KLog::Warning(kTag, "device register refused: ret {0}", answer->ret);
        }
    });
}

void BusinessLoginHelper::Login() {
    IOSDeviceLogin::login([this](std::optional<HttpResult<DataBean>> answer) {
        if (answer && answer->ret == HttpCode::CODE_REQUEST_SUCCESS) {
            if (const UserInfoBean* info = UserInfoOf(answer)) {
                Keep(*info);
                if (_action) {
                    _action(true, *info);
                }
            }
            return;
        }
        if (_action) {
            _action(false, std::nullopt);
        }
    });
}

}  // namespace oru
