/*
 * Checks the preference layer from both sides: values go in through the typed accessors and are
 * looked up in the raw settings store under literal keys, and the other way round. The first tests
 * cover defaults, key names and the stored form of bools, 64-bit numbers and JSON. The rest cover
 * credentials, which are stored sealed under a key kept in a file, including altered values,
 * damaged or replaced key files and what may appear in the log. The fixture gives every test an
 * empty in-memory store and its own key path, and Restart makes the sealing code load its key
 * again.
 */
#include "storage/prefs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/log.h"
#include "engine/settings_store.h"
#include "storage/secret_box.h"

namespace oru {
namespace {

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;

// The tests search stored text and log lines for this value, so it has to be something that would
// not turn up there by chance.
constexpr const char* TOKEN = "tok-7Qx93LmZ0aPv";

// Opened in binary because key files hold arbitrary bytes. A file that cannot be opened reads as
// an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Returns void because ASSERT_EQ needs it. The inner scope closes the stream, so the bytes are on
// file before the mode changes; chmod sets the exact mode whatever the umask is.
void WriteFile(const std::string& path, const std::string& bytes, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Drops the file type bits, so the result can be compared directly with values such as 0600.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Needs the level and the text in the same line; a matching text at another level does not count.
bool HasLine(const LogCapture& log, LogLevel level, const std::string& part) {
    for (const auto& line : log.Lines()) {
        if (line.level == level && line.message.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Sets or unsets an environment variable for one scope.
class EnvGuard {
  public:
    // Keeps the name as a pointer, so it must outlive the guard; the tests pass literals. The old
    // value is copied because a later setenv may invalidate what getenv returned.
    explicit EnvGuard(const char* name) : _name(name) {
        const char* old = std::getenv(name);
        if (old != nullptr) {
            _old = old;
        }
    }
    // An empty optional means the variable was not set, which is different from set to an empty
    // string, so it is removed and not set to "".
    ~EnvGuard() {
        if (_old) {
            ::setenv(_name, _old->c_str(), 1);
        } else {
            ::unsetenv(_name);
        }
    }
    void Set(const std::string& value) { ::setenv(_name, value.c_str(), 1); }
    void Unset() { ::unsetenv(_name); }

  private:
    const char* _name;
    std::optional<std::string> _old;
};

// A fresh in-memory store and a key file of the test's own for every test.
class PrefsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Replaces the shared store, so nothing set by an earlier test or by the user is visible.
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id keep tests that run in parallel out of each other's
        // folders.
        dir = fs::path(::testing::TempDir()) /
              ("prefs_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // Process ids are reused, so a folder from an earlier run that ended early may still be
        // there.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The config folder is deliberately not created: the first sealed write has to make it
        // together with the key file.
        keyPath = (dir / "config" / "secret.key").string();
        SecretBox::SetKeyFileForTests(keyPath);
    }
    // Both resets come before the folder is removed, so that no shared state still refers to this
    // test's key path.
    void TearDown() override {
        SecretBox::ResetForTests();
        engine::SettingsStore::ResetForTests();
        fs::remove_all(dir);
    }

    static engine::SettingsStore& Store() { return engine::SettingsStore::Instance(); }

    // A stand-in for the next start of the app: the loaded key is forgotten.
    void Restart(const std::string& path) {
        // The reset also forgets the path set for tests, so the path has to be given again
        // afterwards.
        SecretBox::ResetForTests();
        SecretBox::SetKeyFileForTests(path);
    }

    // Returns the text as stored, not the token. Tests also call it for its side effect: the first
    // sealed write loads the key, or creates the key file if there is none.
    std::string SealedToken() {
        EXPECT_TRUE(Prefs::SetString(PrefsKeys::ACCESS_TOKEN, TOKEN));
        return Store().GetString("access_token");
    }

    fs::path dir;
    std::string keyPath;
};

// ---- defaults and keys ----

TEST_F(PrefsTest, FreshInstallReadsTheDefaultsWithoutWritingThem) {
    struct Row {
        const char* accessor;
        int64_t actual;
        int64_t expected;
    };
    // The accessors run while this list is being built. The 64-bit fields take bools, ints and
    // longs alike, so one loop can check them all.
    const std::vector<Row> rows = {
        {"IsFirstOpenMainScene", PrefsUtils::IsFirstOpenMainScene(), 1},
        {"GetFirstOpenMainSceneTime", PrefsUtils::GetFirstOpenMainSceneTime(), 0},
        {"HasClickedFirstToolboxSceneGuide", PrefsUtils::HasClickedFirstToolboxSceneGuide(), 0},
        {"HasClickedFirstClothesGuide", PrefsUtils::HasClickedFirstClothesGuide(), 0},
        {"IsAlarmOpen", PrefsUtils::IsAlarmOpen(), 0},
        {"GetExperienceValue", PrefsUtils::GetExperienceValue(), 0},
        {"GetMemoryFullTimes", PrefsUtils::GetMemoryFullTimes(), 0},
        {"GetMemoryValue", PrefsUtils::GetMemoryValue(), 0},
        {"GetLevel", PrefsUtils::GetLevel(), 0},
        {"GetBirthMonth", PrefsUtils::GetBirthMonth(), 1},
        {"GetBirthDay", PrefsUtils::GetBirthDay(), 1},
        {"GetUserOccupation", PrefsUtils::GetUserOccupation(), 1},
        {"IsOruVoiceOpen", PrefsUtils::IsOruVoiceOpen(), 1},
        {"IsBGMOpen", PrefsUtils::IsBGMOpen(), 1},
        {"IsFirstSetAlarm", PrefsUtils::IsFirstSetAlarm(), 1},
        {"IsFrozen", PrefsUtils::IsFrozen(), 0},
        {"GetFrozenLeftTime", PrefsUtils::GetFrozenLeftTime(), 0},
        {"HasShowPrefacePlot", PrefsUtils::HasShowPrefacePlot(), 0},
        {"GetCurrentCoins", PrefsUtils::GetCurrentCoins(), 0},
        {"IsGuideFinished", PrefsUtils::IsGuideFinished(), 0},
        {"GetCurrentHumanSkin(oru)", PrefsUtils::GetCurrentHumanSkin("oru"), -1},
        {"GetCurrentDayLastWatchTimes", PrefsUtils::GetCurrentDayLastWatchTimes(), 5},
        {"IsPrefacePlotFinish", PrefsUtils::IsPrefacePlotFinish(), 0},
        {"IsNeedShowClothesGuide", PrefsUtils::IsNeedShowClothesGuide(), 1},
        {"IsUpgrading", PrefsUtils::IsUpgrading(), 0},
        {"IsShowingUpgradeDialog", PrefsUtils::IsShowingUpgradeDialog(), 0},
        {"IsNeedShowToolboxGuide", PrefsUtils::IsNeedShowToolboxGuide(), 1},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.actual, row.expected) << row.accessor;
    }
    EXPECT_EQ(PrefsUtils::GetUserName(), "");
    EXPECT_EQ(PrefsUtils::GetPreferenceClothesId(), "");
    EXPECT_EQ(PrefsUtils::GetBrowsedMemoryList(), "");
    // This accessor has no default of its own and gives back what the caller passes.
    EXPECT_EQ(PrefsUtils::GetOwnedGoodsIds("caller-default"), "caller-default");
    EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN), "");
    EXPECT_FALSE(Prefs::GetJson(PrefsKeys::USERINFO).has_value());
    // Checked last, after all the reads above, since a getter that stored its default would leave
    // a key here.
    EXPECT_TRUE(Store().Keys().empty());
}

// Each row writes through the accessor and checks the raw store under the
// literal key, then writes the store behind the accessor's back: a wrong
// key, a wrong kind or a cached value all show here.
TEST_F(PrefsTest, AccessorsUseTheirKeyAndKindAndReadTheStoreEachTime) {
    struct BoolRow {
        const char* key;
        std::function<void(bool)> set;
        std::function<bool()> get;
    };
    const std::vector<BoolRow> bools = {
        {"is_first_open_main_scene", PrefsUtils::SetFirstOpenMainScene,
         PrefsUtils::IsFirstOpenMainScene},
        {"has_clicked_first_toolbox_scene_guide", PrefsUtils::SetClickedFirstToolboxSceneGuide,
         PrefsUtils::HasClickedFirstToolboxSceneGuide},
        {"has_clicked_first_show_clothes_guide", PrefsUtils::SetClickedFirstClothesGuide,
         PrefsUtils::HasClickedFirstClothesGuide},
        {"is_alarm_open", PrefsUtils::SetAlarmOpen, PrefsUtils::IsAlarmOpen},
        {"is_oru_voice_open", PrefsUtils::SetOruVoice, PrefsUtils::IsOruVoiceOpen},
        {"is_bgm_open", PrefsUtils::SetBGMOpen, PrefsUtils::IsBGMOpen},
        {"is_first_set_alarm", PrefsUtils::SetFirstSetAlarm, PrefsUtils::IsFirstSetAlarm},
        {"is_frozen", PrefsUtils::SetFrozen, PrefsUtils::IsFrozen},
        {"has_show_preface_plot", PrefsUtils::SetShowPrefacePlot, PrefsUtils::HasShowPrefacePlot},
        {"is_guide_finished", PrefsUtils::SetGuideFinished, PrefsUtils::IsGuideFinished},
        {"is_prefacr_plot_finish", PrefsUtils::SetPrefacePlotFinish,
         PrefsUtils::IsPrefacePlotFinish},
        {"is_need_show_clothes_guide", PrefsUtils::SetNeedShowClothesGuide,
         PrefsUtils::IsNeedShowClothesGuide},
        {"is_upgrading", PrefsUtils::SetIsUpgrading, PrefsUtils::IsUpgrading},
        {"is_showing_upgrade_dialog", PrefsUtils::SetShowingUpgradeDialog,
         PrefsUtils::IsShowingUpgradeDialog},
        {"is_need_show_toolbox_guide", PrefsUtils::SetNeedShowToolboxGuide,
         PrefsUtils::IsNeedShowToolboxGuide},
    };
    for (const auto& row : bools) {
        SCOPED_TRACE(row.key);
        // Defaults differ from row to row, so both values are written: a setter that does nothing
        // would agree with the default for one of them but not for the other.
        row.set(true);
        // The fallback -99 is neither 0 nor 1, so a key that is absent or holds another kind
        // cannot pass as a stored bool.
        EXPECT_EQ(Store().GetInt(row.key, -99), 1);
        EXPECT_TRUE(row.get());
        row.set(false);
        EXPECT_EQ(Store().GetInt(row.key, -99), 0);
        EXPECT_FALSE(row.get());
        Store().SetInt(row.key, 1);
        EXPECT_TRUE(row.get());
    }

    struct IntRow {
        const char* key;
        std::function<void(int)> set;
        std::function<int()> get;
    };
    const std::vector<IntRow> ints = {
        {"experience_value", PrefsUtils::SetExperienceValue, PrefsUtils::GetExperienceValue},
        {"memory_full_times", PrefsUtils::SetMemoryFullTimes, PrefsUtils::GetMemoryFullTimes},
        {"memory_value", PrefsUtils::SetMemoryValue, PrefsUtils::GetMemoryValue},
        {"level", PrefsUtils::SetLevel, PrefsUtils::GetLevel},
        {"user_birth_month", PrefsUtils::SetBirthMonth, PrefsUtils::GetBirthMonth},
        {"user_birth_day", PrefsUtils::SetBirthDay, PrefsUtils::GetBirthDay},
        {"user_occupation", PrefsUtils::SetUserOccupation, PrefsUtils::GetUserOccupation},
        {"frozen_left_time", PrefsUtils::SetFrozenLeftTime, PrefsUtils::GetFrozenLeftTime},
        {"today_last_times", PrefsUtils::SetCurrentDayLastWatchTimes,
         PrefsUtils::GetCurrentDayLastWatchTimes},
    };
    for (const auto& row : ints) {
        SCOPED_TRACE(row.key);
        // 37 is no valid month or day and still has to come back, as does -4 below: these
        // accessors pass numbers through without a range check.
        row.set(37);
        EXPECT_EQ(Store().GetInt(row.key, -99), 37);
        EXPECT_EQ(row.get(), 37);
        Store().SetInt(row.key, -4);
        EXPECT_EQ(row.get(), -4);
    }

    struct TextRow {
        const char* key;
        std::function<void(const std::string&)> set;
        std::function<std::string()> get;
    };
    // GetOwnedGoodsIds takes a default and the row's getter does not, hence the lambda.
    const std::vector<TextRow> texts = {
        {"user_name", PrefsUtils::SetUserName, PrefsUtils::GetUserName},
        {"preference_clothes_id", PrefsUtils::SetPreferenceClothesId,
         PrefsUtils::GetPreferenceClothesId},
        {"owned_goods_ids", PrefsUtils::SetOwnedGoodsIds,
         [] { return PrefsUtils::GetOwnedGoodsIds(""); }},
        {"memory_list_browsed", PrefsUtils::SetBrowsedMemoryList, PrefsUtils::GetBrowsedMemoryList},
    };
    for (const auto& row : texts) {
        SCOPED_TRACE(row.key);
        // The list keys hold ";"-terminated items; the text goes through untouched.
        row.set("a1;小雨;b2;");
        EXPECT_EQ(Store().GetString(row.key, "<absent>"), "a1;小雨;b2;");
        EXPECT_EQ(row.get(), "a1;小雨;b2;");
        Store().SetString(row.key, "c3;");
        EXPECT_EQ(row.get(), "c3;");
    }

    struct LongRow {
        const char* key;
        std::function<void(int64_t)> set;
        std::function<int64_t()> get;
    };
    const std::vector<LongRow> longs = {
        {"first_open_main_scene_time", PrefsUtils::SetFirstOpenMainSceneTime,
         PrefsUtils::GetFirstOpenMainSceneTime},
        {"user_coins", PrefsUtils::SetCurrentCoins, PrefsUtils::GetCurrentCoins},
    };
    for (const auto& row : longs) {
        SCOPED_TRACE(row.key);
        // Needs more than 32 bits, whose signed maximum is 2147483647, so any step through an int
        // would change it. The store holds it as decimal text, so the raw check asks for a string.
        row.set(1712345678901);
        EXPECT_EQ(Store().GetString(row.key, "<absent>"), "1712345678901");
        EXPECT_EQ(row.get(), 1712345678901);
        Store().SetString(row.key, "-8");
        EXPECT_EQ(row.get(), -8);
    }
}

TEST_F(PrefsTest, OwnedGoodsDefaultAppliesOnlyWhenAbsent) {
    // An empty string is a stored value, so the caller's default must not replace it. A player who
    // owns nothing is different from one with no entry.
    PrefsUtils::SetOwnedGoodsIds("");
    EXPECT_EQ(PrefsUtils::GetOwnedGoodsIds("caller-default"), "");
}

TEST_F(PrefsTest, SkinIsKeptPerModelName) {
    PrefsUtils::SetCurrentHumanSkin(3, "oru");
    EXPECT_EQ(PrefsUtils::GetCurrentHumanSkin("oru"), 3);
    EXPECT_EQ(PrefsUtils::GetCurrentHumanSkin("mika"), -1);
    // The model name is put straight in front of the fixed part, with no separator.
    EXPECT_EQ(Store().GetInt("oruhuman_model_skin", -99), 3);
    // Skin 0 is a real choice and has to stay distinct from -1, the answer for a model without an
    // entry. The last line checks that this write left the other model alone.
    PrefsUtils::SetCurrentHumanSkin(0, "mika");
    EXPECT_EQ(PrefsUtils::GetCurrentHumanSkin("mika"), 0);
    EXPECT_EQ(PrefsUtils::GetCurrentHumanSkin("oru"), 3);
}

TEST_F(PrefsTest, KeysOfOtherSubsystemsAreSpelledAsStored) {
    // The expected texts are written out and not built from the constants: a changed spelling
    // would make values already stored under the old key unreachable.
    EXPECT_EQ(PrefsKeys::SqliteDbVersionKey("MyDatabase.db"),
              "key_sqlite_db_version_MyDatabase.db");
    EXPECT_EQ(PrefsKeys::HumanModelSkinKey("oru"), "oruhuman_model_skin");
    EXPECT_STREQ(PrefsKeys::USER_MONEY_BEAN, "UserMoneyBean");
    EXPECT_STREQ(PrefsKeys::BIND_INFO_BEAN, "BindInfoBean");
    EXPECT_STREQ(PrefsKeys::PREFERENCE_BG_ID, "preference_bg_id");
    EXPECT_STREQ(PrefsKeys::HAD_SHOW_TIPS_IN_MEMORY_LIST, "had_show_tips_in_memory_list");
}

// ---- bool and long ----

TEST_F(PrefsTest, BoolIsTrueOnlyForTheStoredOne) {
    struct Row {
        int stored;
        bool expected;
    };
    // Each value is read with both defaults, which shows that the default counts only for an
    // absent key. A stored 2 reads as false even when the default is true.
    for (const Row row : {Row{1, true}, Row{0, false}, Row{2, false}, Row{-1, false}}) {
        SCOPED_TRACE(row.stored);
        Store().SetInt("is_oru_voice_open", row.stored);
        EXPECT_EQ(Prefs::GetBool("is_oru_voice_open", true), row.expected);
        EXPECT_EQ(Prefs::GetBool("is_oru_voice_open", false), row.expected);
        EXPECT_EQ(PrefsUtils::IsOruVoiceOpen(), row.expected);
    }
}

TEST_F(PrefsTest, LongRoundTripsAsDecimalText) {
    // The two limits of the type are included; the lowest one is the hardest to parse, since its
    // positive counterpart does not fit in 64 bits.
    for (const int64_t value :
         {int64_t{0}, int64_t{-1}, int64_t{42}, int64_t{-1712345678901},
          std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(value);
        ASSERT_TRUE(Prefs::SetLong("some_long", value));
        EXPECT_EQ(Store().GetString("some_long"), std::to_string(value));
        EXPECT_EQ(Prefs::GetLong("some_long", 99), value);
    }
}

TEST_F(PrefsTest, LongThatDoesNotParseReadsTheDefault) {
    EXPECT_EQ(Prefs::GetLong("some_long", 77), 77);  // absent
    // The whole text must be a plain decimal number within range. Leading digits are not enough,
    // as in "12abc", and neither spaces nor a plus sign are accepted. The last two entries lie one
    // step beyond the largest and the smallest 64-bit value.
    for (const char* text : {"", "abc", "12abc", " 12", "12 ", "+5", "1.5", "0x10",
                             "9223372036854775808", "-9223372036854775809"}) {
        SCOPED_TRACE(text);
        Store().SetString("some_long", text);
        EXPECT_EQ(Prefs::GetLong("some_long", 77), 77);
    }
    Store().SetInt("some_long", 5);  // another kind reads as absent text
    EXPECT_EQ(Prefs::GetLong("some_long", 77), 77);

    // The same rule seen through an accessor, whose own default is 0.
    Store().SetString("user_coins", "not a number");
    EXPECT_EQ(PrefsUtils::GetCurrentCoins(), 0);
}

// ---- JSON ----

TEST_F(PrefsTest, JsonRoundTripsAndUnreadableTextIsAbsent) {
    const nlohmann::json money = {{"coin", 120}, {"diamond", 3}, {"name", "小雨"}};
    ASSERT_TRUE(Prefs::SetJson(PrefsKeys::USER_MONEY_BEAN, money));
    // Parsed before comparing, so the test does not depend on the key order or spacing of the
    // stored text.
    EXPECT_EQ(nlohmann::json::parse(Store().GetString("UserMoneyBean")), money);
    EXPECT_EQ(Prefs::GetJson(PrefsKeys::USER_MONEY_BEAN), money);

    // A bare number is a complete JSON document, so a value need not be an object or array.
    ASSERT_TRUE(Prefs::SetJson(PrefsKeys::SECONDARY_LINE_PROPS_COUNT, 4));
    EXPECT_EQ(Prefs::GetJson(PrefsKeys::SECONDARY_LINE_PROPS_COUNT), nlohmann::json(4));

    EXPECT_FALSE(Prefs::GetJson(PrefsKeys::BIND_INFO_BEAN).has_value());
    // Cut off after the colon, so it is present but cannot be parsed. The capture starts after the
    // plain absent read above, so the warning must come from this text.
    Store().SetString("BindInfoBean", "{\"openid\":");
    LogCapture log;
    EXPECT_FALSE(Prefs::GetJson(PrefsKeys::BIND_INFO_BEAN).has_value());
    EXPECT_TRUE(HasLine(log, LogLevel::Warning, "BindInfoBean"));
}

// ---- credentials ----

TEST_F(PrefsTest, CredentialsAreEncryptedAtRestAndReadBackPlain) {
    const std::string raw = SealedToken();
    EXPECT_TRUE(raw.starts_with("enc:v1:")) << raw;
    // The prefix alone would not prove sealing; the token must also not be readable in the stored
    // text.
    EXPECT_EQ(raw.find(TOKEN), std::string::npos);
    EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN), TOKEN);

