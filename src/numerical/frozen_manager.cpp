#include "numerical/frozen_manager.h"

#include <algorithm>
#include <utility>

#include "engine/engine.h"
#include "engine/templates.h"
#include "numerical/sand_clock_controller.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"FrozenManager"};

std::function<bool()>& Reachable() {
    static std::function<bool()> reachable;
    return reachable;
}

bool NetworkReachable() {
    return !Reachable() || Reachable()();
}

template <typename Callback>
void AddOnce(std::vector<Callback>& list, const Callback& callback) {
    if (callback && std::find(list.begin(), list.end(), callback) == list.end()) {
        list.push_back(callback);
    }
}

template <typename Callback>
void RemoveOnce(std::vector<Callback>& list, const Callback& callback) {
    auto it = std::find(list.begin(), list.end(), callback);
    if (it != list.end()) {
        list.erase(it);
    }
}

// Callbacks may (un)register while being told, so they are told from a
// copy. An exception from one stops the rest and goes to the caller.
template <typename Callback, typename... Args>
void Tell(const std::vector<Callback>& list, Args... args) {
    const auto copy = list;
    for (const auto& callback : copy) {
        callback(args...);
    }
}

}  // namespace

FrozenManager& FrozenManager::GetInstance() {
    static engine::Ref<FrozenManager> instance;
    if (!instance) {
        engine::GameObject* object = engine::GameObject::Create(InstanceObjName);
        engine::GameObject::DontDestroyOnLoad(object);
        instance = object->AddComponent<FrozenManager>();
    }
    return *instance;
}

void FrozenManager::SetNetworkReachable(std::function<bool()> reachable) {
    Reachable() = std::move(reachable);
}

void FrozenManager::RegisterFrozenStart(const OnFrozenStart& callback) {
    AddOnce(_startWatcher, callback);
}
void FrozenManager::UnRegisterFrozenStart(const OnFrozenStart& callback) {
    RemoveOnce(_startWatcher, callback);
}
void FrozenManager::RegisterFrozenFinish(const OnFrozenFinish& callback) {
    AddOnce(_finishWatcher, callback);
}
void FrozenManager::UnRegisterFrozenFinish(const OnFrozenFinish& callback) {
    RemoveOnce(_finishWatcher, callback);
}
void FrozenManager::RegisterLeftTimeChanged(const OnFrozenTimeChanged& callback) {
    AddOnce(_leftTimeWatcher, callback);
}
void FrozenManager::UnRegisterLeftTimeChanged(const OnFrozenTimeChanged& callback) {
    RemoveOnce(_leftTimeWatcher, callback);
}

void FrozenManager::Start() {
    CheckFrozen();
    auto& events = EventManager::Instance();
    events.RegisterEvent(EventID::StartTime, EventCallBack::Of(this, &FrozenManager::StartFrozen));
    events.RegisterEvent(EventID::EndTime, EventCallBack::Of(this, &FrozenManager::FinishFrozen));
    _eventsRegistered = true;
}

void FrozenManager::OnDestroy() {
    // The bus outlives the engine's objects; it must not call a dead manager.
    if (_eventsRegistered) {
        auto& events = EventManager::Instance();
        events.UnregisterEvent(EventID::StartTime,
                               EventCallBack::Of(this, &FrozenManager::StartFrozen));
        events.UnregisterEvent(EventID::EndTime,
                               EventCallBack::Of(this, &FrozenManager::FinishFrozen));
        _eventsRegistered = false;
    }
    // The countdown is this component's step and ends with it.
    _countDown.reset();
}

void FrozenManager::OnApplicationFocus(bool hasFocus) {
    if (hasFocus) {
        CheckFrozen();
    } else {
        StopLocalCountDown();
    }
}

void FrozenManager::StartFrozen(const EventParams*) {
    ++_freezeSerial;
    SetLeftTime(FROZEN_SECONDS);
    PrefsUtils::SetFrozen(true);
    Tell(_startWatcher);
    StartLocalCountDown();
}

void FrozenManager::FinishFrozen(const EventParams*) {
    // A countdown left running would ask the server again when it runs out,
    // and a second finish would then empty the next cycle's gauge.
    StopLocalCountDown();
    ++_freezeSerial;
    SetLeftTime(0);
    PrefsUtils::SetIsUpgrading(false);
    PrefsUtils::SetFrozen(false);
    PrefsUtils::SetMemoryValue(0);
    Tell(_finishWatcher);
}

void FrozenManager::CheckFrozen() {
    if (PrefsUtils::IsFrozen()) {
        GetServerLeftTime();
    }
}

bool FrozenManager::IsCountingDown() const {
    return _countDown && engine::Engine::Get().Steps().IsRunning(*_countDown);
}

void FrozenManager::StopLocalCountDown() {
    ++_countDownSerial;
    if (_countDown) {
        if (engine::Engine::Exists()) {
            engine::Engine::Get().Steps().Stop(*_countDown);
        }
        _countDown.reset();
    }
}

void FrozenManager::StartLocalCountDown() {
    StopLocalCountDown();
    _countDown = engine::StartStep(this, CountDown(_countDownSerial));
}

engine::Task FrozenManager::CountDown(uint64_t serial) {
    while (_leftTime > 0) {
        co_await engine::WaitSeconds(1);
        SetLeftTime(_leftTime - 1);
        Tell(_leftTimeWatcher, static_cast<int>(_leftTime));
        if (serial != _countDownSerial) {
            co_return;  // a subscriber stopped or restarted the count
        }
    }
    _countDown.reset();
    GetServerLeftTime();
}

void FrozenManager::GetServerLeftTime() {
    if (!NetworkReachable()) {
        KLog::Info(kTag, "no network: the freeze ends here");
        FinishFrozen();
        return;
    }
    engine::Ref<FrozenManager> self(this);
    const uint64_t freeze = _freezeSerial;
    FrozenRequestUtils::GetFrozenTime(
        [self, freeze](std::optional<FrozenRequestUtils::FrozenData> data) {
            if (auto* manager = self.get()) {
                manager->OnGetResult(data, freeze);
            }
        });
}

void FrozenManager::OnGetResult(const std::optional<FrozenRequestUtils::FrozenData>& data,
                                uint64_t freeze) {
    FrozenRequestUtils::StoreVideoLeftTime(data);
    if (freeze != _freezeSerial || !PrefsUtils::IsFrozen()) {
        return;  // asked for a freeze that has ended or been replaced since
    }
    if (!data) {
        // The server cannot be reached: the same as no network, or the chat
        // would stay frozen with nothing left to count.
        KLog::Info(kTag, "cool_time unanswered: the freeze ends here");
        FinishFrozen();
        return;
    }
    if (data->Interval > 0 && !engine::Engine::Get().HasFocus()) {
        return;  // the focus regain asks again and counts from there
    }
    SetLeftTime(data->Interval);
    if (_leftTime > 0) {
        StartLocalCountDown();
    } else {
        FinishFrozen();
    }
}

void FrozenManager::SetLeftTime(int leftTime) {
    _leftTime = leftTime;
    PrefsUtils::SetFrozenLeftTime(leftTime);
}

void RegisterFrozenComponents() {
    engine::ComponentFactory::Register<FrozenManager>("FrozenManager");
    engine::ComponentFactory::Register<SandClockController>("SandClockController");
}

}  // namespace oru
