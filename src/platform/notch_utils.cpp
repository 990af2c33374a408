#include "platform/notch_utils.h"

#include <algorithm>
#include <cstdint>

#include "engine/bridge.h"

namespace oru {

bool NotchUtils::HasNotch() {
    return engine::Bridge::Instance().CallStatic<bool>(kClassName, "checkNotchScreen");
}

int NotchUtils::GetNotchHeight() {
    if (!HasNotch()) {
        return 0;
    }
    // A negative height would push layouts upwards; no notch is the sane reading.
    return std::max<int32_t>(
        0, engine::Bridge::Instance().CallStatic<int32_t>(kClassName, "getNotchHeight"));
}

}  // namespace oru