    // A fresh nonce per write: the same token never seals to the same text.
    ASSERT_TRUE(Prefs::SetString(PrefsKeys::ACCESS_TOKEN, TOKEN));
    EXPECT_NE(Store().GetString("access_token"), raw);
    EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN), TOKEN);

    const nlohmann::json user = {{"nickname", "Secret Nick"}, {"access_token", TOKEN}, {"uid", 9}};
    ASSERT_TRUE(Prefs::SetJson(PrefsKeys::USERINFO, user));
    const std::string rawUser = Store().GetString("userinfo");
    EXPECT_TRUE(rawUser.starts_with("enc:v1:"));
    EXPECT_EQ(rawUser.find(TOKEN), std::string::npos);
    // The whole document is sealed, not just the token field inside it.
    EXPECT_EQ(rawUser.find("Secret Nick"), std::string::npos);
    EXPECT_EQ(Prefs::GetJson(PrefsKeys::USERINFO), user);

    // Every base64 padding case: sealed sizes are 28 bytes plus the value.
    for (const std::string value : {"", "a", "ab", "abc", "abcd", "abcde"}) {
        ASSERT_TRUE(Prefs::SetString(PrefsKeys::ACCESS_TOKEN, value));
        EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN, "<none>"), value);
    }

    // Empty values seal too, and other keys stay as they are.
    ASSERT_TRUE(Prefs::SetString(PrefsKeys::ACCESS_TOKEN, ""));
    EXPECT_TRUE(Store().GetString("access_token").starts_with("enc:v1:"));
    // The default would be returned for an absent value, so "" here means the sealed empty text
    // was really opened.
    EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN, "dflt"), "");
    // SID is not one of the sealed keys and appears in the store as written.
    ASSERT_TRUE(Prefs::SetString(PrefsKeys::SID, "sid-1"));
    EXPECT_EQ(Store().GetString("sid"), "sid-1");
}

