#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Rows of the analytics tables. A table object collects key=value pairs
// and hands them, as one text, to the phone shell's analytics class, which
// decides storage, batching and upload.
//
// The C++ namespaces follow the shell's package layout:
//   oru::plugins::platform::wrapper  the base and its platform bridges
//   oru                              vela_cn_chat, vela_cn_mainpage, vela_guide_flow
//   oru::business::report            the other tables, unless named below
//   oru::memory::report              vela_memories_detail, vela_memories_list
//   oru::wardrobe::report            vela_cn_wardrobe, vela_cn_wardrobe_window
namespace oru::plugins::platform::wrapper {

// The base of every table. A derived table's constructor calls Start(),
// which takes the table's name and puts its defaults: virtual calls made
// from this constructor would not reach the derived class.
class Tallyx {
  public:
    static constexpr int32_t TRUE = 1;
    static constexpr int32_t FALSE = 0;
    static constexpr int32_t DEFAULT = 0;
    static constexpr int32_t INVALID = -1;

    virtual ~Tallyx() = default;

    // Puts the table's defaults; Start() calls it once.
    virtual void reset() {}
    virtual std::string getTableName() const = 0;

    // A key keeps the place where it was first set; setting it again
    // replaces its value there. Values go out as they are: numbers in
    // decimal, a bool as 1 or 0, text unescaped.
    Tallyx& set(std::string_view key, uint8_t value);
    Tallyx& set(std::string_view key, int16_t value);
    Tallyx& set(std::string_view key, int32_t value);
    Tallyx& set(std::string_view key, int64_t value);
    Tallyx& set(std::string_view key, bool value);
    Tallyx& set(std::string_view key, const std::string& value);
    Tallyx& set(std::string_view key, std::string_view value);
    // Without this a literal would pick the bool overload.
    Tallyx& set(std::string_view key, const char* value);

    Tallyx& setTableName(std::string tableName);
    Tallyx& setForce(bool isForce);

    const std::string& tableName() const { return _tableName; }
    bool isForce() const { return _isForce; }
    // The pairs as "key=value" joined by "&"; empty without pairs.
    std::string text() const;

    // Sends (table name, text, force) to the platform's analytics class.
    void report() const;
    static void report(const std::string& tableName, const std::string& data, bool isForce);

  protected:
    Tallyx() = default;
    void Start();

  private:
    Tallyx& Put(std::string_view key, std::string value);

    std::string _tableName;
    bool _isForce = true;
    std::vector<std::pair<std::string, std::string>> _data;
};

// The phone shell's analytics class, reached through the engine's bridge.
// On the desktop the app plays the phone's part, so rows go this way too.
class TallyxForAndroid {
  public:
    static constexpr const char* kClassName = "com.quill.vela.data.tallyx.ReportHelper";
    static constexpr const char* kMethod = "report";

    static void report(const std::string& tableName, const std::string& data, bool isForce);
};

// A platform without the analytics class: rows are dropped.
class TallyxForIOS {
  public:
    static void report(const std::string& tableName, const std::string& data, bool isForce);
};

}  // namespace oru::plugins::platform::wrapper
