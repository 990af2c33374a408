/*
 * Turns typed reads and writes into calls on the engine's settings store, encoding the values it
 * keeps as integers or text. Text and JSON pass a check on the key first: credentials detour
 * through SecretBox, other keys go straight to the store. Numbers and bools skip that check.
 * PrefsUtils sits on top and binds each app setting to one key and one default; its setters drop
 * the success result, so a caller that must know whether a write succeeded has to use Prefs
 * itself.
 */
#include "storage/prefs.h"

#include <array>
#include <charconv>
#include <system_error>

#include "engine/log.h"
#include "engine/settings_store.h"
#include "storage/secret_box.h"

namespace oru {
namespace {

constexpr std::string_view TAG = "Prefs";

// Fetched at each use: tests and start-up may install another store.
engine::SettingsStore& Store() {
    return engine::SettingsStore::Instance();
}

// Log lines in this file name the key only; the value stays out of them because it may be a
// credential.
std::string Quoted(const std::string& key) {
    return "\"" + key + "\"";
}

// The plain credential, or nullopt when absent or unreadable. A value from
// before credentials were sealed is handed out as it is and sealed in place,
// so it stays in the clear no longer than until its first read.
std::optional<std::string> ReadCredential(const std::string& key) {
    engine::SettingsStore& store = Store();
    // Absence has to be settled before the read below, whose "" default would look the same as a
    // stored empty text.
    if (!store.HasKey(key)) {
        return std::nullopt;
    }
    std::string raw = store.GetString(key, "");
    if (SecretBox::IsSealed(raw)) {
        // A failed open changes nothing in the store: the sealed text stays, and the next read
        // tries again and warns again.
        auto plain = SecretBox::Open(key, raw);
        if (!plain) {
            engine::Log::Warning(
                TAG, "stored " + Quoted(key) + " could not be decrypted; reading it as absent");
        }
        return plain;
    }
    // Sealing here is an extra step on a read. Whether it or the write back fails, the caller
    // still gets the plain value, and the entry, still unsealed, is tried again at the next read.
    if (!raw.empty()) {
        auto sealed = SecretBox::Seal(key, raw);
        if (!sealed) {
            engine::Log::Warning(TAG, Quoted(key) +
                                          " is stored unencrypted and could not be "
                                          "encrypted now; left as it is");
        } else if (store.SetString(key, *sealed)) {
            engine::Log::Info(TAG, Quoted(key) + " was stored unencrypted; encrypted it");
        }
    }
    return raw;
}

// Stores the sealed form or nothing. There is no fallback to plain text: when sealing fails, the
// earlier entry stays untouched and the caller gets false.
bool WriteCredential(const std::string& key, const std::string& plain) {
    auto sealed = SecretBox::Seal(key, plain);
    if (!sealed) {
        engine::Log::Error(TAG, "cannot encrypt " + Quoted(key) + "; not stored");
        return false;
    }
    return Store().SetString(key, *sealed);
}

}  // namespace

// Decides which keys are sealed, and is asked by SetString, GetString and GetJson; SetJson gets
// there through SetString. A key added here must therefore hold text or JSON, and its existing
// plain value is sealed at its first read. A key taken out would have its sealed text handed out
// as if it were the value.
bool Prefs::IsCredentialKey(const std::string& key) {
    return key == PrefsKeys::ACCESS_TOKEN || key == PrefsKeys::USERINFO;
}

bool Prefs::SetInt(const std::string& key, int value) {
    return Store().SetInt(key, value);
}

bool Prefs::SetFloat(const std::string& key, float value) {
    return Store().SetFloat(key, value);
}

bool Prefs::SetString(const std::string& key, const std::string& value) {
    if (IsCredentialKey(key)) {
        return WriteCredential(key, value);
    }
    return Store().SetString(key, value);
}

bool Prefs::SetLong(const std::string& key, int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
    // room and its error code needs no check.
    std::array<char, 24> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    // to_chars writes no terminating zero; result.ptr marks the end of the digits.
    return Store().SetString(key, std::string(buffer.data(), result.ptr));
}

bool Prefs::SetBool(const std::string& key, bool value) {
    return Store().SetInt(key, value ? 1 : 0);
}

bool Prefs::SetJson(const std::string& key, const nlohmann::json& value) {
    std::string text;
    try {
        // dump() throws on invalid UTF-8 in its default strict mode, so the catch turns that into
        // a plain false for the caller.
        text = value.dump();
    } catch (const nlohmann::json::exception&) {
        // Only text that is not UTF-8 fails here; the record is not stored
        // rather than stored altered.
        engine::Log::Error(TAG, "cannot write " + Quoted(key) + " as JSON; not stored");
        return false;
    }
    // Goes through SetString rather than the store, so that a JSON record under a credential key
    // is sealed too.
    return SetString(key, text);
}

int Prefs::GetInt(const std::string& key, int defaultValue) {
    return Store().GetInt(key, defaultValue);
}

float Prefs::GetFloat(const std::string& key, float defaultValue) {
    return Store().GetFloat(key, defaultValue);
}

std::string Prefs::GetString(const std::string& key, const std::string& defaultValue) {
    if (IsCredentialKey(key)) {
        // The default stands in both for a missing credential and for one that does not open. This
        // read may also write, since ReadCredential seals a plain value it finds.
        return ReadCredential(key).value_or(defaultValue);
    }
    return Store().GetString(key, defaultValue);
}

int64_t Prefs::GetLong(const std::string& key, int64_t defaultValue) {
    const std::string text = Store().GetString(key, "");
    const char* begin = text.data();
    const char* end = begin + text.size();
    int64_t value = 0;
    const auto result = std::from_chars(begin, end, value);
    // The whole text must be one number in range. "42" gives 42; "42x" stops before the end, " 42"
    // and "+42" do not start as a number for from_chars, and 9223372036854775808 is one too large,
    // so these four give the default.
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        return defaultValue;
    }
    return value;
}

