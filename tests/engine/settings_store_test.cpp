/*
 * Exercises a persistent key-value settings store against real SQLite files. The fixture gives a
 * test its own temporary directory; a typical test writes through one store, lets it go out of
 * scope, then opens a second on the same path to see what reached the disk. Damage tests build a
 * broken file with a maker function and compare what the new store holds with what was readable
 * before. Only the process-wide instance outlives a test body, so teardown resets it. The last
 * test kills a forked writer to check that acknowledged writes last.
 */
#include "engine/settings_store.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/log.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Value = std::variant<int32_t, float, std::string>;

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, just as an empty file does, so makers
    // that patch bytes check the size or search for a record before they write anything back.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    // Truncation matters where a short file replaces a longer one: a leftover tail of the old
    // database would change the damage under test.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool HasErrorLine(const LogCapture& log) {
    for (const auto& line : log.Lines()) {
        // Level and tag must both match, so an error logged by some other component does not count
        // as a complaint of the store.
        if (line.level == LogLevel::Error && line.tag == "SettingsStore") {
            return true;
        }
    }
    return false;
}

// The damaged copies kept beside `path`, oldest name first.
std::vector<std::string> KeptAside(const std::string& path) {
    std::vector<std::string> kept;
    const std::string prefix = fs::path(path).filename().string() + ".corrupt-";
    for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        const std::string name = entry.path().filename().string();
        // SQLite names its side files by appending -wal and -shm to the database name. Counting
        // them would make one damaged file look like two or three kept copies.
        if (name.starts_with(prefix) && !name.ends_with("-wal") && !name.ends_with("-shm")) {
            kept.push_back(entry.path().string());
        }
    }
    // Directory iteration has no defined order, so sorting is what makes kept[0] and kept[1]
    // stable for callers.
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Runs SQL on the file through a connection of its own, as another process would.
void ExecRaw(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates a missing file, which MakeForeignTable relies on to build its database
    // from nothing.
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    // The message is allocated by SQLite and must go back through sqlite3_free, which accepts the
    // null left by a successful call.
    sqlite3_free(error);
    sqlite3_close(db);
}

class SettingsStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "settings_store_XXXXXX";
        // mkdtemp replaces the six X characters in place, so it needs the string's own writable
        // buffer, and the directory name can be read from pattern only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        _dir = pattern;
        _path = _dir + "/settings.db";
    }

    void TearDown() override {
        // An installed store may still have its database open in this directory, so the instance
        // is dropped before the files are removed. The error_code overload keeps a failed cleanup
        // from throwing.
        SettingsStore::ResetForTests();
        std::error_code ec;
        fs::remove_all(_dir, ec);
    }

    std::unique_ptr<SettingsStore> OpenStore() {
        auto opened = SettingsStore::Open(_path);
        // ASSERT macros return void and cannot be used in a function with a result. A failed open
        // is therefore recorded here and returned as null, which callers must check before use.
        EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message);
        return opened.ok() ? std::move(opened).value() : nullptr;
    }

    std::string _dir;
    std::string _path;
};

// The value a key reads as under each getter, given the value it holds.
void ExpectReads(const SettingsStore& store, const std::string& key, const Value& held) {
    // The defaults differ from the values the tests store, so a default cannot be mistaken for a
    // converted value. For a held int 5 the expected reads are 5, -7.5 and "default".
    const int32_t intDefault = -7;
    const float floatDefault = -7.5f;
    const std::string textDefault = "default";
    const auto* i = std::get_if<int32_t>(&held);
    const auto* f = std::get_if<float>(&held);
    const auto* s = std::get_if<std::string>(&held);
    EXPECT_EQ(store.GetInt(key, intDefault), i ? *i : intDefault);
    // Comparing bits rather than values tells 0.0 from -0.0 and lets a NaN equal itself, neither
    // of which float equality does.
    EXPECT_EQ(std::bit_cast<uint32_t>(store.GetFloat(key, floatDefault)),
              std::bit_cast<uint32_t>(f ? *f : floatDefault));
    EXPECT_EQ(store.GetString(key, textDefault), s ? *s : textDefault);
    EXPECT_TRUE(store.HasKey(key));
}

