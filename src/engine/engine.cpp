/*
 * Owns the one current engine and drives its frames: RunFrame moves the clock once, then steps
 * transfers, queued actions, scenes, input, components and timed steps in a fixed order. Hooks and
 * focus listeners are called from copies of their lists, so callbacks may change the lists, and
 * both take their ids from one counter. Get builds the engine on demand, while Shutdown empties it
 * in stages before letting it go. The engine's own state has no lock.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "engine/animator.h"
#include "engine/dispatcher.h"
#include "engine/log.h"
#include "engine/run_log.h"
#include "engine/tween.h"
#include "engine/web.h"

namespace engine {

namespace {
// A function-local static is built on first use, so code running during static initialisation can
// already reach it.
std::unique_ptr<Engine>& Slot() {
    static std::unique_ptr<Engine> slot;
    return slot;
}
// Real frames longer than this count as this long, so a stall does not
// make everything jump.
constexpr double kMaxRealDelta = 1.0 / 3.0;
}  // namespace

Engine& Engine::Get() {
    auto& slot = Slot();
    if (!slot) {
        slot = std::make_unique<Engine>(EngineConfig{});
    }
    return *slot;
}

bool Engine::Exists() {
    return Slot() != nullptr;
}

void Engine::Shutdown() {
    auto& slot = Slot();
    if (!slot) {
        return;
    }
    // Scenes go first, while the engine is still reachable for their hooks.
    slot->_scenes->Clear();
    slot->_steps->Clear();
    slot->_input->Clear();
    // These go while the slot is still filled: the dispatcher reads its time from the engine, and
    // its reset waits for worker actions that are still running.
    WebClient::ResetForTests();
    Dispatcher::ResetForTests();
    slot.reset();
}

// The old engine is gone before the new one is built, so references from an earlier Get() must not
// be kept across this call.
Engine& Engine::Reset(EngineConfig config) {
    Shutdown();
    Slot() = std::make_unique<Engine>(config);
    return *Slot();
}

Engine::Engine(EngineConfig config)
    : _config(config),
      _world(std::make_unique<World>()),
      _steps(std::make_unique<Scheduler>()),
      _scenes(std::make_unique<SceneManager>()),
      _input(std::make_unique<Input>()),
      _animators(std::make_unique<AnimatorSystem>()),
      _tweens(std::make_unique<TweenSystem>()),
      _screenWidth(config.screenWidth),
      _screenHeight(config.screenHeight) {}

Engine::~Engine() = default;

void Engine::RunFrame() {
    // A nested frame would move the clock again halfway through the outer one, so the inner call
    // returns without running anything.
    if (_inFrame) {
        Log::Error("Engine", "RunFrame called from inside a frame");
        return;
    }
    _inFrame = true;
    const auto began = std::chrono::steady_clock::now();
    if (_config.clock == ClockMode::Virtual) {
        _deltaTime = _config.frameSeconds;
    } else {
        const auto now = std::chrono::steady_clock::now();
        // The first real frame has no earlier one to measure from and takes one configured step.
        // After that a gap of 2 seconds counts as a third of a second.
        _deltaTime = _realStarted ? std::chrono::duration<double>(now - _lastRealFrame).count()
                                  : _config.frameSeconds;
        _deltaTime = std::min(_deltaTime, kMaxRealDelta);
        _lastRealFrame = now;
        _realStarted = true;
    }
    ++_frameCount;
    RunLog& runLog = RunLog::Instance();
    if (runLog.Mode() != RunLogMode::Off) {
        // The run log may replace the delta, so it is asked before the delta is added to the time,
        // and after the frame number it needs has moved on.
        _deltaTime = runLog.BeginFrame(_frameCount, _deltaTime, _config.clock == ClockMode::Real);
    }
    _time += _deltaTime;
    // A replay's input arrives where the window's would.
    runLog.DeliverDue(_frameCount);
    RunHooks(FramePhase::Events);

    WebClient& web = WebClient::Instance();
    if (_config.clock == ClockMode::Virtual && _config.ioWaitMilliseconds > 0 &&
        web.InFlight() > 0) {
        // Waiting before the pump lets this same frame handle what arrives meanwhile.
        web.WaitForActivity(_config.ioWaitMilliseconds);
    }
    web.Pump();
    Dispatcher::Instance().Pump();
    _scenes->ProcessPending();

    _input->Process();
    RunHooks(FramePhase::Input);

    _world->RunStarts();
    _world->RunUpdates();
    _tweens->Step(_frameCount, _deltaTime);
    _animators->Step(_deltaTime);
    RunHooks(FramePhase::Update);
    _steps->ResumeFrameWaits(_time, _frameCount);

    _world->RunLateUpdates();
    RunHooks(FramePhase::LateUpdate);
    RunHooks(FramePhase::Render);
    _steps->ResumeEndOfFrame();
    RunHooks(FramePhase::EndOfFrame);

    // The frame still counts as running during deletion, so a RunFrame call from a destructor is
    // refused as well.
    _world->FlushDestroyed();
    _inFrame = false;

    // This covers the whole frame, with its hooks and any network wait. Of equally long frames the
    // earliest is kept.
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ++_timings.frames;
    _timings.totalSeconds += took;
    if (took > _timings.longestSeconds) {
        _timings.longestSeconds = took;
        _timings.longestFrame = _frameCount;
    }
}

void Engine::Advance(double seconds) {
    // The small subtraction absorbs rounding: at 1/60 second a frame, 0.1 seconds may divide to a
    // hair over 6 and must still give 6 frames, while 0.11 gives 7.
    const int frames = static_cast<int>(std::ceil(seconds / _config.frameSeconds - 1e-6));
    AdvanceFrames(frames);
}

void Engine::AdvanceFrames(int frames) {
    // A quit request lets the current frame finish and stops the ones after it.
    for (int i = 0; i < frames && !_quitRequested; ++i) {
        RunFrame();
    }
}

void Engine::SetFocus(bool hasFocus) {
    if (hasFocus == _hasFocus) {
        return;
    }
    // Set before anyone is told, so HasFocus() already gives the new answer inside the callbacks.
    _hasFocus = hasFocus;
    _world->DeliverFocus(hasFocus);
    // Unlike a hook, a listener removed by an earlier one in this pass still gets this call.
    auto listeners = _focusListeners;
    for (auto& [id, fn] : listeners) {
        fn(hasFocus);
    }
}

int Engine::AddFocusListener(std::function<void(bool)> listener) {
    const int id = _nextHookId++;
    _focusListeners.emplace_back(id, std::move(listener));
    return id;
}

void Engine::RemoveFocusListener(int id) {
    std::erase_if(_focusListeners, [id](const auto& l) { return l.first == id; });
}

bool Engine::IsBusy() const {
    // Actions waiting in the dispatcher do not count as busy.
    return WebClient::Instance().InFlight() > 0 || _scenes->PendingCount() > 0;
}

int Engine::AddHook(FramePhase phase, std::function<void()> hook) {
    // Hooks and listeners never share an id from this counter, so an id given to the wrong remove
    // call matches nothing.
    const int id = _nextHookId++;
    _hooks.push_back({id, phase, std::move(hook)});
    return id;
}

void Engine::RemoveHook(int id) {
    std::erase_if(_hooks, [id](const Hook& h) { return h.id == id; });
}

void Engine::RunHooks(FramePhase phase) {
    // A hook may add or remove hooks: the ones added wait for the next pass,
    // and one removed by an earlier hook of this pass does not run after.
    std::vector<std::pair<int, std::function<void()>>> due;
    for (const auto& h : _hooks) {
        if (h.phase == phase) {
            due.emplace_back(h.id, h.fn);
        }
    }
    for (auto& [id, fn] : due) {
        const bool present = std::any_of(_hooks.begin(), _hooks.end(),
                                         [id = id](const Hook& h) { return h.id == id; });
        if (present) {
            fn();
        }
    }
}

void Engine::RequestQuit(int exitCode) {
    _quitRequested = true;
    _exitCode = exitCode;
}

void Engine::SetScreenSize(int width, int height) {
    _screenWidth = std::max(1, width);
    _screenHeight = std::max(1, height);
}

// Made on first need, and again whenever `_runner` tests false.
GameObject& Engine::Runner() {
    if (!_runner) {
        GameObject* runner = GameObject::Create("CoroutineRunner");
        GameObject::DontDestroyOnLoad(runner);
        _runner = runner;
    }
    return *_runner;
}

}  // namespace engine