bool Prefs::GetBool(const std::string& key, bool defaultValue) {
    // The default only matters for an absent key: a stored 2 reads as false even when the default
    // is true.
    return Store().GetInt(key, defaultValue ? 1 : 0) == 1;
}

std::optional<nlohmann::json> Prefs::GetJson(const std::string& key) {
    // Stays unset for an absent key, which keeps that case apart from a stored empty text: both
    // end as nullopt, but neither is worth a warning.
    std::optional<std::string> text;
    if (IsCredentialKey(key)) {
        text = ReadCredential(key);
    } else if (Store().HasKey(key)) {
        text = Store().GetString(key, "");
    }
    if (!text) {
        return std::nullopt;
    }
    // The false turns exceptions off, so bad text comes back as a discarded value. The text "null"
    // is valid JSON and is returned as a null value, not as nullopt; callers have to check for it.
    nlohmann::json value = nlohmann::json::parse(*text, nullptr, false);
    if (value.is_discarded()) {
        if (!text->empty()) {
            engine::Log::Warning(TAG, Quoted(key) + " does not hold JSON; reading it as absent");
        }
        return std::nullopt;
    }
    return value;
}

void Prefs::Save() {}

// ---- PrefsUtils ----

namespace K = PrefsKeys;

// The default of true makes a store without this key count as a first opening, until a caller sets
// the flag to false. Nothing here clears it on reading.
bool PrefsUtils::IsFirstOpenMainScene() {
    return Prefs::GetBool(K::IS_FIRST_OPEN_MAIN_SCENE, true);
}
void PrefsUtils::SetFirstOpenMainScene(bool isFirst) {
    Prefs::SetBool(K::IS_FIRST_OPEN_MAIN_SCENE, isFirst);
}
// 0 means that no time has been stored, or that the stored text is not a number.
int64_t PrefsUtils::GetFirstOpenMainSceneTime() {
    return Prefs::GetLong(K::FIRST_OPEN_MAIN_SCENE_TIME, 0);
}
void PrefsUtils::SetFirstOpenMainSceneTime(int64_t time) {
    Prefs::SetLong(K::FIRST_OPEN_MAIN_SCENE_TIME, time);
}

bool PrefsUtils::HasClickedFirstToolboxSceneGuide() {
    return Prefs::GetBool(K::HAS_CLICKED_FIRST_TOOLBOX_SCENE_GUIDE, false);
}
void PrefsUtils::SetClickedFirstToolboxSceneGuide(bool clicked) {
    Prefs::SetBool(K::HAS_CLICKED_FIRST_TOOLBOX_SCENE_GUIDE, clicked);
}
bool PrefsUtils::HasClickedFirstClothesGuide() {
    return Prefs::GetBool(K::HAS_CLICKED_FIRST_SHOW_CLOTHES_GUIDE, false);
}
void PrefsUtils::SetClickedFirstClothesGuide(bool clicked) {
    Prefs::SetBool(K::HAS_CLICKED_FIRST_SHOW_CLOTHES_GUIDE, clicked);
}

bool PrefsUtils::IsAlarmOpen() {
    return Prefs::GetBool(K::IS_ALARM_OPEN, false);
}
void PrefsUtils::SetAlarmOpen(bool isOpen) {
    Prefs::SetBool(K::IS_ALARM_OPEN, isOpen);
}

