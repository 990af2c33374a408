#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/settings_store.h"

namespace oru {

// Every key the app keeps in the settings store, in one spelling.
namespace PrefsKeys {

// Keys behind PrefsUtils.
inline constexpr const char* IS_FIRST_OPEN_MAIN_SCENE = "is_first_open_main_scene";
inline constexpr const char* FIRST_OPEN_MAIN_SCENE_TIME = "first_open_main_scene_time";
inline constexpr const char* HAS_CLICKED_FIRST_TOOLBOX_SCENE_GUIDE =
    "has_clicked_first_toolbox_scene_guide";
inline constexpr const char* HAS_CLICKED_FIRST_SHOW_CLOTHES_GUIDE =
    "has_clicked_first_show_clothes_guide";
inline constexpr const char* IS_ALARM_OPEN = "is_alarm_open";
inline constexpr const char* EXPERIENCE_VALUE = "experience_value";
inline constexpr const char* MEMORY_FULL_TIMES = "memory_full_times";
inline constexpr const char* MEMORY_VALUE = "memory_value";
inline constexpr const char* LEVEL = "level";
inline constexpr const char* USER_NAME = "user_name";
inline constexpr const char* USER_BIRTH_MONTH = "user_birth_month";
inline constexpr const char* USER_BIRTH_DAY = "user_birth_day";
inline constexpr const char* USER_OCCUPATION = "user_occupation";
inline constexpr const char* IS_ORU_VOICE_OPEN = "is_oru_voice_open";
inline constexpr const char* IS_BGM_OPEN = "is_bgm_open";
inline constexpr const char* IS_FIRST_SET_ALARM = "is_first_set_alarm";
inline constexpr const char* IS_FROZEN = "is_frozen";
inline constexpr const char* FROZEN_LEFT_TIME = "frozen_left_time";
inline constexpr const char* HAS_SHOW_PREFACE_PLOT = "has_show_preface_plot";
inline constexpr const char* USER_COINS = "user_coins";
inline constexpr const char* PREFERENCE_CLOTHES_ID = "preference_clothes_id";
inline constexpr const char* PREFERENCE_BG_ID = "preference_bg_id";
inline constexpr const char* OWNED_GOODS_IDS = "owned_goods_ids";
inline constexpr const char* IS_GUIDE_FINISHED = "is_guide_finished";
inline constexpr const char* MEMORY_LIST_BROWSED = "memory_list_browsed";
// Suffix after the model name, e.g. "oruhuman_model_skin".
inline constexpr const char* HUMAN_MODEL_SKIN = "human_model_skin";
inline constexpr const char* TODAY_LAST_TIMES = "today_last_times";
// Spelled "prefacr" in the store since the first release; keep it.
inline constexpr const char* IS_PREFACR_PLOT_FINISH = "is_prefacr_plot_finish";
inline constexpr const char* IS_NEED_SHOW_CLOTHES_GUIDE = "is_need_show_clothes_guide";
inline constexpr const char* IS_UPGRADING = "is_upgrading";
inline constexpr const char* IS_SHOWING_UPGRADE_DIALOG = "is_showing_upgrade_dialog";
inline constexpr const char* IS_NEED_SHOW_TOOLBOX_GUIDE = "is_need_show_toolbox_guide";
inline constexpr const char* HAD_SHOW_TIPS_IN_MEMORY_LIST = "had_show_tips_in_memory_list";
// Set when the settings store or the database had to be rebuilt from a
// damaged file; cleared once the user has been told.
inline constexpr const char* IS_NEED_SHOW_RECOVERY_NOTICE =
    engine::SettingsStore::RECOVERED_NOTICE_KEY;

// Keys their owners read and write through Prefs directly.
// Prefix before the database file name, e.g. "key_sqlite_db_version_MyDatabase.db".
inline constexpr const char* KEY_SQLITE_DB_VERSION_PREFIX = "key_sqlite_db_version_";
inline constexpr const char* ANDROID_ID = "android_id";
inline constexpr const char* ANDROID_VERSION = "android_version";
inline constexpr const char* ANDROID_CODE = "android_code";
inline constexpr const char* ANDROID_MNC = "android_mnc";
inline constexpr const char* ANDROID_MCC = "android_mcc";
inline constexpr const char* ANDROID_IMEI = "android_imei";
inline constexpr const char* ANDROID_CHANNEL_ID = "android_channel_id";
inline constexpr const char* USERINFO = "userinfo";  // credential, sealed at rest
inline constexpr const char* SID = "sid";
inline constexpr const char* ACCESS_TOKEN = "access_token";  // credential, sealed at rest
inline constexpr const char* USER_MONEY_BEAN = "UserMoneyBean";
inline constexpr const char* BIND_INFO_BEAN = "BindInfoBean";
inline constexpr const char* SECONDARY_LINE_PROPS_INFO = "secondary_line_props_info";
inline constexpr const char* SECONDARY_LINE_PROPS_COUNT = "secondary_line_props_count";
inline constexpr const char* USE_DIAMOND_BUY_TIP_COUNT = "use_diamond_buy_tip_count";

// The model name and the suffix joined with nothing between them.
inline std::string HumanModelSkinKey(const std::string& modelName) {
    return modelName + HUMAN_MODEL_SKIN;
}

inline std::string SqliteDbVersionKey(const std::string& databaseFileName) {
    return KEY_SQLITE_DB_VERSION_PREFIX + databaseFileName;
}

}  // namespace PrefsKeys

// Typed access to the settings store by any key. Bools are kept as the
// integers 1 and 0, longs as decimal text, JSON records as their text.
// Nothing is cached: each call reads or writes the store at once. Setters
// return false (logged) when the value was not stored.
//
// The credentials ("access_token", "userinfo") are sealed by SecretBox on
// the way in and opened on the way out, through the text and JSON calls; a
// credential that does not open reads as absent.
class Prefs {
  public:
    static bool SetInt(const std::string& key, int value);
    static bool SetFloat(const std::string& key, float value);
    static bool SetString(const std::string& key, const std::string& value);
    static bool SetLong(const std::string& key, int64_t value);
    static bool SetBool(const std::string& key, bool value);
    static bool SetJson(const std::string& key, const nlohmann::json& value);