// Picks the setter from the alternative the variant holds and passes on its success flag. The last
// branch takes whatever is neither int32_t nor float, so a new alternative in Value needs a branch
// of its own.
bool Set(SettingsStore& store, const std::string& key, const Value& value) {
    return std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int32_t>) {
                return store.SetInt(key, v);
            } else if constexpr (std::is_same_v<T, float>) {
                return store.SetFloat(key, v);
            } else {
                return store.SetString(key, v);
            }
        },
        value);
}

TEST_F(SettingsStoreTest, AbsentKeyReadsDefaults) {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->GetInt("nope", 42), 42);
    EXPECT_EQ(store->GetFloat("nope", 2.5f), 2.5f);
    EXPECT_EQ(store->GetString("nope", "fallback"), "fallback");
    EXPECT_FALSE(store->HasKey("nope"));
    // Asking for a key with a default must not create it.
    EXPECT_THAT(store->Keys(), IsEmpty());
}

// Each row writes one key several times; the last write decides the kind, and
// getters of the other kinds give their defaults, both live and after reopen.
TEST_F(SettingsStoreTest, LastWriteDecidesKindAndOtherKindsReadDefault) {
    struct Case {
        const char* key;
        std::vector<Value> writes;
    };
    // Rows ending in 0, 0.0 or an empty string check that such a value still counts as present.
    // The row that writes 3 and then "3" checks that GetInt does not parse text: it must give -7.
    const std::vector<Case> cases = {
        {"int", {int32_t{5}}},
        {"float", {1.25f}},
        {"text", {std::string("hello")}},
        {"int_then_float", {int32_t{3}, 0.5f}},
        {"int_then_text", {int32_t{3}, std::string("3")}},
        {"float_then_int", {0.5f, int32_t{9}}},
        {"float_then_text", {0.5f, std::string("")}},
        {"text_then_int", {std::string("x"), int32_t{0}}},
        {"text_then_float", {std::string("x"), 0.0f}},
        {"int_then_int", {int32_t{1}, int32_t{2}}},
        {"round_trip_kinds", {int32_t{1}, std::string("two"), 3.0f, int32_t{4}}},
    };

    {
        // The inner scope destroys this store before the next one opens, so the later reads cannot
        // be answered from its memory.
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key);
            for (const auto& w : c.writes) {
                ASSERT_TRUE(Set(*store, c.key, w));
            }
            ExpectReads(*store, c.key, c.writes.back());
        }
    }
    auto reopened = OpenStore();
    ASSERT_NE(reopened, nullptr);
    // The rows make 21 writes to 11 keys, so a count of 11 shows that a rewrite replaces the old
    // entry, even when the kind changes.
    EXPECT_EQ(reopened->Keys().size(), cases.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("reopened ") + c.key);
        ExpectReads(*reopened, c.key, c.writes.back());
    }
}