TEST_F(PrefsTest, PlainLegacyCredentialIsReadAndSealedInPlace) {
    const std::string userText = R"({"nickname":"Old Nick","access_token":"tok-7Qx93LmZ0aPv"})";
    struct Row {
        const char* key;
        std::string plain;
        std::function<std::string()> read;
    };
    // One credential is read as text and one as JSON, because both ways of reading have to seal a
    // plain value they come across.
    const std::vector<Row> rows = {
        {"access_token", TOKEN, [] { return Prefs::GetString(PrefsKeys::ACCESS_TOKEN); }},
        {"userinfo", userText, [] { return Prefs::GetJson(PrefsKeys::USERINFO).value().dump(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        Store().SetString(row.key, row.plain);
        // The JSON library sorts object keys when it dumps, so access_token comes before nickname,
        // unlike in userText. The expected text takes the same route. The key is compared as a
        // std::string because comparing two char pointers would compare addresses.
        const std::string expected = row.key == std::string("userinfo")
                                         ? nlohmann::json::parse(row.plain).dump()
                                         : row.plain;
        EXPECT_EQ(row.read(), expected);
        const std::string raw = Store().GetString(row.key);
        EXPECT_TRUE(raw.starts_with("enc:v1:")) << raw;
        EXPECT_EQ(raw.find(TOKEN), std::string::npos);
        EXPECT_EQ(row.read(), expected);
        EXPECT_EQ(Store().GetString(row.key), raw);  // sealed once, not at every read
    }
}

TEST_F(PrefsTest, AlteredCredentialReadsAsAbsentWithAWarning) {
    const std::string raw = SealedToken();
    // 7 is the length of "enc:v1:"; what follows is the encoded part.
    const std::string body = raw.substr(7);
    std::string flipped = raw;
    // Changes one character in the middle, and picks a letter that is certain to differ from the
    // one already there.
    flipped[7 + body.size() / 2] = flipped[7 + body.size() / 2] == 'A' ? 'B' : 'A';
    // Covers different ways to fail: one changed character, text cut short or extended by four
    // characters, the prefix with nothing behind it, characters outside the base64 alphabet, a
    // changed final character, and a well-formed body that was never sealed with this key.
    const std::vector<std::string> variants = {
        flipped,
        raw.substr(0, raw.size() - 4),
        raw + "AAAA",
        "enc:v1:",
        "enc:v1:!!!!" + body.substr(4),
        "enc:v1:" + body.substr(0, body.size() - 1) + "A",
        "enc:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant);
        Store().SetString("access_token", variant);
        // A new capture for each variant, so a warning about an earlier one cannot satisfy the
        // check.
        LogCapture log;
        EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN, "<none>"), "<none>");
        EXPECT_TRUE(HasLine(log, LogLevel::Warning, "access_token"));
        EXPECT_FALSE(log.Contains(TOKEN));
        // For the bare prefix the rest is an empty string, which is found in every line, so the
        // check would fail without a reason.
        if (variant.size() > 7) {
            EXPECT_FALSE(log.Contains(variant.substr(7)));
        }
        // Left in place: a value that does not open is not ours to destroy.
        EXPECT_EQ(Store().GetString("access_token"), variant);
    }

    // Sealed under one key, it does not open under the other.
    Store().SetString("userinfo", raw);
    EXPECT_FALSE(Prefs::GetJson(PrefsKeys::USERINFO).has_value());
    EXPECT_EQ(Prefs::GetString(PrefsKeys::USERINFO, "<none>"), "<none>");
}

TEST_F(PrefsTest, KeyFileIsPrivateAndReusedAcrossRestarts) {
    ASSERT_FALSE(fs::exists(keyPath));
    // Called for its side effect: the key file appears with the first sealed write, not before.
    SealedToken();
    ASSERT_TRUE(fs::exists(keyPath));
    EXPECT_EQ(ModeOf(keyPath), 0600u);
    EXPECT_EQ(ModeOf(fs::path(keyPath).parent_path().string()), 0700u);
    // Kept for comparing later. A key made anew after the restart could have the right size but
    // not these bytes.
    const std::string key = ReadFile(keyPath);
    EXPECT_EQ(key.size(), 32u);
    // Only the key file is left in the folder, no half-made files beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(keyPath).parent_path()),
                            fs::directory_iterator()),
              1);

    Restart(keyPath);
    EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN), TOKEN);
    EXPECT_EQ(ReadFile(keyPath), key);

    // The key is the file's content: a copy of the file opens the same values.
    const std::string copy = (dir / "copy" / "secret.key").string();
    // Written with mode 0600 so that the copy differs from the original in its location alone.
    WriteFile(copy, key, 0600);
    Restart(copy);
    EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN), TOKEN);
}