int PrefsUtils::GetExperienceValue() {
    return Prefs::GetInt(K::EXPERIENCE_VALUE, 0);
}
void PrefsUtils::SetExperienceValue(int value) {
    Prefs::SetInt(K::EXPERIENCE_VALUE, value);
}
int PrefsUtils::GetMemoryFullTimes() {
    return Prefs::GetInt(K::MEMORY_FULL_TIMES, 0);
}
void PrefsUtils::SetMemoryFullTimes(int times) {
    Prefs::SetInt(K::MEMORY_FULL_TIMES, times);
}
int PrefsUtils::GetMemoryValue() {
    return Prefs::GetInt(K::MEMORY_VALUE, 0);
}
void PrefsUtils::SetMemoryValue(int value) {
    Prefs::SetInt(K::MEMORY_VALUE, value);
}
int PrefsUtils::GetLevel() {
    return Prefs::GetInt(K::LEVEL, 0);
}
void PrefsUtils::SetLevel(int level) {
    Prefs::SetInt(K::LEVEL, level);
}

std::string PrefsUtils::GetUserName() {
    return Prefs::GetString(K::USER_NAME, "");
}
void PrefsUtils::SetUserName(const std::string& name) {
    Prefs::SetString(K::USER_NAME, name);
}
// Month and day both default to 1, so a birthday that was not entered cannot be told from a chosen
// January 1.
int PrefsUtils::GetBirthMonth() {
    return Prefs::GetInt(K::USER_BIRTH_MONTH, 1);
}
void PrefsUtils::SetBirthMonth(int month) {
    Prefs::SetInt(K::USER_BIRTH_MONTH, month);
}
int PrefsUtils::GetBirthDay() {
    return Prefs::GetInt(K::USER_BIRTH_DAY, 1);
}
void PrefsUtils::SetBirthDay(int day) {
    Prefs::SetInt(K::USER_BIRTH_DAY, day);
}
int PrefsUtils::GetUserOccupation() {
    return Prefs::GetInt(K::USER_OCCUPATION, 1);
}
void PrefsUtils::SetUserOccupation(int occupation) {
    Prefs::SetInt(K::USER_OCCUPATION, occupation);
}

bool PrefsUtils::IsOruVoiceOpen() {
    return Prefs::GetBool(K::IS_ORU_VOICE_OPEN, true);
}
void PrefsUtils::SetOruVoice(bool isOpen) {
    Prefs::SetBool(K::IS_ORU_VOICE_OPEN, isOpen);
}
bool PrefsUtils::IsBGMOpen() {
    return Prefs::GetBool(K::IS_BGM_OPEN, true);
}
void PrefsUtils::SetBGMOpen(bool isOpen) {
    Prefs::SetBool(K::IS_BGM_OPEN, isOpen);
}

bool PrefsUtils::IsFirstSetAlarm() {
    return Prefs::GetBool(K::IS_FIRST_SET_ALARM, true);
}
void PrefsUtils::SetFirstSetAlarm(bool flag) {
    Prefs::SetBool(K::IS_FIRST_SET_ALARM, flag);
}

bool PrefsUtils::IsFrozen() {
    return Prefs::GetBool(K::IS_FROZEN, false);
}
void PrefsUtils::SetFrozen(bool isFrozen) {
    Prefs::SetBool(K::IS_FROZEN, isFrozen);
}
// Independent of the frozen flag: SetFrozen(false) leaves this number as it was, and nothing in
// this class counts it down. Callers keep the two in step.
int PrefsUtils::GetFrozenLeftTime() {
    return Prefs::GetInt(K::FROZEN_LEFT_TIME, 0);
}
void PrefsUtils::SetFrozenLeftTime(int timeOfSecond) {
    Prefs::SetInt(K::FROZEN_LEFT_TIME, timeOfSecond);
}

bool PrefsUtils::HasShowPrefacePlot() {
    return Prefs::GetBool(K::HAS_SHOW_PREFACE_PLOT, false);
}
void PrefsUtils::SetShowPrefacePlot(bool show) {
    Prefs::SetBool(K::HAS_SHOW_PREFACE_PLOT, show);
}

// Coins use the 64-bit pair, so balances above 2147483647 survive. Both sides must keep to it,
// because the amount is stored as text and not as an integer; text that is not a number reads as 0
// coins.
int64_t PrefsUtils::GetCurrentCoins() {
    return Prefs::GetLong(K::USER_COINS, 0);
}
void PrefsUtils::SetCurrentCoins(int64_t coins) {
    Prefs::SetLong(K::USER_COINS, coins);
}

