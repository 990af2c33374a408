/*
 * Runs the platform classes against the desktop shell: cloud values, permissions, notch, version,
 * activity, logging and crash reports. The fixture registers the shell with the engine's bridge,
 * and tests steer it through a file in the data folder or keys in the settings store, then read
 * the result back through the platform classes. Some tests put their own classes on the bridge, or
 * reset it, to see what callers get without the shell. Permission answers from another thread need
 * a wait and then a frame before they can be checked.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/log.h"
#include "engine/settings_store.h"
#include "engine_fixture.h"
#include "platform/android_object.h"
#include "platform/app_info.h"
#include "platform/crash_reporter.h"
#include "platform/desktop_shell.h"
#include "platform/klog.h"
#include "platform/nimbo.h"
#include "platform/notch_utils.h"
#include "platform/permission.h"
#include "platform/stack_trace.h"

namespace fs = std::filesystem;
using engine::JArgs;
using engine::JValue;

namespace oru {
namespace {

// The desktop shell over an empty data folder of the test's own and a fresh
// settings store.
class PlatformTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The suite and test names form the folder name, for example
        // PlatformTest.NotchFollowsTheSetting, so tests do not see each other's files. It is
        // emptied here because this fixture's teardown leaves it on disk.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dataDir = fs::path(testing::TempDir()) / "oru-platform" /
                  (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dataDir);
        fs::create_directories(dataDir);
        engine::Resources::Configure(ORU_TEST_DATA_DIR, dataDir);
        engine::SettingsStore::ResetForTests();
        Settings();  // made now, so its first-use notice stays out of the tests' logs
        QXAndroidPermissionSDK::ResetForTests();
        RegisterDesktopShell();
    }
    void TearDown() override {
        // Answers still on their way must land before the component and the engine are reset, or a
        // late one would meet state that is being taken down.
        WaitForDesktopPermissionAnswers();
        QXAndroidPermissionSDK::ResetForTests();
        EngineTest::TearDown();
        engine::SettingsStore::ResetForTests();
    }

    // Replaces the whole file. The temporary stream closes at the end of the statement, so the
    // text is complete before the next lookup.
    void WriteNimbo(const std::string& text) {
        std::ofstream(dataDir / DesktopShellKeys::kNimboFile) << text;
    }
    // Looked up on each use, so no reference is held across the store's ResetForTests.
    engine::SettingsStore& Settings() { return engine::SettingsStore::Instance(); }

    fs::path dataDir;
};

// ---- Cloud configuration -------------------------------------------------

TEST_F(PlatformTest, NimboAnswersFileValuesAndDefaultsOtherwise) {
    // One key for each kind of JSON value. 5000000000 is above the int limit of 2147483647, and
    // "flat" sits where a section would be but holds a number.
    WriteNimbo(R"({"vela_ad_status": {"unlock_time": 1, "double_coin": 0, "title": "hi",
                   "enabled": true, "ratio": 0.5, "big": 5000000000, "nothing": null},
                   "flat": 3})");
    const std::string ad = NimboConstant::SECION_VELA_AD_STATUS;

    // The defaults passed here (7, "d", 9.0) differ from the stored values, so getting one back
    // means the lookup fell through.
    EXPECT_EQ(Nimbo::getIntValue(ad, NimboConstant::KEY_UNLOCK_TIME, 7), 1);
    // A stored 0 is a value, not an absence, and must not turn into the default.
    EXPECT_EQ(Nimbo::getIntValue(ad, NimboConstant::KEY_DOUBLE_COIN, 7), 0);
    EXPECT_EQ(Nimbo::getStringValue(ad, "title", "d"), "hi");
    EXPECT_TRUE(Nimbo::getBooleanValue(ad, "enabled", false));
    EXPECT_DOUBLE_EQ(Nimbo::getDoubleValue(ad, "ratio", 9.0), 0.5);
    // An integer may be read as a double, 1 giving 1.0. The reverse is refused further down: 0.5
    // is not cut to an int or a long.
    EXPECT_DOUBLE_EQ(Nimbo::getDoubleValue(ad, "unlock_time", 9.0), 1.0);
    EXPECT_EQ(Nimbo::getLongValue(ad, "big", 7), 5000000000LL);

    // Missing key, missing section, a section that is no object, null.
    EXPECT_EQ(Nimbo::getIntValue(ad, "missing", 7), 7);
    EXPECT_EQ(Nimbo::getIntValue("other", NimboConstant::KEY_UNLOCK_TIME, 7), 7);
    EXPECT_EQ(Nimbo::getIntValue("flat", "x", 7), 7);
    EXPECT_EQ(Nimbo::getStringValue(ad, "nothing", "d"), "d");

    // Values of another kind, and an integer too large for an int.
    EXPECT_EQ(Nimbo::getIntValue(ad, "title", 7), 7);
    EXPECT_EQ(Nimbo::getIntValue(ad, "ratio", 7), 7);
    EXPECT_EQ(Nimbo::getIntValue(ad, "big", 7), 7);
    EXPECT_EQ(Nimbo::getStringValue(ad, "unlock_time", "d"), "d");
    EXPECT_TRUE(Nimbo::getBooleanValue(ad, "unlock_time", true));
    EXPECT_DOUBLE_EQ(Nimbo::getDoubleValue(ad, "title", 9.0), 9.0);
    EXPECT_EQ(Nimbo::getLongValue(ad, "ratio", 7), 7);
}

TEST_F(PlatformTest, NimboFollowsTheFile) {
    const std::string ad = NimboConstant::SECION_VELA_AD_STATUS;
    EXPECT_EQ(Nimbo::getIntValue(ad, NimboConstant::KEY_UNLOCK_TIME, 4), 4);  // no file

    WriteNimbo(R"({"vela_ad_status": {"unlock_time": 1}})");
    EXPECT_EQ(Nimbo::getIntValue(ad, NimboConstant::KEY_UNLOCK_TIME, 4), 1);
    // The new text is as long as the old one, so a check of the file size alone would miss the
    // change and still answer 1.
    WriteNimbo(R"({"vela_ad_status": {"unlock_time": 2}})");
    EXPECT_EQ(Nimbo::getIntValue(ad, NimboConstant::KEY_UNLOCK_TIME, 4), 2);

    engine::LogCapture log;
    WriteNimbo("{not json");
    // A file that no longer parses gives the caller's default 4, not the 2 read from the last good
    // file.
    EXPECT_EQ(Nimbo::getIntValue(ad, NimboConstant::KEY_UNLOCK_TIME, 4), 4);
    EXPECT_TRUE(log.Contains("is not a JSON object"));
}

TEST_F(PlatformTest, NimboWithoutTheShellIsNeutral) {
    WriteNimbo(R"({"vela_ad_status": {"unlock_time": 1}})");
    engine::Bridge::ResetForTests();
    // With no shell class to ask, the answer is the type's neutral value, 0 or "", and neither the
    // file's 1 nor the caller's 4.
    EXPECT_EQ(Nimbo::getIntValue("vela_ad_status", "unlock_time", 4), 0);
    EXPECT_EQ(Nimbo::getStringValue("vela_ad_status", "unlock_time", "d"), "");
}

// ---- Permissions -----------------------------------------------------------

TEST_F(PlatformTest, GrantedSceneFinishesAtOnce) {
    auto manager = PermissionManager::Get();
    EXPECT_TRUE(manager->Check(PermissionScene::SceneSplash));

    std::vector<int> codes;
    // No frame runs before the codes are checked, so for a granted scene the callback has to run
    // inside Request itself.
    EXPECT_TRUE(manager->Request(PermissionScene::SceneCallerShow,
                                 [&](int code) { codes.push_back(code); }));
    EXPECT_EQ(codes, std::vector<int>{PermissionManager::ResultSuccessful});
}

TEST_F(PlatformTest, RefusalArrivesOnTheMainThreadAfterAFrame) {
    struct Case {
        const char* setting;
        int code;
    };
    for (const Case& c : {Case{"refuse", PermissionManager::ResultFailed},
                          Case{"cancel", PermissionManager::ResultCancel}}) {
        SCOPED_TRACE(c.setting);
        Settings().SetString(DesktopShellKeys::kPermissionResult, c.setting);
        auto manager = PermissionManager::Get();
        EXPECT_FALSE(manager->Check(PermissionScene::SceneAlarmClock));

        std::vector<int> codes;
        std::thread::id ranOn;
        // True means the request was taken up, not that it was granted; the outcome comes through
        // the code. The lambda refers to locals of this loop pass, so the answer must arrive
        // before the pass ends.
        EXPECT_TRUE(manager->Request(PermissionScene::SceneAlarmClock, [&](int code) {
            codes.push_back(code);
            ranOn = std::this_thread::get_id();
        }));
        // After this wait the answer has been given, so an empty list proves it is queued for the
        // main thread; without the wait it might merely be late.
        WaitForDesktopPermissionAnswers();
        EXPECT_TRUE(codes.empty()) << "the answer ran before the frame";

        // The frame runs the queued callback on this thread, which the thread id below confirms.
        E().RunFrame();
        EXPECT_EQ(codes, std::vector<int>{c.code});
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
}

TEST_F(PlatformTest, SceneWithoutPermissionsCountsAsGranted) {
    // Refusal is switched on so that a granted answer can come only from scene 9 having no
    // permission list.
    Settings().SetString(DesktopShellKeys::kPermissionResult, "refuse");
    EXPECT_FALSE(QXAndroidPermissionSDK::GetPermissionsBySceneId(9).has_value());
    auto manager = PermissionManager::Get();
    EXPECT_TRUE(manager->Check(9));
    std::vector<int> codes;
    EXPECT_TRUE(manager->Request(9, [&](int code) { codes.push_back(code); }));
    EXPECT_EQ(codes, std::vector<int>{PermissionManager::ResultSuccessful});
}

TEST_F(PlatformTest, PermissionComponentGetsTheActivityIdsAndACallbackObject) {
    // A component that records its calls and answers a request at once.
    struct Seen {
        std::string activityClass;
        std::vector<int32_t> ids;
        std::string callbackInterface;
        int getInstanceCalls = 0;
    };
    // Shared with the lambdas by value, because the bridge keeps them after the test body has
    // returned.
    auto seen = std::make_shared<Seen>();
    auto component = std::make_shared<engine::MethodTable>();
    // Returning false makes the manager go on and ask through "request".
    component->Def("check", [seen](const JArgs& a) -> JValue {
        seen->activityClass = engine::JAs<std::shared_ptr<engine::JObject>>(a.at(0))->ClassName();
        seen->ids = engine::JAs<std::vector<int32_t>>(a.at(1));
        return false;
    });
    component->Def("request", [seen](const JArgs& a) -> JValue {
        auto proxy = std::get<std::shared_ptr<engine::JProxy>>(a.at(2));
        seen->callbackInterface = proxy->InterfaceName();
        // Calls back before "request" has returned. The raw code 3 is expected to reach the caller
        // as ResultCancel.
        proxy->Invoke("onCallback", {int32_t{3}});
        return true;
    });
    // Takes the place of the shell's getInstance. It has to be defined before the first permission
    // call, because the component is bound once and then kept.
    engine::Bridge::Instance()
        .Define(QXAndroidPermissionSDK::kClassName)
        .StaticMethod("getInstance", [seen, component](const JArgs&) -> JValue {
            ++seen->getInstanceCalls;
            return std::make_shared<engine::JObject>(QXAndroidPermissionSDK::kClassName, component);
        });

    auto manager = PermissionManager::Get();
    std::vector<int> codes;
    EXPECT_TRUE(
        manager->Request(PermissionScene::SceneSplash, [&](int code) { codes.push_back(code); }));
    EXPECT_EQ(seen->activityClass, AndroidContextUtils::GetCurrentActivityContext()->ClassName());
    EXPECT_EQ(seen->ids, *QXAndroidPermissionSDK::GetPermissionsBySceneId(1));
    EXPECT_EQ(seen->callbackInterface, "com.qxqx.wrapper.QXPermissionSDK$ICallback");
    // Answered on the main thread: the queue runs it at once.
    EXPECT_EQ(codes, std::vector<int>{PermissionManager::ResultCancel});

    // Another scene through a manager fetched again must reuse the bound component, so the count
    // stays at 1.
    PermissionManager::Get()->Check(PermissionScene::SceneCallerShow);
    EXPECT_EQ(seen->getInstanceCalls, 1) << "the component is bound once";
}

// ---- Notch, version, activity ---------------------------------------------------

TEST_F(PlatformTest, NotchFollowsTheSetting) {
    EXPECT_FALSE(NotchUtils::HasNotch());
    EXPECT_EQ(NotchUtils::GetNotchHeight(), 0);
    // Set with the shell already registered: the next query must see 96 without a new
    // registration.
    Settings().SetInt(DesktopShellKeys::kNotchHeight, 96);
    EXPECT_TRUE(NotchUtils::HasNotch());
    EXPECT_EQ(NotchUtils::GetNotchHeight(), 96);
}

TEST_F(PlatformTest, NoNotchMeansHeightZeroWhateverTheShellReports) {
    // The two answers contradict each other on purpose: no notch, yet a height of 80. The height
    // must be 0, so the notch check decides first.
    engine::Bridge::Instance()
        .Define(NotchUtils::kClassName)
        .StaticMethod("checkNotchScreen", [](const JArgs&) -> JValue { return false; })
        .StaticMethod("getNotchHeight", [](const JArgs&) -> JValue { return int32_t{80}; });
    EXPECT_EQ(NotchUtils::GetNotchHeight(), 0);

    engine::Bridge::ResetForTests();  // no shell class at all
    EXPECT_FALSE(NotchUtils::HasNotch());
    EXPECT_EQ(NotchUtils::GetNotchHeight(), 0);
}

TEST_F(PlatformTest, AppVersionComesFromTheBuild) {
#ifdef ORU_VERSION_CODE
    EXPECT_EQ(AppInfo::GetAppVersionCode(), ORU_VERSION_CODE);
#else
    EXPECT_EQ(AppInfo::GetAppVersionCode(), 1);
#endif
    engine::Bridge::ResetForTests();
    // Zero marks a missing shell and differs from the 1 expected when the build gives no version
    // code.
    EXPECT_EQ(AppInfo::GetAppVersionCode(), 0);
}

TEST_F(PlatformTest, CurrentActivityRecordsHideSplash) {
    auto activity = AndroidContextUtils::GetCurrentActivityContext();
    ASSERT_FALSE(activity->IsNull());
    activity->Call("hideSplash");
    EXPECT_EQ(DesktopHideSplashCalls(), 1);

    engine::Bridge::ResetForTests();
    // Without the shell the result is an object that reports itself null, not a null pointer, so
    // callers can ask IsNull without a pointer check.
    EXPECT_TRUE(AndroidContextUtils::GetCurrentActivityContext()->IsNull());
}

// ---- Logging ------------------------------------------------------------------

TEST_F(PlatformTest, KLogLinesReachTheEngineLogWithTheirTag) {
    KLog::ResetForTests();
    engine::LogCapture log;
    // Given no Tag, the line goes out under kDefaultTag.
    KLog::Info("loaded {0} of {1}", 3, std::string("story"));
    // Placeholders count from zero and may come in any order: {1} is "section", {0} is "key", and
    // the bool prints as "true".
    KLog::Warning(KLog::Tag{"Nimbo"}, "{1}/{0} is {2}", "key", "section", true);
    KLog::Exception(KLog::Tag{"Store"}, TracedException("disk full"));

    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, engine::LogLevel::Info);
    EXPECT_EQ(lines[0].tag, KLog::kDefaultTag);
    EXPECT_EQ(lines[0].message, "loaded 3 of story");
    EXPECT_EQ(lines[1].tag, "Nimbo");
    EXPECT_EQ(lines[1].message, "section/key is true");
    EXPECT_EQ(lines[2].level, engine::LogLevel::Error);
    // rfind with position 0 matches only at the start of the text. What follows "at" depends on
    // the build, so it is left unchecked.
    EXPECT_EQ(lines[2].message.rfind("disk full\n  at ", 0), 0u) << lines[2].message;
    EXPECT_TRUE(KLog::IsInit()) << "the first line starts the log";
}

TEST(KLogFormatTest, Placeholders) {
    struct Case {
        const char* format;
        std::string expected;
    };
    // With the arguments "a" and "b", {1}{0} gives "ba" and empty braces take the arguments in
    // turn. Doubled braces print as single ones, while an index without an argument, a name or a
    // lone brace stays as written.
    for (const Case& c :
         {Case{"{1}{0}", "ba"}, Case{"{}-{}", "a-b"}, Case{"{{0}} {0}", "{0} a"},
          Case{"{2} stays", "{2} stays"}, Case{"{x} {", "{x} {"}, Case{"no braces", "no braces"}}) {
        EXPECT_EQ(KLog::Format(c.format, "a", "b"), c.expected) << c.format;
    }
}

TEST(LogJarTest, FormatsAndInit) {
    EXPECT_EQ(LogBaseHelper::DefaultFormatFunc("Tag", "text"), "Tag: text");
    EXPECT_EQ(LogBaseHelper::ConsoleProFormatFunc("Tag", "text"), "#Tag# text");

    KLog::ResetForTests();  // back to the console log
    {
        engine::LogCapture log;
        LogJar::Current()->Write(engine::LogLevel::Debug, "Tag", "text");
        EXPECT_TRUE(log.Has(engine::LogLevel::Debug, "#Tag# text"));
    }
    // Caught by hand because the message is checked as well as the type.
    try {
        LogJar::Init(nullptr);
        FAIL() << "null log accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "log");
    }
    // The refused Init must leave the earlier log in place.
    EXPECT_NE(dynamic_cast<ConsoleLog*>(LogJar::Current().get()), nullptr);
}

// Does nothing; the test only compares its address.
void SentinelHandler(int) {}

TEST_F(PlatformTest, KLogInitInstallsTheCrashHandlerOnce) {
    KLog::ResetForTests();
    KLog::init();
    EXPECT_TRUE(KLog::IsInit());
    EXPECT_NE(dynamic_cast<CrashReportLog*>(LogJar::Current().get()), nullptr);
    struct sigaction installed {};
    // A null new action only reads the current one.
    sigaction(SIGSEGV, nullptr, &installed);
    EXPECT_NE(installed.sa_handler, SIG_DFL);

    // A handler put in place afterwards is not replaced by later starts.
    struct sigaction sentinel {};
    sentinel.sa_handler = SentinelHandler;
    sigemptyset(&sentinel.sa_mask);
    struct sigaction saved {};
    // Installs the sentinel and saves the previous action in one call.
    sigaction(SIGSEGV, &sentinel, &saved);
    KLog::init();
    // Even after KLog forgets that it was started, init must not install the handler again, so the
    // once-only mark has to outlive this reset.
    KLog::ResetForTests();
    KLog::init();
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    EXPECT_EQ(now.sa_handler, &SentinelHandler);
    // The signal action belongs to the whole process, so later tests need it back. The checks
    // above are EXPECTs, which do not return early and skip this.
    sigaction(SIGSEGV, &saved, nullptr);
}

TEST_F(PlatformTest, CrashWritesOneReportAndStillKillsTheProcess) {
    struct Case {
        int signal;
        const char* name;
        bool viaAbort;
    };
    // Stored before the fork, so the child inherits it and can put it in the report.
    Settings().SetString(KLog::kCrashReporterAppIdKey, "oru-desktop-test");
    for (const Case& c : {Case{SIGSEGV, "SIGSEGV", false}, Case{SIGABRT, "SIGABRT", true}}) {
        SCOPED_TRACE(c.name);
        // A folder for each signal keeps the count of one report free of the other case's file.
        const fs::path reports = dataDir / c.name;
        fs::create_directories(reports);
        engine::Resources::Configure(ORU_TEST_DATA_DIR, reports);

        // The crash has to kill a process, so it happens in a child and the test reads what is
        // left.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child starts with a copy of the parent's logging state; the reset makes init run
            // in full.
            KLog::ResetForTests();
            KLog::init();
            if (c.viaAbort) {
                // If a handler returns, abort restores the default action and raises SIGABRT
                // again; there must still be a single report.
                std::abort();
            }
            raise(c.signal);
            // Reached only if the signal did not kill the child; the plain exit then fails the
            // WIFSIGNALED check. _exit skips the exit handlers and buffers copied from the parent.
            _exit(99);
        }
        int status = 0;
        // Waiting for the child also ensures that it has finished writing before the folder is
        // listed.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
        // The death must show the original signal, so the handler may not swallow it or turn it
        // into a normal exit.
        EXPECT_EQ(WTERMSIG(status), c.signal);

        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(reports)) {
            files.push_back(entry.path());
        }
        // Stops here on any other count, since files[0] is read next.
        ASSERT_EQ(files.size(), 1u);
        const std::string file = files[0].filename().string();
        EXPECT_EQ(file.rfind("crash-", 0), 0u) << file;
        EXPECT_EQ(files[0].extension(), ".txt");
        auto text = engine::Resources::ReadFile(files[0]);
        ASSERT_TRUE(text.ok());
        EXPECT_NE(text.value().find("app id: oru-desktop-test\n"), std::string::npos);
        EXPECT_NE(text.value().find(std::string("signal: ") + c.name), std::string::npos)
            << text.value();
        EXPECT_NE(text.value().find("backtrace:\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace oru
