/*
 * Keeps three on/off switches in one small JSON file and offers them to the bridge as static
 * methods. Getters and setters meet in GetSwitch and SetSwitch, which share one lock and read the
 * file afresh, so no copy in memory can go stale. A take-over change is the exception to direct
 * calls: it returns at once, and a worker thread writes the switch and then calls the callback.
 */
#include "platform/desktop_caller_show.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bridge.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "platform/answer_threads.h"
#include "platform/klog.h"

namespace oru {

namespace {

using engine::JArgs;
using engine::JAs;
using engine::JValue;
using json = nlohmann::json;

constexpr KLog::Tag kTag{"DesktopCallerShow"};
// These three are the keys in the saved file too, so renaming one makes an already saved switch
// read as off.
constexpr const char* kCallerShow = "callerShow";
constexpr const char* kVoice = "voice";
constexpr const char* kTakeOver = "takeOver";

std::filesystem::path StateFile() {
    return engine::Resources::Instance().DataDir() / DesktopCallerShowKeys::kStateFile;
}

// Reads and writes go through one lock: the take-over answer writes from its
// own thread while the page reads on the main one.
std::mutex& StateMutex() {
    static std::mutex mutex;
    return mutex;
}

// Called with the lock held. A missing or damaged file is the phone's first
// state: everything off.
json ReadState() {
    const auto file = StateFile();
    std::error_code ec;
    // A check that fails counts as a missing file, without an exception or a warning.
    if (!std::filesystem::exists(file, ec)) {
        return json::object();
    }
    auto text = engine::Resources::ReadFile(file);
    if (!text) {
        KLog::Warning(kTag, "cannot read {0}: {1}", file.string(), text.error().message);
        return json::object();
    }
    json doc = json::parse(text.value(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        KLog::Warning(kTag, "{0} is not a JSON object; the switches start off", file.string());
        return json::object();
    }
    return doc;
}

bool GetSwitch(const char* key) {
    std::lock_guard lock(StateMutex());
    const json doc = ReadState();
    auto it = doc.find(key);
    // Only a JSON true is on. A missing key or another type, such as {"voice": 1}, reads as off.
    return it != doc.end() && it->is_boolean() && it->get<bool>();
}

// The lock covers reading, changing and writing as one step; otherwise two changes at once could
// each write back the other's old value. The other keys are kept: turning takeOver on in
// {"voice":true} gives {"takeOver":true,"voice":true}. GetSwitch must not be called from here,
// since the mutex is not recursive.
void SetSwitch(const char* key, bool on) {
    std::lock_guard lock(StateMutex());
    json doc = ReadState();
    doc[key] = on;
    const auto file = StateFile();
    // The temporary file lies in the same folder, because a rename can replace a file in one step
    // only within one file system.
    const auto temp = std::filesystem::path(file.string() + ".tmp");
    std::error_code ec;
    // A failure here is not checked on its own; it shows when the file below cannot be opened.
    std::filesystem::create_directories(file.parent_path(), ec);
    {
        // The stream lives in its own block so that it is closed, and its buffer handed over,
        // before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << doc.dump();
        if (!out) {
            KLog::Error(kTag, "cannot write {0}", temp.string());
            return;
        }
    }
    // Renamed over the old file so a crash never leaves half a state.
    std::filesystem::rename(temp, file, ec);
    // The old state stays in place when the rename fails, and the caller learns of it only through
    // the log.
    if (ec) {
        KLog::Error(kTag, "cannot replace {0}: {1}", file.string(), ec.message());
    }
}

// A missing argument counts as false, so a setter called without one turns its switch off.
bool ArgBool(const JArgs& args, size_t index) {
    return index < args.size() && JAs<bool>(args[index]);
}

// Take-over answers, each on a thread of its own as on the phone; joined by
// WaitForDesktopCallerShowAnswers and at exit.
AnswerThreads& PendingAnswers() {
    static AnswerThreads answers;
    return answers;
}

// Without a callback object as second argument the change is still made, just not answered.
JValue ChangeTakeOver(const JArgs& args) {
    const bool enable = ArgBool(args, 0);
    std::shared_ptr<engine::JProxy> proxy;
    if (args.size() > 1) {
        if (auto* p = std::get_if<std::shared_ptr<engine::JProxy>>(&args[1])) {
            proxy = *p;
        }
    }
    // Read on the calling thread: the setting store belongs to the main thread.
    const bool refuse =
        engine::SettingsStore::Instance().GetInt(DesktopCallerShowKeys::kRefuseTakeOver, 0) != 0;
    // Everything is captured by value because args may be gone when the thread runs; the shared
    // pointer keeps the callback object alive until then.
    PendingAnswers().Start([enable, refuse, proxy] {
        if (refuse) {
            KLog::Info(kTag, "take-over change to {0} refused", enable);
        } else {
            SetSwitch(kTakeOver, enable);
        }
        if (proxy) {
            // A refusal answers the opposite of what was asked: asking for true gives false, and
            // asking for false gives true. The callback runs on this worker thread, after
            // SetSwitch has released the lock, so it may read the switches itself.
            proxy->Invoke("onFinished", {refuse ? !enable : enable});
        }
    });
    return {};
}

}  // namespace

void RegisterDesktopCallerShow() {
    // Answers begun under an earlier registration finish before the methods are defined again.
    WaitForDesktopCallerShowAnswers();
    engine::Bridge::Instance()
        .Define(DesktopCallerShowKeys::kClassName)
        .StaticMethod("setCallerShowState",
                      [](const JArgs& a) -> JValue {
                          SetSwitch(kCallerShow, ArgBool(a, 0));
                          return {};
                      })
        .StaticMethod("getCallerShowState",
                      [](const JArgs&) -> JValue { return GetSwitch(kCallerShow); })
        .StaticMethod("setCallerShowVoiceState",
                      [](const JArgs& a) -> JValue {
                          SetSwitch(kVoice, ArgBool(a, 0));
                          return {};
                      })
        .StaticMethod("getCallerShowVoiceState",
                      [](const JArgs&) -> JValue { return GetSwitch(kVoice); })
        .StaticMethod("getCallerShowVideoPath",
                      [](const JArgs&) -> JValue {
                          // The path is only put together and tidied as text; whether the clip
                          // exists is not checked.
                          return (engine::Resources::Instance().AssetsDir() /
                                  DesktopCallerShowKeys::kClipResource)
                              .lexically_normal()
                              .string();
                      })
        .StaticMethod("changeCallTakeOverState", ChangeTakeOver)
        .StaticMethod("getCallTakeOverState",
                      [](const JArgs&) -> JValue { return GetSwitch(kTakeOver); })
        .StaticMethod("isNeedShowCallTakeOver", [](const JArgs&) -> JValue {
            return engine::SettingsStore::Instance().GetInt(DesktopCallerShowKeys::kOfferTakeOver,
                                                            1) != 0;
        });
}

void WaitForDesktopCallerShowAnswers() {
    PendingAnswers().Wait();
}

}  // namespace oru
