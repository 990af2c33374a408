#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "business/login/login_beans.h"
#include "business/network/http_result.h"

namespace oru {

// The requests of the device-login service.
class IOSDeviceLogin {
  public:
    static constexpr const char* DID = "did";
    static constexpr const char* KEY = "key";
    static constexpr const char* SIGN = "sign";
    static constexpr const char* TYPE = "type";
    static constexpr const char* EXTRA = "extra";
    static constexpr const char* SSO_TOKEN = "sso_token";
    static constexpr const char* GETUSER = "getuser";

    using Action = std::function<void(std::optional<HttpResult<DataBean>>)>;
    // `action` is not called when the transfer fails or the answer cannot be
    // read; `onFailure` is, when given.
    static void DeviceRegist(Action action, std::function<void()> onFailure = nullptr);
    static void login(Action action, std::function<void()> onFailure = nullptr);
};

using OnDeviceLogin = std::function<void(bool loggedIn, std::optional<UserInfoBean> info)>;

class IBusinessLogin {
  public:
    virtual ~IBusinessLogin() = default;
    virtual void Init() = 0;
    virtual void DeviceLogin(OnDeviceLogin action) = 0;
};

// Register the device, then log in; the user record and its access token
// are stored on the way. One login at a time: a DeviceLogin while another
// is in flight is ignored.
class BusinessLoginHelper : public IBusinessLogin {
  public:
    static BusinessLoginHelper& Get();
    void Init() override {}
    void DeviceLogin(OnDeviceLogin action) override;
    void regist() {}
    void WeichatLogin() {}
    void QQLogin() {}
    void PhoneLogin() {}

    // From the register request until the attempt has its outcome: logged
    // in, refused, or a transfer that failed or was dropped.
    bool InFlight() const;

  private:
    struct Attempt;
    static void LogIn(const std::shared_ptr<Attempt>& attempt);

    std::weak_ptr<Attempt> _attempt;
};

}  // namespace oru
