#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace engine {
class GameObject;
}

namespace oru {

struct StoryEventConstants {
    // Event names.
    struct Action {
        static constexpr const char* ActionAlarmGuide = "AlarmGuide";
        static constexpr const char* ActionClothesGuide = "ClothesGuide";
        static constexpr const char* ActionMemoryGuide = "MemoryGuide";
        static constexpr const char* ActionToolBoxGuide = "ToolBoxGuide";
        static constexpr const char* ActionMainSceneGuide = "MainSceneGuide";
        static constexpr const char* ActionCallerShowGuide = "CallerShowGuide";
        static constexpr const char* ActionRemindGuide = "RemindGuide";
    };
    struct GuideType {
        // The "guide" parameter of a "MainSceneGuide" event.
        struct MainGuide {
            static constexpr int MemoryGuide = 1;
            static constexpr int FeedingGuide = 2;
            static constexpr int FillUserInfoGuide = 3;
            static constexpr int HighFiveGuide = 4;
            static constexpr int ChatMessageGuide = 5;
            static constexpr int CallerShowGuide = 6;
        };
        struct ToolBoxGuide {
            static constexpr int ClothesGuide = 1;
            static constexpr int CallerShowGuide = 2;
        };
    };
    // The results guide screens report; the children of a waiting guide node
    // are told apart by them.
    struct EventState {
        struct AlarmGuide {
            static constexpr int Cancel = 1;
            static constexpr int SettingFailed = 2;
            static constexpr int FirstSetSuccessful = 3;
            static constexpr int SetSuccessful = 4;
        };
        struct ClothesGuide {
            static constexpr int ChangeSuccessful = 11;
            static constexpr int NoChange = 12;
            static constexpr int NeedShow = 3;
            static constexpr int DoNotNeedShow = 4;
        };
        struct ToolBoxGuide {
            static constexpr int Finished = 21;
        };
        struct MemoryGuide {
            static constexpr int Finished = 31;
        };
        struct FillUserInfoGuide {
            static constexpr int Finished = 41;
            static constexpr int Cancel = 42;
        };
        struct CallerShowGuide {
            static constexpr int Successful = 51;
            static constexpr int Failed = 52;
        };
        struct RemindGuide {
            static constexpr int Finished = 0;
        };
    };
};

// A receiver of story events. Every receiver sees every action and picks
// its own.
class IStoryEventObserver {
  public:
    virtual ~IStoryEventObserver() = default;
    virtual void OnReceived(const std::string& action, const std::any& args) = 0;
};

// The channel between feature screens and the story: a screen that finishes
// a guided task posts its result as a delayed event before it returns to the
// main scene, and the main scene collects the delayed events when it starts.
// Delayed events live in memory only.
class StoryEventManager {
  public:
    static StoryEventManager& GetInstance();
    // A fresh channel (tests).
    static void ResetForTests();

    // Appends `observer` unless it is already there. Not owned: an observer
    // unsubscribes before it goes away.
    void Scribe(IStoryEventObserver* observer);
    void UnScribe(IStoryEventObserver* observer);

    // With `isDelay` the event is stored for a later collection; without it
    // every observer gets it at once, in subscription order.
    void SendMessage(const std::string& action, std::any args, bool isDelay);
    // Fires the stored events of each action in turn, newest first, then
    // forgets them.
    void ObtainDelayEvents(const std::vector<std::string>& actions);
    void ObtainDelayEvents(const std::string& action);

    size_t DelayedCount() const;

  private:
    StoryEventManager();
    void Fire(const std::string& action, const std::any& args);

    std::vector<IStoryEventObserver*> _observers;
    std::vector<std::pair<std::string, std::any>> _delayEvents;
    std::vector<std::string> _processedActions;
    // Re-entrant: an observer may post events while it is being called.
    mutable std::recursive_mutex _accessLock;
};

// A side story started when the total experience hits an exact value.
class ExpTrigger {
  public:
    static constexpr int ExpToolBoxGuide = 1100;
    static constexpr int ExpCallerShowGuide = 1500;
    static constexpr int ExpToolBoxGuide2 = 1700;
    static constexpr int ExpRemindGuide = 2100;

    virtual ~ExpTrigger() = default;
    virtual int GetTriggerStoryCategory() const = 0;
    // `master` is the story master's object, `exp` the total experience.
    virtual void OnTriggered(engine::GameObject* master, int exp) = 0;

    // A new trigger for exactly `exp`, or null.
    static std::unique_ptr<ExpTrigger> GetExpTrigger(int exp);
};

class ToolBoxGuideExpTrigger : public ExpTrigger {
  public:
    int GetTriggerStoryCategory() const override;
    void OnTriggered(engine::GameObject* master, int exp) override;
};

// The phone rings, and three seconds later Oru starts the caller-show guide.
class CallerShowGuideExpTrigger : public ExpTrigger {
  public:
    static constexpr const char* RingSound = "Audio/SoundEffect/caller_show_ring";
    static constexpr float RingVolume = 0.2f;
    static constexpr float StartDelaySeconds = 3.0f;
    int GetTriggerStoryCategory() const override;
    void OnTriggered(engine::GameObject* master, int exp) override;
};

class RemindGuideExpTrigger : public ExpTrigger {
  public:
    int GetTriggerStoryCategory() const override;
    void OnTriggered(engine::GameObject* master, int exp) override;
};

}  // namespace oru