TEST_F(SettingsStoreTest, ValuesAndOddKeysSurviveReopenExactly) {
    // These values sit where a conversion would lose something. 16777215 / 3 is 5592405, whose
    // bits alternate; 0.1f is not the double 0.1; 1e30f has no fraction yet does not fit a 64-bit
    // integer. The quotes and semicolons would break SQL built by pasting text together.
    const std::map<std::string, Value> values = {
        {"int_min", std::numeric_limits<int32_t>::min()},
        {"int_max", std::numeric_limits<int32_t>::max()},
        {"float_tenth", 0.1f},
        {"float_odd_mantissa", 16777215.0f / 3.0f},
        {"float_denorm", std::numeric_limits<float>::denorm_min()},
        {"float_lowest", std::numeric_limits<float>::lowest()},
        {"float_inf", -std::numeric_limits<float>::infinity()},
        {"float_nan", std::numeric_limits<float>::quiet_NaN()},
        {"float_neg_zero", -0.0f},
        {"float_integral", 1e30f},
        {"text_chinese", std::string("回忆度")},
        {"text_empty", std::string()},
        {"text_quotes", std::string("it's \"quoted\"; DROP TABLE settings; --")},
        {"a'b;DROP", int32_t{17}},
        {"回忆度", 0.75f},
        {"", std::string("empty key")},
        {"key with spaces\tand tab", std::string("v")},
    };

    std::map<std::string, Value> live;
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        for (const auto& [key, value] : values) {
            ASSERT_TRUE(Set(*store, key, value)) << key;
        }
        for (const auto& [key, value] : values) {
            // Both conditional branches must have one type, so the getter results are wrapped in
            // Value before they are stored.
            live[key] = std::get_if<float>(&value)     ? Value(store->GetFloat(key))
                        : std::get_if<int32_t>(&value) ? Value(store->GetInt(key))
                                                       : Value(store->GetString(key));
        }
    }
    auto reopened = OpenStore();
    ASSERT_NE(reopened, nullptr);
    std::vector<std::string> expectedKeys;
    for (const auto& [key, value] : values) {
        expectedKeys.push_back(key);
    }
    // std::map orders strings by unsigned bytes, and Keys() must agree: the empty key comes first,
    // and the Chinese key comes last because its first byte is above the ASCII range.
    EXPECT_EQ(reopened->Keys(), expectedKeys);

    for (const auto& [key, value] : values) {
        SCOPED_TRACE(key);
        if (const auto* f = std::get_if<float>(&value)) {
            const float before = std::get<float>(live[key]);
            const float after = reopened->GetFloat(key, 123.0f);
            // The live read and the read after reopen agree bit for bit.
            EXPECT_EQ(std::bit_cast<uint32_t>(after), std::bit_cast<uint32_t>(before));
            // NaN is unequal to itself, so it needs its own check. The written bits are not
            // compared, which leaves the store free to change a NaN's payload or the sign of a
            // zero as long as both reads agree.
            if (std::isnan(*f)) {
                EXPECT_TRUE(std::isnan(after));
            } else {
                EXPECT_EQ(after, *f);  // -0.0 compares equal to 0.0
            }
        } else {
            ExpectReads(*reopened, key, value);
        }
    }
}

TEST_F(SettingsStoreTest, DeleteKeyAndDeleteAllPersist) {
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->SetInt("a", 1));
        ASSERT_TRUE(store->SetFloat("b", 2.0f));
        ASSERT_TRUE(store->SetString("c", "3"));

        EXPECT_TRUE(store->DeleteKey("b"));
        EXPECT_FALSE(store->HasKey("b"));
        EXPECT_EQ(store->GetFloat("b", -1.0f), -1.0f);
        // Deleting an absent key is a success: the result tells whether the key is gone, not
        // whether it was there.
        EXPECT_TRUE(store->DeleteKey("never-there"));
        EXPECT_THAT(store->Keys(), ElementsAre("a", "c"));
    }
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        // A fresh open shows that the deletion of "b" reached the file and was not just a change
        // in memory.
        EXPECT_THAT(store->Keys(), ElementsAre("a", "c"));
        EXPECT_TRUE(store->DeleteAll());
        EXPECT_THAT(store->Keys(), IsEmpty());
        EXPECT_FALSE(store->HasKey("a"));
    }
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        EXPECT_THAT(store->Keys(), IsEmpty());
        // A deleted key can be written again.
        EXPECT_TRUE(store->SetInt("a", 5));
        EXPECT_EQ(store->GetInt("a"), 5);
    }
}

