#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/audio.h"

namespace oru {

// Loads sounds named by an address; today only packaged clips,
// "resource://" + resource path.
class AudioLoader {
  public:
    static constexpr std::string_view Scheme = "resource://";

    // With the "resource://" scheme: loads the clip at the rest of the
    // address, hands it (null when there is no such sound) to `action` and
    // returns true. Any other address returns false and leaves `action` alone.
    static bool LoadAudio(const std::string& uri,
                          const std::function<void(engine::AudioClipPtr)>& action);
};

}  // namespace oru