std::string PrefsUtils::GetPreferenceClothesId() {
    return Prefs::GetString(K::PREFERENCE_CLOTHES_ID, "");
}
void PrefsUtils::SetPreferenceClothesId(const std::string& id) {
    Prefs::SetString(K::PREFERENCE_CLOTHES_ID, id);
}

// The caller supplies the default here, unlike in the other getters of this class. The list is
// passed through as text, without checking its separators or looking for duplicates.
std::string PrefsUtils::GetOwnedGoodsIds(const std::string& defaultValue) {
    return Prefs::GetString(K::OWNED_GOODS_IDS, defaultValue);
}
void PrefsUtils::SetOwnedGoodsIds(const std::string& goodsIds) {
    Prefs::SetString(K::OWNED_GOODS_IDS, goodsIds);
}

bool PrefsUtils::IsGuideFinished() {
    return Prefs::GetBool(K::IS_GUIDE_FINISHED, false);
}
void PrefsUtils::SetGuideFinished(bool finish) {
    Prefs::SetBool(K::IS_GUIDE_FINISHED, finish);
}

std::string PrefsUtils::GetBrowsedMemoryList() {
    return Prefs::GetString(K::MEMORY_LIST_BROWSED, "");
}
void PrefsUtils::SetBrowsedMemoryList(const std::string& list) {
    Prefs::SetString(K::MEMORY_LIST_BROWSED, list);
}

// Each model name gives its own key, so a choice for one model does not overwrite another's.
// Getter and setter must be given the same spelling of the name.
int PrefsUtils::GetCurrentHumanSkin(const std::string& modelName) {
    return Prefs::GetInt(K::HumanModelSkinKey(modelName), -1);
}
void PrefsUtils::SetCurrentHumanSkin(int id, const std::string& modelName) {
    Prefs::SetInt(K::HumanModelSkinKey(modelName), id);
}

// The 5 applies only while nothing is stored. This class neither counts it down nor restores it,
// so callers write each new number themselves.
int PrefsUtils::GetCurrentDayLastWatchTimes() {
    return Prefs::GetInt(K::TODAY_LAST_TIMES, 5);
}
void PrefsUtils::SetCurrentDayLastWatchTimes(int times) {
    Prefs::SetInt(K::TODAY_LAST_TIMES, times);
}

// Kept under a different key from HasShowPrefacePlot(); setting one flag does not change the
// other.
bool PrefsUtils::IsPrefacePlotFinish() {
    return Prefs::GetBool(K::IS_PREFACR_PLOT_FINISH, false);
}
void PrefsUtils::SetPrefacePlotFinish(bool finish) {
    Prefs::SetBool(K::IS_PREFACR_PLOT_FINISH, finish);
}

bool PrefsUtils::IsNeedShowClothesGuide() {
    return Prefs::GetBool(K::IS_NEED_SHOW_CLOTHES_GUIDE, true);
}
void PrefsUtils::SetNeedShowClothesGuide(bool isNeed) {
    Prefs::SetBool(K::IS_NEED_SHOW_CLOTHES_GUIDE, isNeed);
}

// Kept in the store, not in memory: if the app ends while this is true, it still reads true at the
// next start, until a caller sets it to false.
bool PrefsUtils::IsUpgrading() {
    return Prefs::GetBool(K::IS_UPGRADING, false);
}
void PrefsUtils::SetIsUpgrading(bool isUpgrading) {
    Prefs::SetBool(K::IS_UPGRADING, isUpgrading);
}

bool PrefsUtils::IsShowingUpgradeDialog() {
    return Prefs::GetBool(K::IS_SHOWING_UPGRADE_DIALOG, false);
}
void PrefsUtils::SetShowingUpgradeDialog(bool isShowing) {
    Prefs::SetBool(K::IS_SHOWING_UPGRADE_DIALOG, isShowing);
}

bool PrefsUtils::IsNeedShowToolboxGuide() {
    return Prefs::GetBool(K::IS_NEED_SHOW_TOOLBOX_GUIDE, true);
}
void PrefsUtils::SetNeedShowToolboxGuide(bool flag) {
    Prefs::SetBool(K::IS_NEED_SHOW_TOOLBOX_GUIDE, flag);
}

// The key is the settings store's own constant, so the engine and this class share one entry and
// the store can raise the notice without calling this setter.
bool PrefsUtils::IsNeedShowRecoveryNotice() {
    return Prefs::GetBool(K::IS_NEED_SHOW_RECOVERY_NOTICE, false);
}
void PrefsUtils::SetNeedShowRecoveryNotice(bool isNeed) {
    Prefs::SetBool(K::IS_NEED_SHOW_RECOVERY_NOTICE, isNeed);
}

}  // namespace oru
