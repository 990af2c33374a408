#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/core/event_manager.h"
#include "engine/coroutine.h"
#include "engine/object.h"
#include "numerical/frozen_request_utils.h"
#include "numerical/numerical_manager.h"

namespace oru {

// A freeze has begun.
using OnFrozenStart = NumericalCallback<>;
// A freeze has ended and the growth cycle is closed.
using OnFrozenFinish = NumericalCallback<>;
// leftTime: the seconds of the freeze still to go.
using OnFrozenTimeChanged = NumericalCallback<int>;

// The cooling time after a claimed upgrade. The app counts it down locally,
// a second at a time on engine time, but the app server has the last word:
// whenever the local count runs out, the app regains focus or starts again,
// the server is asked how much is left. One instance per process, on its own
// object that survives scene changes. Main thread only.
class FrozenManager : public engine::Component {
  public:
    static constexpr const char* InstanceObjName = "FrozenManager";
    static constexpr int SECOND_PER_MINUTE = 60;
    // The local length of a freeze, before the server has been heard.
    static constexpr int FROZEN_SECONDS = 600;

    std::string_view Kind() const override { return "FrozenManager"; }

    // Makes the object and the component on the first call (and again after
    // an engine reset).
    static FrozenManager& GetInstance();

    // Register appends unless an equal callback (same object and method) is
    // listed; unregister removes it when present. Null callbacks are ignored.
    void RegisterFrozenStart(const OnFrozenStart& callback);
    void UnRegisterFrozenStart(const OnFrozenStart& callback);
    void RegisterFrozenFinish(const OnFrozenFinish& callback);
    void UnRegisterFrozenFinish(const OnFrozenFinish& callback);
    void RegisterLeftTimeChanged(const OnFrozenTimeChanged& callback);
    void UnRegisterLeftTimeChanged(const OnFrozenTimeChanged& callback);

    // The handler of StartTime: a fresh freeze of FROZEN_SECONDS, counted
    // down at once.
    void StartFrozen(const EventParams* param = nullptr);
    // The handler of EndTime, and the end of every freeze: the countdown
    // stops, "is_upgrading", "is_frozen" and "memory_value" go to 0, and the
    // finish callbacks are told. Runs also when nothing was frozen (a cycle
    // that closes without a freeze).
    void FinishFrozen(const EventParams* eventParams = nullptr);
    // Asks the server for the time left when "is_frozen" is 1.
    void CheckFrozen();
    void StopLocalCountDown();

    int LeftTime() const { return _leftTime; }
    bool IsCountingDown() const;

    // Whether the network can be reached at all; without it every ask ends
    // the freeze at once. Unset: assumed reachable, so the request decides.
    static void SetNetworkReachable(std::function<bool()> reachable);

    void Start() override;
    void OnDestroy() override;
    void OnApplicationFocus(bool hasFocus) override;

  private:
    void StartLocalCountDown();
    engine::Task CountDown(uint64_t serial);
    void GetServerLeftTime();
    void OnGetResult(const std::optional<FrozenRequestUtils::FrozenData>& data, uint64_t freeze);
    void SetLeftTime(int leftTime);

    std::vector<OnFrozenStart> _startWatcher;
    std::vector<OnFrozenFinish> _finishWatcher;
    std::vector<OnFrozenTimeChanged> _leftTimeWatcher;
    int32_t _leftTime = 0;
    std::optional<engine::RoutineHandle> _countDown;
    // Bumped by every stop: a countdown that finds its serial outdated after
    // telling its subscribers was stopped meanwhile and must not go on.
    uint64_t _countDownSerial = 0;
    // Bumped by every start and finish of a freeze: a server answer to an
    // ask of an earlier freeze says nothing about the current one.
    uint64_t _freezeSerial = 0;
    bool _eventsRegistered = false;
};

// Registers the template kinds FrozenManager and SandClockController.
void RegisterFrozenComponents();

}  // namespace oru
