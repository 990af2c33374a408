/*
 * Tests the name-based calls of Bridge against a small class defined here. DefineShell registers a
 * constructor, a static method and a static field under kAlarm, and the tests then reach them by
 * string, with arguments and results carried as JValue and read back through JAs. The tests that
 * use kAlarm call DefineShell first, because the fixture resets the bridge after each of them. The
 * last test follows a callback from the object's own thread through the Dispatcher into a frame on
 * the main thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/log.h"
#include "engine_fixture.h"

using engine::Bridge;
using engine::JArgs;
using engine::JValue;

namespace {
constexpr const char* kAlarm = "com.qxqx.alarmclock.AlarmClockManager";

// A small shell class: a counter object, a static adder, a version field,
// and a method that answers through a callback object on a thread of its own.
class Counter : public engine::MethodTable {
  public:
    Counter() {
        // The handlers capture this, so a Counter has to stay at one address for its whole life;
        // make_shared in DefineShell builds it in place.
        Def("add", [this](const JArgs& a) -> JValue {
            _value += engine::JAs<int32_t>(a.at(0));
            return _value;
        });
        Def("ask", [this](const JArgs& a) -> JValue {
            auto proxy = std::get<std::shared_ptr<engine::JProxy>>(a.at(0));
            // The thread takes its own copy of the shared_ptr, so the proxy lives until Invoke
            // returns even if the caller drops it. Assigning to a std::thread that is still
            // joinable terminates the process, so ask is good for one call per Counter.
            _worker = std::thread([proxy] { proxy->Invoke("onCallback", {int32_t{1}}); });
            return true;
        });
    }
    ~Counter() override {
        // Destroying a joinable std::thread terminates the process. The check covers a Counter
        // whose ask was never called, where there is no thread to join.
        if (_worker.joinable()) {
            _worker.join();
        }
    }

  private:
    int32_t _value = 0;
    std::thread _worker;
};

void DefineShell() {
    Bridge::Instance()
        .Define(kAlarm)
        .Ctor([](const JArgs&) { return std::make_shared<Counter>(); })
        .StaticMethod("sum",
                      [](const JArgs& a) -> JValue {
                          return engine::JAs<int32_t>(a.at(0)) + engine::JAs<int32_t>(a.at(1));
                      })
        .StaticField("getCurrentVersion", []() -> JValue { return int32_t{7}; });
}
}  // namespace

TEST_F(EngineTest, BridgeDispatchesByClassAndMethodName) {
    DefineShell();
    Bridge& b = Bridge::Instance();
    EXPECT_EQ(b.CallStatic<int32_t>(kAlarm, "sum", {int32_t{2}, int32_t{3}}), 5);
    EXPECT_EQ(b.GetStatic<int32_t>(kAlarm, "getCurrentVersion"), 7);
    auto counter = b.New(kAlarm);
    ASSERT_FALSE(counter->IsNull());
    counter->Call("add", {int32_t{4}});
    // 4 from the first call plus 5 gives 9, so both calls reached the same object.
    EXPECT_EQ(counter->Call<int32_t>("add", {int32_t{5}}), 9);
}

TEST_F(EngineTest, UnknownClassesAndMethodsAreLoggedAndNeutral) {
    DefineShell();
    Bridge& b = Bridge::Instance();
    engine::LogCapture log;

    // New hands back a usable wrapper even for an unknown class, so the call below needs no null
    // check first and yields 0.
    auto missing = b.New("com.example.Nothing");
    EXPECT_TRUE(missing->IsNull());
    EXPECT_EQ(missing->Call<int32_t>("anything"), 0);
    EXPECT_EQ(b.CallStatic<std::string>("com.example.Nothing", "getStringValue"), "");
    EXPECT_FALSE(b.CallStatic<bool>(kAlarm, "noSuchStatic"));
    EXPECT_EQ(b.GetStatic<int64_t>(kAlarm, "noSuchField"), 0);
    EXPECT_TRUE(b.New(kAlarm)->Call<std::vector<int32_t>>("noSuchMethod").empty());

    EXPECT_TRUE(log.Has(engine::LogLevel::Warning, "no class com.example.Nothing to construct"));
    EXPECT_TRUE(log.Has(engine::LogLevel::Warning,
                        "no static method noSuchStatic on " + std::string(kAlarm)));
    EXPECT_TRUE(log.Has(engine::LogLevel::Warning,
                        "no static field noSuchField on " + std::string(kAlarm)));
    EXPECT_TRUE(
        log.Has(engine::LogLevel::Warning, "no method noSuchMethod on " + std::string(kAlarm)));
}

TEST(BridgeValues, ReadAsTheAskedKindOrItsNeutralValue) {
    using engine::JAs;
    EXPECT_EQ(JAs<int32_t>(JValue{int64_t{12}}), 12);
    EXPECT_EQ(JAs<int64_t>(JValue{int32_t{-3}}), -3);
    EXPECT_DOUBLE_EQ(JAs<double>(JValue{int32_t{2}}), 2.0);
    // Numbers convert between each other, with 2.9 cut to 2, but kinds do not mix: the string "5"
    // is not parsed, and the integer 1 does not read as true.
    EXPECT_EQ(JAs<int32_t>(JValue{2.9}), 2);
    EXPECT_EQ(JAs<int32_t>(JValue{std::string("5")}), 0);
    EXPECT_FALSE(JAs<bool>(JValue{int32_t{1}}));
    EXPECT_EQ(JAs<std::string>(JValue{}), "");
    EXPECT_EQ(JAs<std::shared_ptr<engine::JObject>>(JValue{true}), nullptr);
}

TEST_F(EngineTest, ShellCallbacksReturnToTheMainThreadThroughTheDispatcher) {
    DefineShell();
    auto counter = Bridge::Instance().New(kAlarm);
    int code = 0;
    bool onMain = false;
    auto proxy = std::make_shared<engine::JProxy>(
        "com.qxqx.wrapper.QXPermissionSDK$ICallback",
        [&](const std::string& method, const JArgs& args) -> JValue {
            EXPECT_EQ(method, "onCallback");
            const int32_t result = engine::JAs<int32_t>(args.at(0));
            // Arrives on the shell's thread; the app moves it to the main thread.
            EXPECT_FALSE(engine::Dispatcher::Instance().IsMainThread());
            // result is copied because it ends with this callback, before the queued action runs.
            // code and onMain are taken by reference, as they live in the test body until the
            // frame below has run.
            engine::Dispatcher::Instance().QueueOnMainThread([&, result] {
                code = result;
                onMain = engine::Dispatcher::Instance().IsMainThread();
            });
            return {};
        });
    EXPECT_TRUE(counter->Call<bool>("ask", {proxy}));
    // Once the thread is joined the action is surely queued, so the zero below shows that it waits
    // for a frame and not that the thread was slow.
    counter.reset();  // joins the shell thread
    EXPECT_EQ(code, 0);
    E().RunFrame();
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(onMain);
}