    static int GetInt(const std::string& key, int defaultValue = 0);
    static float GetFloat(const std::string& key, float defaultValue = 0.0f);
    static std::string GetString(const std::string& key, const std::string& defaultValue = "");
    // The stored text read as a signed 64-bit decimal; the default when the
    // key is absent, empty or holds anything else.
    static int64_t GetLong(const std::string& key, int64_t defaultValue = 0);
    // True only when the stored integer (the default as 1 or 0 when absent) is 1.
    static bool GetBool(const std::string& key, bool defaultValue = false);
    // nullopt when absent or not JSON.
    static std::optional<nlohmann::json> GetJson(const std::string& key);

    // Every write is already durable when it returns; kept for callers that
    // flush by habit.
    static void Save();

    static bool IsCredentialKey(const std::string& key);
};

// One getter and one setter per app key, with the app's defaults.
class PrefsUtils {
  public:
    static bool IsFirstOpenMainScene();
    static void SetFirstOpenMainScene(bool isFirst);
    // Milliseconds since 1970-01-01 UTC.
    static int64_t GetFirstOpenMainSceneTime();
    static void SetFirstOpenMainSceneTime(int64_t time);

    static bool HasClickedFirstToolboxSceneGuide();
    static void SetClickedFirstToolboxSceneGuide(bool clicked);
    static bool HasClickedFirstClothesGuide();
    static void SetClickedFirstClothesGuide(bool clicked);

    static bool IsAlarmOpen();
    static void SetAlarmOpen(bool isOpen);

    static int GetExperienceValue();
    static void SetExperienceValue(int value);
    static int GetMemoryFullTimes();
    static void SetMemoryFullTimes(int times);
    static int GetMemoryValue();
    static void SetMemoryValue(int value);
    static int GetLevel();
    static void SetLevel(int level);

    static std::string GetUserName();
    static void SetUserName(const std::string& name);
    static int GetBirthMonth();
    static void SetBirthMonth(int month);
    static int GetBirthDay();
    static void SetBirthDay(int day);
    static int GetUserOccupation();
    static void SetUserOccupation(int occupation);

    static bool IsOruVoiceOpen();
    static void SetOruVoice(bool isOpen);
    static bool IsBGMOpen();
    static void SetBGMOpen(bool isOpen);

    static bool IsFirstSetAlarm();
    static void SetFirstSetAlarm(bool flag);

    static bool IsFrozen();
    static void SetFrozen(bool isFrozen);
    static int GetFrozenLeftTime();
    static void SetFrozenLeftTime(int timeOfSecond);

    static bool HasShowPrefacePlot();
    static void SetShowPrefacePlot(bool show);

    static int64_t GetCurrentCoins();
    static void SetCurrentCoins(int64_t coins);

    static std::string GetPreferenceClothesId();
    static void SetPreferenceClothesId(const std::string& id);

    // Ids each followed by ";".
    static std::string GetOwnedGoodsIds(const std::string& defaultValue);
    static void SetOwnedGoodsIds(const std::string& goodsIds);

    static bool IsGuideFinished();
    static void SetGuideFinished(bool finish);

    // Memory card ids each followed by ";".
    static std::string GetBrowsedMemoryList();
    static void SetBrowsedMemoryList(const std::string& list);

    // -1 when no skin was chosen for that model.
    static int GetCurrentHumanSkin(const std::string& modelName);
    static void SetCurrentHumanSkin(int id, const std::string& modelName);

    static int GetCurrentDayLastWatchTimes();
    static void SetCurrentDayLastWatchTimes(int times);

    static bool IsPrefacePlotFinish();
    static void SetPrefacePlotFinish(bool finish);

    static bool IsNeedShowClothesGuide();
    static void SetNeedShowClothesGuide(bool isNeed);

    static bool IsUpgrading();
    static void SetIsUpgrading(bool isUpgrading);

    static bool IsShowingUpgradeDialog();
    static void SetShowingUpgradeDialog(bool isShowing);

    static bool IsNeedShowToolboxGuide();
    static void SetNeedShowToolboxGuide(bool flag);

    // False until a store is rebuilt from a damaged file.
    static bool IsNeedShowRecoveryNotice();
    static void SetNeedShowRecoveryNotice(bool isNeed);
};

}  // namespace oru