TEST_F(SettingsStoreTest, ToJsonAndKeysAreSortedAndTyped) {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->SetString("zeta", "回忆度"));
    ASSERT_TRUE(store->SetFloat("beta", 0.5f));
    ASSERT_TRUE(store->SetInt("alpha", -3));
    ASSERT_TRUE(store->SetInt("Alpha", 1));  // uppercase sorts first (byte order)

    EXPECT_THAT(store->Keys(), ElementsAre("Alpha", "alpha", "beta", "zeta"));

    const nlohmann::json json = store->ToJson();
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json.size(), 4u);
    EXPECT_TRUE(json["alpha"].is_number_integer());
    EXPECT_EQ(json["alpha"].get<int>(), -3);
    EXPECT_TRUE(json["beta"].is_number_float());
    // 0.5 is exact both as float and as double, so the comparison and the dumped text can be
    // exact. A value such as 0.1f would show extra digits once widened.
    EXPECT_EQ(json["beta"].get<double>(), 0.5);
    EXPECT_TRUE(json["zeta"].is_string());
    EXPECT_EQ(json["zeta"].get<std::string>(), "回忆度");
    EXPECT_EQ(json.dump(), R"({"Alpha":1,"alpha":-3,"beta":0.5,"zeta":"回忆度"})");
}

TEST_F(SettingsStoreTest, EmptyStoreToJsonIsAnObject) {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    // A default-constructed nlohmann::json dumps as null, so the empty case has to be made an
    // object explicitly.
    EXPECT_EQ(store->ToJson().dump(), "{}");
}

// Builds, at `path`, a file that is not a usable store.
using BadFileMaker = void (*)(const std::string& path);

// One row of the parameterized test: make builds the file, and name becomes the suffix of the
// test's name.
struct BadFileCase {
    const char* name;
    BadFileMaker make;
};

void MakeGarbage(const std::string& path) {
    std::string bytes(8192, '\0');
    // A fixed nonzero seed gives the same bytes on each run, so a failure can be repeated. With a
    // seed of zero the shifts and xors would yield only zeros.
    uint32_t x = 2463534242u;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    WriteFile(path, bytes);
}

void MakeText(const std::string& path) {
    WriteFile(path, "volume=0.8\nname=Oru\n");
}

void MakeHeaderOnly(const std::string& path) {
    // The right magic followed by nonsense.
    std::string bytes("SQLite format 3", 16);
    bytes.append(4096 - bytes.size(), '\x7f');
    WriteFile(path, bytes);
}

// A healthy store spanning many pages.
void WriteManyKeys(const std::string& path) {
    auto store = SettingsStore::Open(path);
    ASSERT_TRUE(store.ok());
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(store.value()->SetString("key" + std::to_string(i), std::string(40, 'v')));
    }
}

void MakeTrashedPages(const std::string& path) {
    WriteManyKeys(path);
    // A failed ASSERT inside WriteManyKeys leaves only that function. Without this check the maker
    // would go on to damage a file that was not fully written.
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    std::string bytes = ReadFile(path);
    // Makes sure there are several pages past the first to damage; a smaller file would make the
    // case weaker without anyone noticing.
    ASSERT_GT(bytes.size(), 4 * 4096u);
    // Page 1 (header and schema) stays intact; the table pages do not.
    for (size_t i = 4096; i < bytes.size(); ++i) {
        // The first byte of a b-tree page gives its type. Here that byte becomes 0xA5, which is no
        // valid type, so SQLite reports corruption as soon as it visits the page.
        bytes[i] = static_cast<char>(0xA5 ^ (i & 0xff));
    }
    WriteFile(path, bytes);
}