TEST_F(PrefsTest, KeyFileOpenToOthersIsTightened) {
    // The content has the right length for a key and only the mode is too open, so the file must
    // be kept and its mode changed. Replacing it would make everything sealed with it unreadable.
    WriteFile(keyPath, std::string(32, 'k'), 0644);
    // Created before the first use of the key, because the warning is logged when the key file is
    // loaded.
    LogCapture log;
    SealedToken();
    EXPECT_EQ(ModeOf(keyPath), 0600u);
    EXPECT_EQ(ReadFile(keyPath), std::string(32, 'k'));
    EXPECT_TRUE(HasLine(log, LogLevel::Warning, "0600"));
    EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN), TOKEN);
}

TEST_F(PrefsTest, AnotherKeyCannotReadTheTokens) {
    const std::string raw = SealedToken();

    // The sealed text moves to a new store but the key does not, as when settings are copied to
    // another machine.
    engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
    Store().SetString("access_token", raw);
    const std::string otherKey = (dir / "other" / "secret.key").string();
    // Nothing exists at this path yet, so a new key is made there instead of the old one being
    // used.
    Restart(otherKey);
    LogCapture log;
    EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN, "<none>"), "<none>");
    EXPECT_TRUE(HasLine(log, LogLevel::Warning, "access_token"));
    EXPECT_NE(ReadFile(otherKey), ReadFile(keyPath));
}

