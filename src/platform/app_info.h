#pragma once

namespace oru {

class AppInfo {
  public:
    static constexpr const char* kClassName = "com.qxqx.tonefx.base.AppInfo";

    // The shell's version code; 0 when the shell does not say.
    static int GetAppVersionCode();
};

}  // namespace oru
