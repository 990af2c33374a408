#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/error.h"

namespace engine {

// The engine's persistent key-value store: each key holds one 32-bit
// integer, 32-bit float or text. Every write is durable when the call
// returns, and a crash at any moment leaves a store that opens again.
class SettingsStore {
  public:
    enum class Kind { Int = 0, Float = 1, Text = 2 };

    // Set to 1 in a store rebuilt from a damaged file, so the app can tell
    // the user that part of what was kept may be gone. The app clears it
    // once it has told; a later rebuild sets it again.
    static constexpr const char* RECOVERED_NOTICE_KEY = "is_need_show_recovery_notice";

    // Opens (creating when absent) the store file at `path`. ":memory:" gives
    // a store that lives only as long as the object.
    //
    // A file that is not a whole store (it fails the full integrity check,
    // is not a database, or holds a table of another shape) is moved aside
    // as "<path>.corrupt-<UTC time>" with its journal files, never deleted;
    // a fresh store takes its place with every value the damaged one still
    // gives back, and RECOVERED_NOTICE_KEY set.
    static ErrorOr<std::unique_ptr<SettingsStore>> Open(const std::string& path);

    // The process-wide store. Until one is installed, an in-memory store.
    // Install and ResetForTests delete the previous store, so callers fetch
    // the instance at each use rather than keeping the reference.
    static SettingsStore& Instance();
    static void Install(std::unique_ptr<SettingsStore> store);
    // Drops the installed store (tests): the next Instance() is a fresh in-memory store.
    static void ResetForTests();

    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Reading a key that is absent or holds another kind gives the default.
    int32_t GetInt(const std::string& key, int32_t defaultValue = 0) const;
    float GetFloat(const std::string& key, float defaultValue = 0.0f) const;
    std::string GetString(const std::string& key, const std::string& defaultValue = "") const;

    // Writing replaces whatever the key held, of any kind. Returns false (and
    // logs) when the write could not be made durable. Floats keep NaN and
    // store -0.0 as 0.0, as SQLite does.
    bool SetInt(const std::string& key, int32_t value);
    bool SetFloat(const std::string& key, float value);
    bool SetString(const std::string& key, const std::string& value);

    bool HasKey(const std::string& key) const;
    // True when the key is gone afterwards (also when it never existed);
    // false only when the delete could not be made durable.
    bool DeleteKey(const std::string& key);
    bool DeleteAll();

    std::vector<std::string> Keys() const;  // sorted
    // {"key": value, ...} with numbers for int and float keys, strings for text.
    nlohmann::json ToJson() const;

    const std::string& Path() const;

  private:
    struct Impl;
    explicit SettingsStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

}  // namespace engine
