/*
 * Passes events from feature screens to the story and starts side stories at set experience
 * totals. An immediate event goes straight from SendMessage to Fire; a delayed one waits in a list
 * until ObtainDelayEvents hands it to Fire. One recursive lock guards the observers and the stored
 * events and stays held while observers run, so an observer can call back in on its own thread
 * while other threads wait. Apart from that channel, GetExpTrigger maps a total to a trigger, and
 * a trigger that starts a section of the extra story does so through an existing StoryMaster.
 */
#include "story/story_events.h"

#include <algorithm>

#include "engine/dispatcher.h"
#include "models/audio_manager.h"
#include "numerical/numerical_manager.h"
#include "platform/klog.h"
#include "story/story_config.h"
#include "story/story_master.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"StoryEventManager"};

// Read or replaced only with HolderLock() held.
std::unique_ptr<StoryEventManager>& Holder() {
    static std::unique_ptr<StoryEventManager> instance;
    return instance;
}

std::mutex& HolderLock() {
    static std::mutex lock;
    return lock;
}

// Starts the extra story's section of `category` at its first root.
void StartExtraSection(int category) {
    auto extra = StoryConfig::GetExtraStory();
    if (!extra) {
        return;
    }
    // Get() would create a master, so its existence is asked first. The caller-show start arrives
    // here after a delay, in which the master may have gone.
    if (!StoryMaster::Exists()) {
        return;  // nobody plays stories
    }
    StoryMaster& master = StoryMaster::Get();
    auto section = master.SpecialSection(extra.get(), category);
    if (!section) {
        KLog::Warning(KLog::Tag{"ExpTrigger"}, "the extra story has no section of category {0}",
                      category);
        return;
    }
    master.Start(section, 0);
}

}  // namespace

StoryEventManager::StoryEventManager() {
    _observers.reserve(3);
    _delayEvents.reserve(10);
}

StoryEventManager& StoryEventManager::GetInstance() {
    std::lock_guard lock(HolderLock());
    auto& instance = Holder();
    if (!instance) {
        instance.reset(new StoryEventManager());
    }
    return *instance;
}

// Drops the observers and the stored events with the instance; references from earlier
// GetInstance() calls must not be used afterwards.
void StoryEventManager::ResetForTests() {
    std::lock_guard lock(HolderLock());
    Holder().reset();
}

void StoryEventManager::Scribe(IStoryEventObserver* observer) {
    if (observer == nullptr) {
        return;
    }
    std::lock_guard lock(_accessLock);
    if (std::find(_observers.begin(), _observers.end(), observer) == _observers.end()) {
        _observers.push_back(observer);
    }
}

// Fire holds the same lock during its calls, so this waits for a round running on another thread;
// once it returns, no such round is still calling the observer.
void StoryEventManager::UnScribe(IStoryEventObserver* observer) {
    std::lock_guard lock(_accessLock);
    _observers.erase(std::remove(_observers.begin(), _observers.end(), observer), _observers.end());
}

// A delayed event is kept even when nobody is subscribed yet; an immediate one without observers
// is lost.
void StoryEventManager::SendMessage(const std::string& action, std::any args, bool isDelay) {
    KLog::Debug(kTag, "event {0}, delayed {1}", action, isDelay);
    if (isDelay) {
        std::lock_guard lock(_accessLock);
        _delayEvents.emplace_back(action, std::move(args));
        return;
    }
    Fire(action, args);
}

void StoryEventManager::Fire(const std::string& action, const std::any& args) {
    std::lock_guard lock(_accessLock);
    // A copy: an observer may subscribe or leave while it is being called.
    auto observers = _observers;
    for (auto* observer : observers) {
        // One that left during this round is not called any more.
        if (std::find(_observers.begin(), _observers.end(), observer) != _observers.end()) {
            observer->OnReceived(action, args);
        }
    }
}

void StoryEventManager::ObtainDelayEvents(const std::vector<std::string>& actions) {
    for (const auto& action : actions) {
        ObtainDelayEvents(action);
    }
}

void StoryEventManager::ObtainDelayEvents(const std::string& action) {
    if (action.empty()) {
        return;
    }
    std::lock_guard lock(_accessLock);
    // Copied out before firing, because a handler may post a delayed event, and the growing list
    // would invalidate iterators into it. The backward walk puts the newest first: with A1, B1, A2
    // stored, a request for A fires A2, then A1.
    std::vector<std::pair<std::string, std::any>> matching;
    for (auto it = _delayEvents.rbegin(); it != _delayEvents.rend(); ++it) {
        if (it->first == action) {
            matching.push_back(*it);
        }
    }
    for (const auto& [name, args] : matching) {
        Fire(name, args);
        // Two events of one action add its name twice; the second erase pass then finds nothing
        // left.
        _processedActions.push_back(name);
    }
    // Removed after firing: a handler that posts the same action again keeps
    // its new event only if it was posted after the collection ended.
    for (const auto& processed : _processedActions) {
        _delayEvents.erase(std::remove_if(_delayEvents.begin(), _delayEvents.end(),
                                          [&](const auto& e) { return e.first == processed; }),
                           _delayEvents.end());
    }
    _processedActions.clear();
}

size_t StoryEventManager::DelayedCount() const {
    std::lock_guard lock(_accessLock);
    return _delayEvents.size();
}

// The total must equal a listed value: 1500 gives a trigger, while 1499 and 1501 give null. 1100
// and 1700 share one class.
std::unique_ptr<ExpTrigger> ExpTrigger::GetExpTrigger(int exp) {
    switch (exp) {
        case ExpToolBoxGuide:
        case ExpToolBoxGuide2:
            return std::make_unique<ToolBoxGuideExpTrigger>();
        case ExpCallerShowGuide:
            return std::make_unique<CallerShowGuideExpTrigger>();
        case ExpRemindGuide:
            return std::make_unique<RemindGuideExpTrigger>();
        default:
            return nullptr;
    }
}

int ToolBoxGuideExpTrigger::GetTriggerStoryCategory() const {
    return StorySection::CATEGORY_EXTRA_TOOLBOX_GUIDE;
}

void ToolBoxGuideExpTrigger::OnTriggered(engine::GameObject*, int) {}

int CallerShowGuideExpTrigger::GetTriggerStoryCategory() const {
    return StorySection::CATEGORY_EXTRA_CALLER_SHOW_GUIDE;
}

// The total is read again, so nothing rings if the experience has already moved on from the value
// that chose this trigger.
void CallerShowGuideExpTrigger::OnTriggered(engine::GameObject*, int exp) {
    if (exp != ExpCallerShowGuide || NumericalManager::GetInstance().GetExperience() != exp) {
        return;
    }
    MAudioManager::GetInstance().PlaySoundEffect(RingSound, RingVolume);
    int category = GetTriggerStoryCategory();
    // Captures the category alone, not `this`: StoryMaster destroys the trigger right after
    // OnTriggered, long before the delay is over.
    engine::Dispatcher::Instance().QueueOnMainThread([category] { StartExtraSection(category); },
                                                     StartDelaySeconds);
}

int RemindGuideExpTrigger::GetTriggerStoryCategory() const {
    return StorySection::CATEGORY_EXTRA_REMIND_GUIDE;
}

// Starts at once, with no check of the total. The object passed in is not needed, since
// StartExtraSection finds the master itself.
void RemindGuideExpTrigger::OnTriggered(engine::GameObject*, int) {
    StartExtraSection(GetTriggerStoryCategory());
}

}  // namespace oru