// A key file that holds no key is kept aside and a new key made: what the
// old file sealed reads as absent, and the next login stores its token.
TEST_F(PrefsTest, KeyFileThatIsNoKeyIsKeptAsideAndReplaced) {
    // Sealed under the fixture's good key. Each case below puts this same text back into the
    // store, where the case's new key cannot open it.
    const std::string sealed = SealedToken();
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
    };
    // 31 and 33 bytes lie just beside the required 32, so neither a short file nor a longer one
    // cut to size may be accepted as a key. The folder covers a path that cannot be read as a file
    // at all.
    const Case cases[] = {
        {"empty", [](const std::string& p) { WriteFile(p, "", 0600); }},
        {"five bytes", [](const std::string& p) { WriteFile(p, "kkkkk", 0600); }},
        {"31 bytes", [](const std::string& p) { WriteFile(p, std::string(31, 'k'), 0600); }},
        {"33 bytes", [](const std::string& p) { WriteFile(p, std::string(33, 'k'), 0600); }},
        {"a folder", [](const std::string& p) { fs::create_directories(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder, so the count of files kept aside is not affected by the
        // others.
        const fs::path folder = dir / ("bad " + std::string(c.name));
        const std::string badKey = (folder / "secret.key").string();
        fs::create_directories(folder);
        c.make(badKey);
        // The kind and the bytes are noted now because the calls below move the bad file away and
        // put a new one at the same path.
        const bool wasFolder = fs::is_directory(badKey);
        const std::string badBytes = wasFolder ? "" : ReadFile(badKey);
        Restart(badKey);
        Store().SetString("access_token", sealed);
        LogCapture log;

        EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN, "<none>"), "<none>");
        // An unreadable old token must not block a new login: the write succeeds under the new
        // key, and the same text reads back.
        ASSERT_TRUE(Prefs::SetString(PrefsKeys::ACCESS_TOKEN, "tok-new-1"));
        EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN), "tok-new-1");
        ASSERT_TRUE(Prefs::SetJson(PrefsKeys::USERINFO, {{"access_token", "tok-new-1"}}));
        EXPECT_TRUE(SecretBox::IsSealed(Store().GetString("userinfo")));
        EXPECT_FALSE(log.Contains("tok-new-1"));

        EXPECT_EQ(ReadFile(badKey).size(), 32u);
        EXPECT_EQ(ModeOf(badKey), 0600u);
        // Gathers what was moved aside by its name prefix, since the rest of the name is not
        // fixed.
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with("secret.key.invalid-")) {
                kept.push_back(entry.path());
            }
        }
        // More than one would mean that the new key had been rejected and replaced in turn.
        ASSERT_EQ(kept.size(), 1u);
        if (wasFolder) {
            EXPECT_TRUE(fs::is_directory(kept[0]));
        } else {
            // The old content has to survive unchanged, so the file is renamed and not emptied or
            // rewritten.
            EXPECT_EQ(ReadFile(kept[0].string()), badBytes);
        }

        // The new key is the one the next start reads.
        Restart(badKey);
        EXPECT_EQ(Prefs::GetString(PrefsKeys::ACCESS_TOKEN), "tok-new-1");
        EXPECT_EQ(Prefs::GetJson(PrefsKeys::USERINFO),
                  nlohmann::json({{"access_token", "tok-new-1"}}));
        // All cases share one store, and a value sealed with this case's key would be unreadable
        // in the next.
        Store().DeleteKey("userinfo");
    }
}