// Only the key index is damaged; a plain scan of the table still reads fine.
void MakeTrashedIndex(const std::string& path) {
    WriteManyKeys(path);
    if (::testing::Test::HasFatalFailure()) {
        return;
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT rootpage FROM sqlite_schema WHERE type = 'index' AND "
                                 "tbl_name = 'settings'",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int64_t page = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    std::string bytes = ReadFile(path);
    // SQLite numbers pages from 1, so root page 3 covers bytes 8192 to 12287. The arithmetic holds
    // only while the store uses pages of 4096 bytes.
    const size_t begin = static_cast<size_t>(page - 1) * 4096;
    ASSERT_LE(begin + 4096, bytes.size());
    for (size_t i = begin; i < begin + 4096; ++i) {
        // Overwriting the root is enough to cut off the whole index, however many pages it spans.
        bytes[i] = static_cast<char>(0x5A ^ (i & 0xff));
    }
    WriteFile(path, bytes);
}

void MakeForeignTable(const std::string& path) {
    // This is a sound database whose table has the expected name but other columns, so a check of
    // the file's structure alone cannot reject it.
    ExecRaw(path,
            "CREATE TABLE settings(name TEXT, data BLOB); INSERT INTO settings VALUES('x', 1)");
}

// Only the key index is out of step with its table: one index entry points
// at the row of another key. The quick check finds nothing wrong, and a
// write of that key then silently deletes the other key's row.
void MakeIndexOutOfStep(const std::string& path) {
    {
        auto store = SettingsStore::Open(path);
        ASSERT_TRUE(store.ok());
        // Rows are inserted in order into a new table, so k3 gets rowid 4 and k4 gets rowid 5.
        // Their values, 30 and 40, differ, so a mix-up of the two rows shows.
        for (int i = 0; i < 10; ++i) {
            ASSERT_TRUE(store.value()->SetInt("k" + std::to_string(i), i * 10));
        }
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_schema WHERE type = 'index'", -1,
                                 &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const int64_t page = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    std::string bytes = ReadFile(path);
    const size_t begin = static_cast<size_t>(page - 1) * 4096;
    // The index record of "k3": its header (3 bytes: size, 2-byte text, 1-byte
    // integer), the text, then the rowid 4; made to say the rowid of "k4".
    const std::string record("\x03\x11\x01k3\x04", 6);
    // The search starts at the index page because the text "k3" also occurs in the table's own
    // page. The checks below make sure the match lies inside the index page.
    const size_t at = bytes.find(record, begin);
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at, begin + 4096);
    // Offset 5 is the last byte of the six-byte record. Only the rowid changes; the length and the
    // key order stay valid, so the page still looks well formed.
    bytes[at + 5] = '\x05';
    WriteFile(path, bytes);
}

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// BadFileCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

class SettingsStoreBadFileTest : public SettingsStoreTest,
                                 public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(SettingsStoreBadFileTest, MovesFileAsideAndKeepsWhatStillReads) {
    GetParam().make(_path);
    if (HasFatalFailure()) {
        return;
    }
    // Must be read before the store opens, since opening moves the file away and puts a new one at
    // the same path.
    const std::string original = ReadFile(_path);
    // What a clean scan of the table still gives, as the test's oracle.
    std::map<std::string, std::string> readable;
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        // Preparing fails when the file is no database or its table lacks these columns, and
        // readable then stays empty. With trashed table pages preparing succeeds, but the first
        // step fails, with the same result.
        if (sqlite3_prepare_v2(db, "SELECT key, svalue FROM settings WHERE kind = 2", -1, &stmt,
                               nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                readable[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] =
                    reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            }
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }

    {
        LogCapture log;
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(HasErrorLine(log));
        EXPECT_TRUE(log.Contains(_path + ".corrupt-"));
        // Every value still readable came over unchanged, and only those.
        for (const auto& [key, value] : readable) {
            EXPECT_EQ(store->GetString(key, "<lost>"), value) << key;
        }
        // The opposite check to the loop above: apart from the notice mark, a key may be present
        // only if the scan also found it, so nothing half-read gets in.
        for (const auto& key : store->Keys()) {
            EXPECT_TRUE(key == SettingsStore::RECOVERED_NOTICE_KEY || readable.contains(key))
                << key;
        }
        EXPECT_EQ(store->GetInt(SettingsStore::RECOVERED_NOTICE_KEY), 1);
        EXPECT_TRUE(store->SetInt("fresh", 1));
    }
    const auto kept = KeptAside(_path);
    ASSERT_EQ(kept.size(), 1u);
    // Kept byte for byte for a later look.
    EXPECT_TRUE(ReadFile(kept[0]) == original) << "the moved file was changed";

    // The fresh store is a healthy one: it reopens with its data and no complaint.
    LogCapture log;
    auto reopened = OpenStore();
    ASSERT_NE(reopened, nullptr);
    // The two extra keys are the notice mark and "fresh". A garbage file thus gives 2, and the
    // trashed index, whose 300 rows all read, gives 302.
    EXPECT_EQ(reopened->Keys().size(), readable.size() + 2);
    EXPECT_EQ(reopened->GetInt("fresh"), 1);
    EXPECT_FALSE(HasErrorLine(log));
    EXPECT_EQ(KeptAside(_path).size(), 1u);
}

// The lambda makes test names end in the case name, such as Garbage, instead of an index.
// GoogleTest allows only letters, digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Files, SettingsStoreBadFileTest,
                         ::testing::Values(BadFileCase{"Garbage", MakeGarbage},
                                           BadFileCase{"Text", MakeText},
                                           BadFileCase{"HeaderOnly", MakeHeaderOnly},
                                           BadFileCase{"TrashedPages", MakeTrashedPages},
                                           BadFileCase{"TrashedIndex", MakeTrashedIndex},
                                           BadFileCase{"ForeignTable", MakeForeignTable}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsStoreTest, TrashedIndexKeepsEveryValue) {
    MakeTrashedIndex(_path);
    ASSERT_FALSE(HasFatalFailure());
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    // Spells out the 300 expected values. The parameterized test compares only with its own scan,
    // so it would also pass if that scan found nothing.
    for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(store->GetString("key" + std::to_string(i)), std::string(40, 'v')) << i;
    }
}

