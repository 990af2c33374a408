#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/bridge.h"
#include "net/zip_helper.h"
#include "platform/klog.h"

namespace oru {

namespace {

using engine::JArgs;
using engine::JAs;
using engine::JValue;

constexpr KLog::Tag kTag{"AndroidZipHelper"};

std::string ArgText(const JArgs& args, size_t index) {
    return index < args.size() ? JAs<std::string>(args[index]) : std::string();
}

// The bridge carries no array of texts, so the shell's String[] crosses as
// an object that hands out its items one by one, as a Java array would.
class TextArray : public engine::MethodTable {
  public:
    explicit TextArray(std::vector<std::string> items) : _items(std::move(items)) {
        Def("length",
            [this](const JArgs&) -> JValue { return static_cast<int32_t>(_items.size()); });
        Def("get", [this](const JArgs& args) -> JValue {
            const int32_t at = args.empty() ? -1 : JAs<int32_t>(args[0]);
            if (at < 0 || static_cast<size_t>(at) >= _items.size()) {
                return {};
            }
            return _items[static_cast<size_t>(at)];
        });
    }

  private:
    std::vector<std::string> _items;
};

}  // namespace

void RegisterDesktopFileUtils() {
    engine::Bridge::Instance()
        .Define(AndroidZipHelper::kClassName)
        .StaticMethod("unZipFiles",
                      [](const JArgs& args) -> JValue {
                          // DefaultZipHelper logs why it refused.
                          return DefaultZipHelper().UnZip(ArgText(args, 0), ArgText(args, 1)).ok();
                      })
        .StaticMethod("getZipEntries", [](const JArgs& args) -> JValue {
            auto names = DefaultZipHelper().GetZipAllEntryNames(ArgText(args, 0));
            if (!names) {
                KLog::Warning(kTag, "cannot list {0}: {1}", ArgText(args, 0),
                              names.error().message);
                return {};
            }
            return std::make_shared<engine::JObject>(
                kTextArrayClass, std::make_shared<TextArray>(std::move(names.value())));
        });
}

AndroidZipHelper::AndroidZipHelper() {
    // On the desktop the shell is ours and nothing else provides the class;
    // a class defined already (the real shell, or a test's) is kept.
    if (!engine::Bridge::Instance().HasClass(kClassName)) {
        RegisterDesktopFileUtils();
    }
}

engine::ErrorOr<void> AndroidZipHelper::UnZip(const std::string& zipPath,
                                              const std::string& descDir) {
    KLog::Info(kTag, "Zip --- zippath = {0}, dest = {1}", zipPath, descDir);
    // A refused archive must not pass for unpacked: its files are not there.
    if (!engine::Bridge::Instance().CallStatic<bool>(kClassName, "unZipFiles",
                                                     {zipPath, descDir})) {
        return engine::Error{"the shell did not unpack " + zipPath + " into " + descDir};
    }
    return {};
}

engine::ErrorOr<std::vector<std::string>> AndroidZipHelper::GetZipAllEntryNames(
    const std::string& zipPath) {
    auto array = engine::Bridge::Instance().CallStatic<std::shared_ptr<engine::JObject>>(
        kClassName, "getZipEntries", {zipPath});
    if (!array || array->IsNull()) {
        return engine::Error{"the shell cannot list " + zipPath};
    }
    const int32_t length = array->Call<int32_t>("length");
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(std::max(length, 0)));
    for (int32_t i = 0; i < length; ++i) {
        names.push_back(array->Call<std::string>("get", {i}));
    }
    return names;
}

}  // namespace oru
