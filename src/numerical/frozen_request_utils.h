#pragma once

#include <functional>
#include <optional>

#include "net/app_records.h"

namespace oru {

// The app server's word on the cooling time: "/1/api/cool_time" with the
// common parameters and no others.
class FrozenRequestUtils {
  public:
    // Seconds left in `Interval` (0 or less: not frozen) and the reward-video
    // skips left today in `today_last_time`.
    using FrozenData = oru::FrozenData;

    // Posts the request; `callback` gets the answer on the main thread, or
    // nothing when the connection failed or the answer did not read.
    static void GetFrozenTime(std::function<void(std::optional<FrozenData>)> callback);

    // Refreshes "today_last_times" from the server and nothing else.
    static void GetVideoLeftTime();

    // What GetVideoLeftTime does with an answer: only a successful one is
    // stored, since a refused answer carries no count at all (its fields
    // read 0) and would otherwise hide the skips the user still has.
    static void StoreVideoLeftTime(const std::optional<FrozenData>& data);
};

}  // namespace oru
