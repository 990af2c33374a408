#pragma once

namespace oru {

// The screen notch as the shell reports it.
class NotchUtils {
  public:
    static constexpr const char* kClassName = "com.qxqx.tonefx.base.utils.NotchScreenUtil";

    // False when the shell class is unavailable.
    static bool HasNotch();
    // The notch height in pixels; 0 on a screen without a notch, whatever
    // height the shell would report.
    static int GetNotchHeight();
};

}  // namespace oru