TEST_F(PrefsTest, KeyFileLivesInTheUsersConfigFolder) {
    // The guards restore both variables when the test ends, which matters because the environment
    // belongs to the whole process.
    EnvGuard xdg("XDG_CONFIG_HOME");
    EnvGuard home("HOME");
    // Drops the path set by the fixture; otherwise it would hide the one worked out from the
    // environment.
    SecretBox::ResetForTests();

    xdg.Set("/x/cfg");
    home.Set("/h");
    EXPECT_EQ(SecretBox::KeyFilePath(), "/x/cfg/oru/secret.key");
    // A relative path is ignored and the lookup falls back to HOME, so the key's location does not
    // depend on the working directory.
    xdg.Set("relative/cfg");
    EXPECT_EQ(SecretBox::KeyFilePath(), "/h/.config/oru/secret.key");
    xdg.Unset();
    EXPECT_EQ(SecretBox::KeyFilePath(), "/h/.config/oru/secret.key");
    home.Unset();
    EXPECT_EQ(SecretBox::KeyFilePath(), "");
    {
        LogCapture log;
        // With no place for a key file the write has to fail and leave no entry. Storing the token
        // in plain text instead would be the wrong way out.
        EXPECT_FALSE(Prefs::SetString(PrefsKeys::ACCESS_TOKEN, TOKEN));
        EXPECT_FALSE(Store().HasKey("access_token"));
    }

    xdg.Set((dir / "xdg").string());
    // Works without a restart, so the earlier failure is not remembered: the path is worked out
    // again once the variable is set.
    SealedToken();
    const fs::path made = dir / "xdg" / "oru" / "secret.key";
    EXPECT_TRUE(fs::exists(made));
    EXPECT_EQ(ModeOf(made.string()), 0600u);
    EXPECT_EQ(ModeOf((dir / "xdg" / "oru").string()), 0700u);
}