TEST_F(SettingsStoreTest, AnIndexOutOfStepIsCaughtAtOpenAndWritesKeepEveryKey) {
    MakeIndexOutOfStep(_path);
    ASSERT_FALSE(HasFatalFailure());
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(KeptAside(_path).size(), 1u);
        for (int i = 0; i < 10; ++i) {
            // k3 must read 30 although its index entry points at the row of k4, so the values have
            // to come from the table rows and not through the damaged index.
            EXPECT_EQ(store->GetInt("k" + std::to_string(i), -1), i * 10) << i;
        }
        // This is the write that would have removed the row of k4 through the wrong index entry;
        // after the reopen k4 must still be 40.
        EXPECT_TRUE(store->SetInt("k3", 99));
    }
    auto reopened = OpenStore();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->GetInt("k3", -1), 99);
    EXPECT_EQ(reopened->GetInt("k4", -1), 40);
    EXPECT_EQ(reopened->Keys().size(), 11u);  // with the notice mark
}

// The mark lives in the store: told once it stays told across restarts, and
// a later damage is kept beside the first and marked again.
TEST_F(SettingsStoreTest, EveryRebuildIsKeptAndMarkedOnce) {
    MakeText(_path);
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->GetInt(SettingsStore::RECOVERED_NOTICE_KEY), 1);
        ASSERT_TRUE(store->SetInt(SettingsStore::RECOVERED_NOTICE_KEY, 0));  // told
        ASSERT_TRUE(store->SetString("name", "Oru"));
    }
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->GetInt(SettingsStore::RECOVERED_NOTICE_KEY), 0);
    }
    // Replaces the healthy, closed store with new damage. The mark was 0 before, so reading 1
    // below proves that the second rebuild set it again.
    MakeGarbage(_path);
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->GetInt(SettingsStore::RECOVERED_NOTICE_KEY), 1);
    const auto kept = KeptAside(_path);
    ASSERT_EQ(kept.size(), 2u);
    // Two files with different contents show that the second copy did not overwrite the first and
    // was not made from the same bytes.
    EXPECT_NE(ReadFile(kept[0]), ReadFile(kept[1]));
}

