#pragma once

#include "engine/object.h"

namespace oru {

// The business service of start-up, on its own persistent object
// "BusinessInit": at its first frame it configures the business package
// with the deployment's secrets, prepares the device-login data and logs
// in; a successful login asks the app server for the user's data. Until a
// login succeeds, each return of the app's focus tries again (unless one
// is still in flight), so one stalled try does not leave a whole run
// logged out.
class BusinessSingleton : public engine::Component {
  public:
    static constexpr const char* InstanceObjName = "BusinessInit";
    std::string_view Kind() const override { return "BusinessSingleton"; }

    static BusinessSingleton& GetInstance();

    // Pre-loads the reward video of the upgrade dialog.
    void LoadAd();
    void Start() override;
    void OnApplicationFocus(bool hasFocus) override;

    bool LoggedIn() const { return _loggedIn; }

  private:
    void DeviceLogin();

    bool _started = false;
    bool _loggedIn = false;
};

}  // namespace oru
