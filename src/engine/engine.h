#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/coroutine.h"
#include "engine/input.h"
#include "engine/scene.h"
#include "engine/world.h"

namespace engine {

enum class ClockMode {
    Real,     // frames follow the wall clock
    Virtual,  // every frame advances time by exactly one frame step; nothing sleeps
};

struct EngineConfig {
    ClockMode clock = ClockMode::Virtual;
    double frameSeconds = 1.0 / 60.0;
    // On the virtual clock, a frame with web transfers in flight waits up to
    // this long for network activity, so virtual time does not race ahead
    // of a real server. 0 never waits.
    int ioWaitMilliseconds = 0;
    int screenWidth = 1080;
    int screenHeight = 1920;
};

// The parts of a frame that take hooks, in the order they run. Hooks of a
// phase run after the engine's own work of that phase.
enum class FramePhase { Events, Input, Update, LateUpdate, Render, EndOfFrame };

class AnimatorSystem;
class TweenSystem;

// How long frames took on the steady clock since the last mark. Kept for
// measuring (the automation reports it); nothing that plays reads it.
struct FrameTimes {
    uint64_t frames = 0;
    double totalSeconds = 0;
    double longestSeconds = 0;
    uint64_t longestFrame = 0;  // the frame number of the longest one
};

// The frame loop and the one owner of time: every per-frame system is a
// fixed step of RunFrame, in a fixed order, so no order depends on which
// system happened to be used first. A frame runs:
//   1. the clock moves: Time() and DeltaTime() hold for the whole frame;
//   2. a replay's recorded input, then Events hooks (the window's pointer,
//      keys and focus, read first so that this frame's input sees them);
//   3. web transfers, then the main-thread queue (its due actions);
//   4. pending scene loads;
//   5. input, then Input hooks;
//   6. Start and Update of components;
//   7. tweens, then animators, then Update hooks;
//   8. timed steps (waits in seconds and for frames);
//   9. LateUpdate, then LateUpdate hooks;
//  10. Render hooks;
//  11. steps waiting for the end of the frame, then EndOfFrame hooks;
//  12. deletion of destroyed objects, last.
class Engine {
  public:
    // The current engine, made with the default configuration on first use.
    static Engine& Get();
    static bool Exists();
    // Tears the current engine down (its scenes, steps, queued actions and
    // web transfers) and makes a new one. Tests start from here.
    static Engine& Reset(EngineConfig config = {});
    static void Shutdown();

    explicit Engine(EngineConfig config);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void RunFrame();
    // Runs frames until `seconds` of engine time have passed.
    void Advance(double seconds);
    void AdvanceFrames(int frames);

    double Time() const { return _time; }            // engine time at this frame's start
    double DeltaTime() const { return _deltaTime; }  // seconds since the previous frame
    uint64_t FrameCount() const { return _frameCount; }
    bool InFrame() const { return _inFrame; }
    const EngineConfig& Config() const { return _config; }

    void SetFocus(bool hasFocus);
    bool HasFocus() const { return _hasFocus; }
    int AddFocusListener(std::function<void(bool)> listener);
    void RemoveFocusListener(int id);

    // True while a web transfer, a download or a scene load is in flight.
    bool IsBusy() const;

    const FrameTimes& Timings() const { return _timings; }
    // Starts the frame times afresh from the next frame.
    void MarkTimings() { _timings = {}; }

    int AddHook(FramePhase phase, std::function<void()> hook);
    void RemoveHook(int id);

    void RequestQuit(int exitCode = 0);
    bool QuitRequested() const { return _quitRequested; }
    int ExitCode() const { return _exitCode; }

    int ScreenWidth() const { return _screenWidth; }
    int ScreenHeight() const { return _screenHeight; }
    void SetScreenSize(int width, int height);

    SceneManager& Scenes() { return *_scenes; }
    World& Objects() { return *_world; }
    Scheduler& Steps() { return *_steps; }
    Input& Pointer() { return *_input; }
    TweenSystem& Tweening() { return *_tweens; }
    AnimatorSystem& Animation() { return *_animators; }

    // The object that carries steps of code without an object of its own;
    // it survives scene changes.
    GameObject& Runner();

  private:
    void RunHooks(FramePhase phase);

    EngineConfig _config;
    std::unique_ptr<World> _world;
    std::unique_ptr<Scheduler> _steps;
    std::unique_ptr<SceneManager> _scenes;
    std::unique_ptr<Input> _input;
    // After the world, so they go first: their animators and tween targets
    // are gone or going by then.
    std::unique_ptr<AnimatorSystem> _animators;
    std::unique_ptr<TweenSystem> _tweens;
    Ref<GameObject> _runner;

    double _time = 0;
    double _deltaTime = 0;
    uint64_t _frameCount = 0;
    bool _inFrame = false;
    bool _hasFocus = true;
    bool _quitRequested = false;
    int _exitCode = 0;
    int _screenWidth;
    int _screenHeight;
    std::chrono::steady_clock::time_point _lastRealFrame;
    bool _realStarted = false;
    FrameTimes _timings;

    struct Hook {
        int id;
        FramePhase phase;
        std::function<void()> fn;
    };
    std::vector<Hook> _hooks;
    std::vector<std::pair<int, std::function<void(bool)>>> _focusListeners;
    int _nextHookId = 1;
};

// Starts a step owned by a component: `StartStep(this, Run())`.
inline RoutineHandle StartStep(Component* owner, Task task) {
    return Engine::Get().Steps().Start(std::move(task), owner);
}

}  // namespace engine