TEST_F(SettingsStoreTest, EmptyFileIsAFreshStoreNotACorruptOne) {
    // SQLite treats a file of zero length as an empty database, so there is nothing to recover and
    // no copy to keep.
    WriteFile(_path, "");
    LogCapture log;
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    EXPECT_THAT(store->Keys(), IsEmpty());
    EXPECT_THAT(KeptAside(_path), IsEmpty());
    EXPECT_FALSE(HasErrorLine(log));
}

TEST_F(SettingsStoreTest, MissingDirectoryIsAnErrorAndIsNotCreated) {
    const std::string missing = _dir + "/absent";
    LogCapture log;
    auto opened = SettingsStore::Open(missing + "/settings.db");
    ASSERT_FALSE(opened.ok());
    EXPECT_THAT(opened.error().message, ::testing::HasSubstr(missing));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(HasErrorLine(log));
}

TEST_F(SettingsStoreTest, ReadOnlyFileIsAnErrorAndIsLeftInPlace) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root ignores file permissions";
    }
    {
        auto store = OpenStore();
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->SetInt("kept", 1));
    }
    // Only the file becomes read-only; the directory stays writable, so moving the file would
    // still be possible. That is what gives the check for kept copies its meaning.
    fs::permissions(_path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto opened = SettingsStore::Open(_path);
    EXPECT_FALSE(opened.ok());
    // A healthy file the app may not write is not corrupt: nothing is moved.
    EXPECT_THAT(KeptAside(_path), IsEmpty());
    EXPECT_TRUE(fs::exists(_path));
}

TEST_F(SettingsStoreTest, FailedWritesReturnFalseAndKeepCachedValues) {
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->SetInt("a", 1));
    ASSERT_TRUE(store->SetString("b", "keep"));

    // Another connection pulls the table away, so every later write fails.
    ExecRaw(_path, "DROP TABLE settings");

    LogCapture log;
    EXPECT_FALSE(store->SetInt("a", 2));
    // Tries to change the kind of an existing key. Had the cached kind changed before the failed
    // write, GetInt below would give its default instead of 1.
    EXPECT_FALSE(store->SetFloat("a", 2.0f));
    EXPECT_FALSE(store->SetString("new", "x"));
    EXPECT_FALSE(store->DeleteKey("b"));
    EXPECT_FALSE(store->DeleteAll());
    EXPECT_TRUE(HasErrorLine(log));

    // The table no longer exists, so these reads can only be answered from memory, which must
    // still match the last successful writes.
    EXPECT_EQ(store->GetInt("a"), 1);
    EXPECT_EQ(store->GetString("b"), "keep");
    EXPECT_FALSE(store->HasKey("new"));
    EXPECT_THAT(store->Keys(), ElementsAre("a", "b"));
}

TEST_F(SettingsStoreTest, MemoryStoreKeepsValuesOnlyWhileAlive) {
    auto opened = SettingsStore::Open(":memory:");
    ASSERT_TRUE(opened.ok());
    auto& store = *opened.value();
    EXPECT_EQ(store.Path(), ":memory:");
    EXPECT_TRUE(store.SetInt("a", 1));
    EXPECT_EQ(store.GetInt("a"), 1);

    auto other = SettingsStore::Open(":memory:");
    ASSERT_TRUE(other.ok());
    // Each SQLite connection to :memory: has a private database, so the second store cannot see
    // "a" while the first is still alive.
    EXPECT_FALSE(other.value()->HasKey("a"));
}

TEST_F(SettingsStoreTest, InstanceFallsBackToMemoryWithOneWarning) {
    // Another test in this process may have left an instance behind; the warning is expected only
    // when a new one is made.
    SettingsStore::ResetForTests();
    LogCapture log;
    SettingsStore& first = SettingsStore::Instance();
    SettingsStore& second = SettingsStore::Instance();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(first.Path(), ":memory:");

    int warnings = 0;
    for (const auto& line : log.Lines()) {
        // The comparison is a bool and adds 0 or 1, so this counts the matching lines.
        warnings += line.level == LogLevel::Warning && line.tag == "SettingsStore";
    }
    EXPECT_EQ(warnings, 1);
}

