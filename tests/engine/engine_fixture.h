#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/bridge.h"
#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "engine/ui.h"

// A fresh engine on the virtual clock for every test, with the main thread
// recorded and the packaged assets reachable.
class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::Engine::Reset({});
        engine::Dispatcher::Instance().RecordMainThread();
        engine::Resources::Configure(ORU_TEST_DATA_DIR, testing::TempDir());
    }
    void TearDown() override {
        engine::Engine::Shutdown();
        engine::Bridge::ResetForTests();
        engine::Resources::ResetForTests();
    }
    engine::Engine& E() { return engine::Engine::Get(); }
    // A finger's tap in the middle of an object, a frame for each of down
    // and up.
    void Tap(const engine::GameObject* object) {
        ASSERT_NE(object, nullptr);
        auto rect = engine::ScreenRectOf(*object);
        ASSERT_TRUE(rect) << object->Name();
        const auto c = rect->Centre();
        E().Pointer().Inject({engine::PointerAction::Down, c.x, c.y, 0});
        E().RunFrame();
        E().Pointer().Inject({engine::PointerAction::Up, c.x, c.y, 10});
        E().RunFrame();
    }
    // Outlives the engine, so teardown hooks that note themselves stay safe.
    std::vector<std::string> journal;
};

// A data folder of this test process's own: ctest runs tests side by side,
// and files a test keeps in the shared temporary folder would meet another's.
inline std::filesystem::path ProcessDataDir() {
    const auto dir =
        std::filesystem::path(testing::TempDir()) / ("oru_data_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Sets a flag when destroyed: put in a step's body, it shows that the
// step's coroutine frame was freed.
struct FrameGuard {
    bool* freed;
    ~FrameGuard() { *freed = true; }
};

// Appends "<name>.<hook>" to a shared journal for every lifecycle hook.
class Recorder : public engine::Component {
  public:
    Recorder(std::vector<std::string>& journal, std::string name)
        : _journal(journal), _name(std::move(name)) {}
    std::string_view Kind() const override { return "Recorder"; }
    void Awake() override { Note("Awake"); }
    void OnEnable() override { Note("OnEnable"); }
    void Start() override { Note("Start"); }
    void Update() override { Note("Update"); }
    void LateUpdate() override { Note("LateUpdate"); }
    void OnDisable() override { Note("OnDisable"); }
    void OnDestroy() override { Note("OnDestroy"); }
    void Note(const std::string& what) { _journal.push_back(_name + "." + what); }

  private:
    std::vector<std::string>& _journal;
    std::string _name;
};
