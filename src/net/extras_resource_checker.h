#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/app_records.h"

namespace oru {

// Keeps the extra resource packs the app server lists: each pack not yet
// deployed is downloaded into ZipDir(), checked against its MD5 and
// unpacked into AssetBundleDir(); the saved configuration (one MD5 per
// line) names the packs deployed so far. Nothing in the app starts it yet.
class ExtrasResourceChecker {
  public:
    static constexpr const char* Tag = "ExtrasResourceManager";

    enum class Status { NotNeedUpdate = 0, Error = 1, AllDone = 2 };
    using OnCallback = std::function<void(Status status)>;
    // The packs that need an update, or nothing when none does or the
    // check failed.
    using OnChecked = std::function<void(bool success, std::optional<std::vector<ResBean>> list)>;

    // Under the data folder, read at each use.
    static std::string ExtraDir();         // <data>/extras
    static std::string SavedConfigPath();  // ExtraDir()/config
    static std::string AssetBundleDir();   // ExtraDir()/abs
    static std::string ZipDir();           // ExtraDir()/zip_tmp

    ExtrasResourceChecker();
    ~ExtrasResourceChecker();

    // Told the outcome of AutoCheck. Work still in flight when the checker
    // goes reports to no one.
    void SetOnCallback(OnCallback callback);
    // Checks, then downloads and deploys what needs it: NotNeedUpdate when
    // nothing does, Error when the check fails, AllDone once every pack is
    // deployed. A pack that fails reports nothing; the next check lists it
    // again.
    void AutoCheck();
    // Asks the app server for its list and marks, against the saved
    // configuration, the packs that need an update.
    void Check(OnChecked callback);

    // An MD5 that may name a file: 32 hexadecimal digits.
    static bool IsMd5(const std::string& text);

  private:
    struct Shared;
    void Download(std::vector<ResBean> list);

    std::shared_ptr<Shared> _shared;
};

}  // namespace oru
