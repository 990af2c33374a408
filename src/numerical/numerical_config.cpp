/*
 * Loads three tables of integers and answers questions about fills and levels from them.
 * GetInstance builds the one object on first use, and its constructor keeps either all three
 * tables or none. Two of the lookups take their number from the caller, while the chip and
 * level-up checks read the current fill count or level from the preferences at each call. Numbers
 * outside a table get a fixed fallback instead of an error.
 */
#include "numerical/numerical_config.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/resources.h"
#include "engine/text.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"NumericalConfig"};

constexpr const char* kMemoryConfig = "Text/memory_config";
constexpr const char* kLevelConfig = "Text/level_config";
constexpr const char* kMemoryFragmentConfig = "Text/memory_fragment_config";

// Guards creating and dropping the instance, not the lookups; a reference from GetInstance is dead
// once ResetForTests has run.
std::mutex g_instanceMutex;

std::unique_ptr<NumericalConfig>& InstanceSlot() {
    static std::unique_ptr<NumericalConfig> slot;
    return slot;
}

// An optional "+" or "-" and decimal digits only, within 32 bits.
int ParseInt32(std::string_view piece) {
    // std::from_chars takes a minus but no plus, so the plus is removed here. Without the check
    // after it, "+-5" would pass as -5.
    if (!piece.empty() && piece.front() == '+') {
        piece.remove_prefix(1);
        if (piece.empty() || piece.front() == '-') {
            return 0;
        }
    }
    int32_t value = 0;
    const char* end = piece.data() + piece.size();
    auto [ptr, ec] = std::from_chars(piece.data(), end, value, 10);
    // Both tests are needed: "12a" parses as 12 but stops before the end, and "2147483648" is out
    // of range. Each gives 0, as does an empty piece.
    if (ec != std::errc() || ptr != end) {
        return 0;
    }
    return value;
}

// An empty optional means the table could not be read; an empty text is still a table, with the
// single entry 0.
std::optional<std::vector<int>> LoadTable(const char* resourcePath) {
    auto text = engine::Resources::Instance().LoadText(resourcePath);
    if (!text) {
        KLog::Error(kTag, "cannot read {0}: {1}", resourcePath, text.error().message);
        return std::nullopt;
    }
    // A table holding a NUL byte is binary, not one of ours.
    if (text.value().find('\0') != std::string::npos) {
        KLog::Error(kTag, "{0} is not text", resourcePath);
        return std::nullopt;
    }
    return NumericalConfig::Parse(text.value());
}

}  // namespace

NumericalConfig& NumericalConfig::GetInstance() {
    std::lock_guard lock(g_instanceMutex);
    auto& slot = InstanceSlot();
    if (!slot) {
        // The constructor is private, so std::make_unique could not call it.
        slot.reset(new NumericalConfig());
    }
    return *slot;
}

void NumericalConfig::ResetForTests() {
    std::lock_guard lock(g_instanceMutex);
    InstanceSlot().reset();
}

NumericalConfig::NumericalConfig() {
    auto memory = LoadTable(kMemoryConfig);
    auto level = LoadTable(kLevelConfig);
    auto fragment = LoadTable(kMemoryFragmentConfig);
    // One missing table discards the other two, so a partly loaded set is never used and IsLoaded
    // stays false.
    if (!memory || !level || !fragment) {
        KLog::Error(kTag, "growth tables missing, experience will not be counted");
        return;
    }
    _memoryFullValue = std::move(*memory);
    _levelFullTimes = std::move(*level);
    _memoryFragment = std::move(*fragment);
    _loaded = true;
}

std::vector<int> NumericalConfig::Parse(std::string_view text) {
    // A UTF-8 byte order mark from an editor is not part of the first number.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    std::vector<int> values;
    while (true) {
        const size_t feed = text.find('\n');
        // Without a further line feed, substr takes all the rest, which is the last entry. An
        // unreadable piece still fills its place, so "5\nx\n7" gives 5, 0, 7 and later entries
        // keep their index.
        values.push_back(ParseInt32(engine::Trim(text.substr(0, feed))));
        if (feed == std::string_view::npos) {
            break;
        }
        text.remove_prefix(feed + 1);
    }
    return values;
}

int NumericalConfig::GetMemoryThreshold(int memoryFullTimes) const {
    // Fills count from 1 and entries from 0, so fill 1 reads entry 0 and fill 0 falls out as -1.
    // The 64-bit type keeps the subtraction from overflowing at INT_MIN.
    const int64_t index = static_cast<int64_t>(memoryFullTimes) - 1;
    if (index < 0 || static_cast<uint64_t>(index) >= _memoryFullValue.size()) {
        return 0;
    }
    return _memoryFullValue[static_cast<size_t>(index)];
}

int NumericalConfig::GetCurrentLevelMaxFullTimes(int level) const {
    if (level < 0) {
        return INT_MAX;
    }
    if (static_cast<size_t>(level) >= _levelFullTimes.size()) {
        return 0;
    }
    return _levelFullTimes[static_cast<size_t>(level)];
}

int NumericalConfig::GetNumOfRewardMemFrag() const {
    const int fullTimes = PrefsUtils::GetMemoryFullTimes();
    // Looks for the count as a value, not as an index, so the table's order does not matter: with
    // entries 3 and 7, count 7 gives 1 and count 5 gives 0.
    return std::find(_memoryFragment.begin(), _memoryFragment.end(), fullTimes) !=
                   _memoryFragment.end()
               ? 1
               : 0;
}

// Expects the stored level to have been raised already, hence the entry one below it: at level 2
// with entry 1 equal to 5, the answer is true at exactly 5 fills. Level 0 compares against
// INT_MAX.
bool NumericalConfig::IsPimLevelUpgrade() const {
    // Every level below 0 counts INT_MAX fills, so at INT_MIN the level
    // itself stands in for the one below it.
    const int level = PrefsUtils::GetLevel();
    return PrefsUtils::GetMemoryFullTimes() ==
           GetCurrentLevelMaxFullTimes(level == INT_MIN ? level : level - 1);
}

}  // namespace oru