TEST_F(PrefsTest, SecretsNeverReachTheLog) {
    // Starts before any credential is touched and stays active to the end, so the lines from all
    // the steps below are checked together.
    LogCapture log;
    const nlohmann::json user = {{"nickname", "Secret Nick"}, {"access_token", TOKEN}};

    const std::string raw = SealedToken();
    ASSERT_TRUE(Prefs::SetJson(PrefsKeys::USERINFO, user));
    Prefs::GetString(PrefsKeys::ACCESS_TOKEN);
    Prefs::GetJson(PrefsKeys::USERINFO);
    Store().SetString("userinfo", user.dump());  // legacy plain
    Prefs::GetJson(PrefsKeys::USERINFO);
    Store().SetString("access_token", raw.substr(0, raw.size() - 4));  // altered
    Prefs::GetString(PrefsKeys::ACCESS_TOKEN);
    // Read before the key path changes, so the log can be searched for the raw key bytes too.
    const std::string key = ReadFile(keyPath);
    ::chmod(keyPath.c_str(), 0640);
    // The key has to be loaded again for the changed mode to be noticed, which brings the warning
    // about permissions into the log.
    Restart(keyPath);
    Prefs::GetJson(PrefsKeys::USERINFO);
    // A different key makes the stored value impossible to open, which is one more path that logs.
    Restart((dir / "other" / "secret.key").string());
    Prefs::GetJson(PrefsKeys::USERINFO);

    // Without any lines the loop below would pass without checking anything.
    ASSERT_FALSE(log.Lines().empty());
    for (const auto& line : log.Lines()) {
        SCOPED_TRACE(line.message);
        EXPECT_EQ(line.message.find(TOKEN), std::string::npos);
        EXPECT_EQ(line.message.find("Secret Nick"), std::string::npos);
        // Looks for 16 characters from the start of the encoded part and not for the whole of it,
        // so a shortened copy in a message is found as well.
        EXPECT_EQ(line.message.find(raw.substr(7, 16)), std::string::npos);
        EXPECT_EQ(line.message.find(key), std::string::npos);
    }
}

}  // namespace
}  // namespace oru
