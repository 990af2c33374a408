/*
 * Asks the shell's static method for the version code as a 32-bit integer.
 */
#include "platform/app_info.h"

#include <cstdint>

#include "engine/bridge.h"

namespace oru {

int AppInfo::GetAppVersionCode() {
    return engine::Bridge::Instance().GetStatic<int32_t>(kClassName, "getCurrentVersion");
}

}  // namespace oru
