#include "numerical/numerical_manager.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "analytics/tables.h"
#include "numerical/numerical_config.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"Experience"};

// The stored values are 32-bit; a sum beyond them stops at the edge instead
// of wrapping round to the other sign.
int Saturate(int64_t value) {
    return static_cast<int>(std::clamp<int64_t>(value, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

int SaturatedAdd(int a, int b) {
    return Saturate(static_cast<int64_t>(a) + b);
}

template <typename C>
void Register(std::vector<C>& list, const C& callback) {
    if (callback) {
        list.push_back(callback);
    }
}

template <typename C>
void Unregister(std::vector<C>& list, const C& callback) {
    if (!callback) {
        return;
    }
    auto it = std::find(list.begin(), list.end(), callback);
    if (it != list.end()) {
        list.erase(it);
    }
}

// Runs over a copy, so a subscriber that registers or unregisters while
// being told cannot invalidate the walk; a throwing subscriber stops it.
template <typename C, typename... Args>
void Notify(const std::vector<C>& list, Args... args) {
    const std::vector<C> snapshot = list;
    for (const auto& callback : snapshot) {
        callback(args...);
    }
}

}  // namespace

NumericalManager& NumericalManager::GetInstance() {
    static NumericalManager instance;
    return instance;
}

NumericalManager::NumericalManager() {
    // The gauge rules must run before anyone else hears about experience.
    _expSubscribers.emplace_back(this, &NumericalManager::HandleExpChanged);
}

void NumericalManager::ResetForTests() {
    NumericalManager& manager = GetInstance();
    manager._expSubscribers.clear();
    manager._memoryChangeSubscribers.clear();
    manager._memoryFullSubscribers.clear();
    manager._levelSubscribers.clear();
    manager._report = {};
    manager._expSubscribers.emplace_back(&manager, &NumericalManager::HandleExpChanged);
    NumericalConfig::ResetForTests();
}

int NumericalManager::GetExperience() const {
    return PrefsUtils::GetExperienceValue();
}

int NumericalManager::GetMemoryFullTimes() const {
    return PrefsUtils::GetMemoryFullTimes();
}

int NumericalManager::GetMemoryValue() const {
    return PrefsUtils::GetMemoryValue();
}

int NumericalManager::GetLevel() const {
    return PrefsUtils::GetLevel();
}

void NumericalManager::SetLevel(int level) {
    PrefsUtils::SetLevel(level);
}

void NumericalManager::AddExperience(int addValue) {
    if (PrefsUtils::IsUpgrading()) {
        KLog::Info(kTag, "升级中，不加经验");
        return;
    }
    // Without the tables every call would count as a full gauge; better to
    // keep the stored values as they are.
    if (!NumericalConfig::GetInstance().IsLoaded()) {
        KLog::Error(kTag, "no growth tables, experience {0} dropped", addValue);
        return;
    }
    const int experience = SaturatedAdd(PrefsUtils::GetExperienceValue(), addValue);
    if (addValue != 0) {
        KLog::Info(kTag, "增加经验值: {0}, 当前经验值: {1}", addValue, experience);
    }
    PrefsUtils::SetExperienceValue(experience);
    Notify(_expSubscribers, addValue);
}

void NumericalManager::HandleExpChanged(int diffExp) {
    const int memoryFullTimes = PrefsUtils::GetMemoryFullTimes();
    const int memory = PrefsUtils::GetMemoryValue();
    // A fill count at the top has no next fill in the table either.
    const int threshold =
        NumericalConfig::GetInstance().GetMemoryThreshold(SaturatedAdd(memoryFullTimes, 1));
    if (static_cast<int64_t>(memory) + diffExp < threshold) {
        IncreaseMemory(memory, diffExp);
        return;
    }
    // The surplus above the threshold does not carry into the next cycle.
    StoreMemory(memory, threshold);
    UpgradeMemory(memoryFullTimes);
}

void NumericalManager::IncreaseMemory(int currentValue, int diffValue) {
    StoreMemory(currentValue, SaturatedAdd(currentValue, diffValue));
}

void NumericalManager::StoreMemory(int currentValue, int newValue) {
    PrefsUtils::SetMemoryValue(newValue);
    // What the gauge really moved by, which at the edges of 32 bits is less
    // than was asked for.
    Notify(_memoryChangeSubscribers, Saturate(static_cast<int64_t>(newValue) - currentValue));
}

void NumericalManager::UpgradeMemory(int memoryFullTimes) {
    const int fullTimes = SaturatedAdd(memoryFullTimes, 1);
    PrefsUtils::SetIsUpgrading(true);
    PrefsUtils::SetMemoryFullTimes(fullTimes);
    if (_report.reportLevelOru) {
        _report.reportLevelOru(fullTimes);
    } else {
        business::report::vela_cn_level_oru::DoReport(fullTimes);
    }
    const int storedTimes = PrefsUtils::GetMemoryFullTimes();
    KLog::Info(kTag, "回忆度累满, 当前累满次数: {0}", storedTimes);
    Notify(_memoryFullSubscribers, storedTimes, PrefsUtils::GetMemoryValue());
    const int level = PrefsUtils::GetLevel();
    if (static_cast<int64_t>(memoryFullTimes) + 1 >=
        NumericalConfig::GetInstance().GetCurrentLevelMaxFullTimes(level)) {
        IncreaseLevel(level);
    }
}

void NumericalManager::IncreaseLevel(int currentLevel) {
    const int level = SaturatedAdd(currentLevel, 1);
    PrefsUtils::SetLevel(level);
    KLog::Info(kTag, "Pim升级，当前等级: {0}", PrefsUtils::GetLevel());
    if (_report.reportLevelBot) {
        _report.reportLevelBot(level);
    } else {
        business::report::vela_cn_level_bot::DoReport(level);
    }
    Notify(_levelSubscribers, level);
}

void NumericalManager::RegisterExpSubscriber(const OnExpChanged& callback) {
    Register(_expSubscribers, callback);
}
void NumericalManager::UnregisterExpSubscriber(const OnExpChanged& callback) {
    Unregister(_expSubscribers, callback);
}
void NumericalManager::RegisterMemoryChangeSubscriber(const OnMemoryChanged& callback) {
    Register(_memoryChangeSubscribers, callback);
}
void NumericalManager::UnregisterMemoryChangeSubscriber(const OnMemoryChanged& callback) {
    Unregister(_memoryChangeSubscribers, callback);
}
void NumericalManager::RegisterMemoryFullSubscriber(const OnMemoryFull& callback) {
    Register(_memoryFullSubscribers, callback);
}
void NumericalManager::UnregisterMemoryFullSubscriber(const OnMemoryFull& callback) {
    Unregister(_memoryFullSubscribers, callback);
}
void NumericalManager::RegisterLevelSubscriber(const OnLevelChanged& callback) {
    Register(_levelSubscribers, callback);
}
void NumericalManager::UnregisterLevelSubscriber(const OnLevelChanged& callback) {
    Unregister(_levelSubscribers, callback);
}

}  // namespace oru
