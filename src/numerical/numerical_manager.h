#pragma once

#include <any>
#include <functional>
#include <typeindex>
#include <utility>
#include <vector>

namespace oru {

// A callback that knows what it was built from, so that a second one built
// from the same object and method (or the same free function) compares equal
// and can unregister the first.
template <typename... Args>
class NumericalCallback {
  public:
    NumericalCallback() = default;
    NumericalCallback(std::nullptr_t) {}

    template <typename T>
    NumericalCallback(T* target, void (T::*method)(Args...))
        : _target(target), _method(method), _sameMethod(&SameMethod<void (T::*)(Args...)>) {
        if (target != nullptr && method != nullptr) {
            _call = [target, method](Args... args) { (target->*method)(args...); };
        }
    }

    NumericalCallback(void (*function)(Args...))
        : _method(function), _sameMethod(&SameMethod<void (*)(Args...)>) {
        if (function != nullptr) {
            _call = function;
        }
    }

    explicit operator bool() const { return static_cast<bool>(_call); }
    void operator()(Args... args) const { _call(args...); }

    bool operator==(const NumericalCallback& other) const {
        if (!_call || !other._call) {
            return !_call && !other._call;
        }
        return _target == other._target && _sameMethod == other._sameMethod &&
               _sameMethod(_method, other._method);
    }

  private:
    template <typename M>
    static bool SameMethod(const std::any& a, const std::any& b) {
        return std::any_cast<M>(a) == std::any_cast<M>(b);
    }

    const void* _target = nullptr;
    std::any _method;
    bool (*_sameMethod)(const std::any&, const std::any&) = nullptr;
    std::function<void(Args...)> _call;
};

// diffExp: the experience just added.
using OnExpChanged = NumericalCallback<int>;
// memoryValue: the amount by which the memory gauge just grew.
using OnMemoryChanged = NumericalCallback<int>;
// memoryLevel: the new fill count; memoryValue: the memory value now stored.
using OnMemoryFull = NumericalCallback<int, int>;
// level: the new level.
using OnLevelChanged = NumericalCallback<int>;

// Where growth milestones go to the analytics tables: an empty hook reports
// through the table's class; tests set hooks to see the rows.
struct NumericalReport {
    // "vela_cn_level_oru" with "level_oru" = the new fill count.
    std::function<void(int levelOru)> reportLevelOru;
    // "vela_cn_level_bot" with "level_bot" = the new level.
    std::function<void(int levelBot)> reportLevelBot;
};

// The growth rules: experience fills the memory gauge, a full gauge opens an
// upgrade cycle and may raise Pim's level. Every value lives in the
// preferences store and is read at each use. Main thread only.
class NumericalManager {
  public:
    static NumericalManager& GetInstance();

    int GetExperience() const;
    int GetMemoryFullTimes() const;
    int GetMemoryValue() const;
    int GetLevel() const;
    // Writes the level without telling anyone.
    void SetLevel(int level);

    // The single entry for growth. Dropped, with nobody told, while a cycle
    // is being upgraded.
    void AddExperience(int addValue);

    // Null callbacks are ignored; register appends without looking for
    // duplicates, unregister removes the first equal entry.
    void RegisterExpSubscriber(const OnExpChanged& callback);
    void UnregisterExpSubscriber(const OnExpChanged& callback);
    void RegisterMemoryChangeSubscriber(const OnMemoryChanged& callback);
    void UnregisterMemoryChangeSubscriber(const OnMemoryChanged& callback);
    void RegisterMemoryFullSubscriber(const OnMemoryFull& callback);
    void UnregisterMemoryFullSubscriber(const OnMemoryFull& callback);
    void RegisterLevelSubscriber(const OnLevelChanged& callback);
    void UnregisterLevelSubscriber(const OnLevelChanged& callback);

    // Stores memory = currentValue + diffValue and tells the memory-change
    // subscribers diffValue; a sum beyond 32 bits stops at the edge, and the
    // subscribers hear how far the gauge really moved.
    void IncreaseMemory(int currentValue, int diffValue);

    void SetReport(NumericalReport report) { _report = std::move(report); }

    // Back to a fresh manager (own handler only, no report hooks) and the
    // tables read again from the current resources.
    static void ResetForTests();

  private:
    NumericalManager();

    void HandleExpChanged(int diffExp);
    void StoreMemory(int currentValue, int newValue);
    void UpgradeMemory(int memoryFullTimes);
    void IncreaseLevel(int currentLevel);

    std::vector<OnExpChanged> _expSubscribers;
    std::vector<OnMemoryChanged> _memoryChangeSubscribers;
    std::vector<OnMemoryFull> _memoryFullSubscribers;
    std::vector<OnLevelChanged> _levelSubscribers;
    NumericalReport _report;
};

}  // namespace oru
