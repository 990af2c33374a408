#pragma once

#include <cstdint>

namespace services {

// What a claimed full gauge pays, and the cooling time every paid claim but
// the user's first starts. The story tool's balance figures repeat these.
inline constexpr int64_t kCoinsPerUpgrade = 10;
inline constexpr int64_t kCoolSeconds = 600;

}  // namespace services