TEST_F(SettingsStoreTest, InstallReplacesAndResetDropsTheInstance) {
    SettingsStore::ResetForTests();
    ASSERT_TRUE(SettingsStore::Instance().SetInt("memory_only", 1));

    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->SetInt("on_disk", 2));
    // The address must be taken before std::move empties store. It later shows that the very same
    // object was installed, not a copy.
    SettingsStore* installed = store.get();
    SettingsStore::Install(std::move(store));

    EXPECT_EQ(&SettingsStore::Instance(), installed);
    EXPECT_EQ(SettingsStore::Instance().Path(), _path);
    EXPECT_EQ(SettingsStore::Instance().GetInt("on_disk"), 2);
    EXPECT_FALSE(SettingsStore::Instance().HasKey("memory_only"));

    SettingsStore::ResetForTests();
    LogCapture log;
    SettingsStore& fresh = SettingsStore::Instance();
    EXPECT_EQ(fresh.Path(), ":memory:");
    EXPECT_THAT(fresh.Keys(), IsEmpty());
    EXPECT_TRUE(log.Contains("in memory"));
}

// A writer killed at an arbitrary moment loses none of the writes it was told
// had succeeded, and leaves a store that opens cleanly.
TEST_F(SettingsStoreTest, KilledWriterLosesNoAcknowledgedWrite) {
    constexpr int kWrites = 200;
    constexpr int kAcksBeforeKill = 50;

    // The child writes one byte for each SetInt that returned true, so the number of bytes read is
    // the number of writes it was told had succeeded.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        auto opened = SettingsStore::Open(_path);
        if (!opened.ok()) {
            // _exit skips the atexit handlers and buffered output inherited from the test process.
            // Codes 2, 3 and 4 name the failed step; in the raw wait status on Linux, code 3
            // appears as 768.
            _exit(2);
        }
        SettingsStore& store = *opened.value();
        for (int i = 0; i < kWrites; ++i) {
            if (!store.SetInt("k" + std::to_string(i), i)) {
                _exit(3);
            }
            const char ack = '+';
            if (write(fds[1], &ack, 1) != 1) {
                _exit(4);
            }
        }
        // Leave without closing the store, as a crash would.
        _exit(0);
    }

    // The parent must drop its own write end: while it is open, read would never report end of
    // file, and a child that failed early would leave the loop below waiting forever.
    close(fds[1]);
    int acked = 0;
    char ack;
    while (acked < kAcksBeforeKill && read(fds[0], &ack, 1) == 1) {
        ++acked;
    }
    kill(child, SIGKILL);
    int status = 0;
    // Waiting ensures that the child is gone, and its file locks with it, before the database is
    // opened again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(fds[0]);
    // Both endings are valid: the child may be killed midway, or finish its 200 writes first,
    // since the pipe can buffer the unread bytes.
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "child failed with status " << status;
    ASSERT_EQ(acked, kAcksBeforeKill);

    LogCapture log;
    auto store = OpenStore();
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(HasErrorLine(log));
    EXPECT_THAT(KeptAside(_path), IsEmpty());
    for (int i = 0; i < acked; ++i) {
        EXPECT_EQ(store->GetInt("k" + std::to_string(i), -1), i) << "acknowledged key " << i;
    }
    // Writes commit one by one, so what survived is a prefix 0..n-1 with right values.
    const size_t survived = store->Keys().size();
    // More than the 50 counted writes may survive, because the child keeps writing until the
    // signal lands. With 73 survivors, for example, the keys must be k0 to k72.
    EXPECT_GE(survived, static_cast<size_t>(acked));
    EXPECT_LE(survived, static_cast<size_t>(kWrites));
    for (size_t i = 0; i < survived; ++i) {
        EXPECT_EQ(store->GetInt("k" + std::to_string(i), -1), static_cast<int>(i));
    }
}

}  // namespace
}  // namespace engine
