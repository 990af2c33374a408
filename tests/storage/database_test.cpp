/*
 * Tests the layer below the DAOs: how opening a Database picks a hook from the file and the stored
 * version, how failures come back as values, and how rows are read and written. HookDb records the
 * hooks that open() ran, and its switches let a test fail the creation or look inside it. Results
 * are mostly checked by reading the file with RawColumn and Tables, not through the object under
 * test. Reported messages collect in the fixture's errors list, which tests clear when they need
 * to see just the next ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/log.h"
#include "storage/database.h"
#include "storage/db_fixture.h"
#include "storage/prefs.h"

namespace {

using oru::DB;
using oru::DBTable;
using oru::SQLiteDB;

// A database that notes which hooks open() ran.
class HookDb : public oru::Database {
  public:
    HookDb(std::string name, int version) : Database(std::move(name), version) {}

    std::vector<std::string> hooks;
    bool failCreate = false;
    // Runs inside onCreate, after the hook is recorded and before its result is returned, so a
    // test can look at the database as creation finds it.
    std::function<void(HookDb&)> duringCreate;

  protected:
    bool onCreate() override {
        hooks.push_back("create");
        if (duringCreate) {
            duringCreate(*this);
        }
        // Returning false makes open() fail and leaves the version unstored.
        return !failCreate;
    }
    bool onUpgrade(int oldVersion, int newVersion) override {
        hooks.push_back("upgrade " + std::to_string(oldVersion) + " " + std::to_string(newVersion));
        return true;
    }
    bool onDowngrade(int oldVersion, int newVersion) override {
        hooks.push_back("downgrade " + std::to_string(oldVersion) + " " +
                        std::to_string(newVersion));
        // The call is recorded, but the answer is left to the base class, so the downgrade case
        // tests the default behaviour.
        return Database::onDowngrade(oldVersion, newVersion);
    }
};

std::string VersionKey(const std::string& name) {
    return oru::PrefsKeys::SqliteDbVersionKey(name);
}

// ---- opening and versions ----

struct OpenCase {
    const char* name;
    bool fileThere;
    int stored;  // 0: no version stored
    // The hooks open() should run, in order, with their versions. An empty list means that the
    // file is taken as it is.
    std::vector<std::string> hooks;
};

class OpenTest : public DbTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenTest, RunsTheHookTheStoredVersionCallsForThenStoresTheExpectedOne) {
    const OpenCase& c = GetParam();
    if (c.fileThere) {
        Raw(data / "Hooks.db", "CREATE TABLE Kept (x)");
    }
    // For 0 nothing is written at all, so the key is truly missing, as on a first run.
    if (c.stored != 0) {
        oru::Prefs::SetInt(VersionKey("Hooks.db"), c.stored);
    }
    // The expected version is 3 in all cases, so a stored 1 calls for an upgrade, 5 for a
    // downgrade and 3 for nothing, as long as the file is there.
    HookDb db("Hooks.db", 3);
    ASSERT_TRUE(db.open(true));
    EXPECT_EQ(db.hooks, c.hooks);
    EXPECT_EQ(oru::Prefs::GetInt(VersionKey("Hooks.db")), 3);
    EXPECT_TRUE(std::filesystem::exists(data / "Hooks.db"));
    // Connected: later opens return at once.
    ASSERT_TRUE(db.open(true));
    // The list has not grown, so the second open() ran no hook.
    EXPECT_EQ(db.hooks, c.hooks);
    EXPECT_TRUE(errors.empty()) << errors.front();
}

// The last case stores the expected version but has no file. The missing file must win: trusting
// the version alone would skip creation and leave a database without tables.
INSTANTIATE_TEST_SUITE_P(
    Versions, OpenTest,
    ::testing::Values(OpenCase{"FirstRun", false, 0, {"create"}},
                      OpenCase{"SameVersion", true, 3, {}},
                      OpenCase{"OlderVersion", true, 1, {"upgrade 1 3"}},
                      OpenCase{"NewerVersion", true, 5, {"downgrade 5 3"}},
                      // The data folder was cleared but the preferences were not.
                      OpenCase{"FileLostVersionKept", false, 3, {"create"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbTest, FirstRunCopiesThePackagedDatabaseBeforeCreating) {
    Raw(assets / "Seeded.db",
        "CREATE TABLE Marker (text TEXT); INSERT INTO Marker VALUES ('from the package')");
    HookDb db("Seeded.db", 1);
    bool seededBeforeCreate = false;
    // Looks for the packaged table while onCreate is running. A check after open() could not tell
    // whether the copy came before or after the hook.
    db.duringCreate = [&](HookDb& self) { seededBeforeCreate = self.IsTableExists("Marker"); };
    ASSERT_TRUE(db.open(true));
    EXPECT_EQ(db.hooks, std::vector<std::string>{"create"});
    EXPECT_TRUE(seededBeforeCreate);
    EXPECT_EQ(RawColumn(data / "Seeded.db", "SELECT text FROM Marker"),
              std::vector<std::string>{"from the package"});

    // The user's copy is never replaced by the package again.
    ASSERT_EQ(db.Execute("INSERT INTO Marker VALUES ('written by the app')"), 1);
    db.Dispose();
    // A second object stands for the next start of the app. The version is stored and the file
    // exists, so no hook runs and the added row stays.
    HookDb later("Seeded.db", 1);
    ASSERT_TRUE(later.open(true));
    EXPECT_TRUE(later.hooks.empty());
    EXPECT_EQ(RawColumn(data / "Seeded.db", "SELECT text FROM Marker ORDER BY rowid"),
              (std::vector<std::string>{"from the package", "written by the app"}));
}

TEST_F(DbTest, FailedCreateLeavesTheVersionUnstoredSoTheNextOpenRetries) {
    HookDb db("Retry.db", 2);
    db.failCreate = true;
    EXPECT_FALSE(db.open(true));
    // GetInt gives 0 for a version that was never stored. Had the failed try stored 2, the next
    // open would take the database as finished and never call onCreate again.
    EXPECT_EQ(oru::Prefs::GetInt(VersionKey("Retry.db")), 0);

    db.failCreate = false;
    ASSERT_TRUE(db.open(true));
    EXPECT_EQ(db.hooks, (std::vector<std::string>{"create", "create"}));
    EXPECT_EQ(oru::Prefs::GetInt(VersionKey("Retry.db")), 2);
}

TEST_F(DbTest, NoVersionMeansNoDatabase) {
    HookDb db("Unversioned.db", 0);
    EXPECT_FALSE(db.open(true));
    EXPECT_TRUE(db.hooks.empty());
    // The refusal must come before SQLite is asked to open anything, since opening would leave an
    // empty file behind.
    EXPECT_FALSE(std::filesystem::exists(data / "Unversioned.db"));
}

TEST_F(DbTest, DisposeClosesAndALaterOpenConnectsAgain) {
    HookDb db("Again.db", 1);
    ASSERT_TRUE(db.open(true));
    ASSERT_EQ(db.Execute("CREATE TABLE T (x TEXT)"), 0);
    // Kept to compare with the instance after Dispose, which must be a different one.
    auto first = SQLiteDB::Instance();
    db.Dispose();
    EXPECT_NE(SQLiteDB::Instance(), first);
    ASSERT_TRUE(db.open(true));
    // Table T was made before Dispose, so this insert also shows that the second open reached the
    // same file.
    EXPECT_EQ(db.Insert("T", {DB::DataPair("x", "after")}), 1);
    EXPECT_EQ(db.hooks, std::vector<std::string>{"create"});
}

// ---- failures ----

class OpenedDbTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        db.SetPath(data.string());  // made before the fixture chose the folder
        ASSERT_TRUE(db.open(true));
        ASSERT_EQ(db.Execute("CREATE TABLE Note (_id INTEGER PRIMARY KEY, text TEXT)"), 0);
        ASSERT_EQ(db.Insert("Note", {DB::DataPair("text", "keep me")}), 1);
        // Setup messages are dropped, so a test can compare the whole list with what its own calls
        // reported.
        errors.clear();
    }
    // Reads the table from the file and not through db, so the failure tests do not depend on the
    // object they are testing.
    std::vector<std::string> Notes() {
        return RawColumn(data / "Notes.db", "SELECT text FROM Note ORDER BY _id");
    }
    HookDb db{"Notes.db", 1};
};

// The calls have different ways to say no: -1 from those that return a row count, and a false
// value from those that return a cursor or a success flag. The function turns both into one
// answer.
struct FailureCase {
    const char* what;
    std::function<bool(HookDb&)> failed;  // the call, true when it reported failure
    std::string message;
};

TEST_F(OpenedDbTest, FailuresComeBackAsValuesWithTheirMessage) {
    // Gives a table one valid field, so that the name is the only thing wrong with it. Without a
    // field the call could be refused with "Empty schema!" instead.
    auto withField = [](DBTable table) {
        table.AddField("id", DB::DataType::DB_INT, 4, false, true, false);
        return table;
    };
    const std::vector<FailureCase> cases = {
        {"blank update condition",
         [](HookDb& d) {
             return d.Update("Note", {DB::DataPair("text", "x")}, DB::ConditionPair("_id", "  ")) ==
                    -1;
         },
         "Wrong condition!"},
        {"blank delete condition",
         [](HookDb& d) { return d.Delete("Note", DB::ConditionPair("", "1")) == -1; },
         "Wrong condition!"},
        {"blank select condition",
         [](HookDb& d) { return !d.Query("Note", {"_id"}, DB::ConditionPair("_id", "")); },
         "Wrong condition!"},
        {"insert into a missing table",
         [](HookDb& d) { return d.Insert("Missing", {DB::DataPair("a", "1")}) == -1; },
         "Table does not exists!"},
        {"every row of a missing table", [](HookDb& d) { return !d.GetAllData("Missing"); },
         "Table does not exists!"},
        {"drop a missing table", [](HookDb& d) { return !d.DeleteTable("Missing"); },
         "Table does not exists."},
        {"clear a missing table", [](HookDb& d) { return d.ClearTable("Missing") == -1; },
         "Table does not exists."},
        {"statement SQLite refuses", [](HookDb& d) { return d.Execute("SELEKT 1") == -1; },
         "Unable to execute query.\nnear \"SELEKT\": syntax error"},
        {"query SQLite refuses", [](HookDb& d) { return !d.Query("SELECT nope FROM Note"); },
         "Unable to select data from table.\nno such column: nope"},
        {"table already there",
         [&](HookDb& d) { return !d.CreateTable(withField(DBTable("Note"))); },
         "Table Note already exists."},
        {"schema without a name",
         [&](HookDb& d) { return !d.CreateTable(withField(DBTable("  "))); }, "No schema name!"},
        {"schema without fields", [](HookDb& d) { return !d.CreateTable(DBTable("Bare")); },
         "Empty schema!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        errors.clear();
        engine::LogCapture log;
        EXPECT_TRUE(c.failed(db));
        // Comparing the whole list also catches a failure that is reported twice or under a second
        // message.
        EXPECT_EQ(errors, std::vector<std::string>{c.message});
        EXPECT_TRUE(log.Contains(c.message));
    }
    // Checked once after all the cases: none of the refused calls changed the row or left a table
    // behind.
    EXPECT_EQ(Notes(), std::vector<std::string>{"keep me"});
    EXPECT_EQ(Tables(data / "Notes.db"), std::vector<std::string>{"Note"});
}

// SQLite by default creates a file that is missing. Here that would replace a lost database with
// an empty one and hide the loss, so the calls must fail and the file must stay away.
TEST_F(OpenedDbTest, AFileRemovedUnderneathIsReportedNotRecreated) {
    std::filesystem::remove(data / "Notes.db");
    EXPECT_EQ(db.Insert("Note", {DB::DataPair("text", "lost")}), -1);
    EXPECT_FALSE(db.GetAllData("Note"));
    EXPECT_TRUE(Reported("Database does not exists!"));
    EXPECT_FALSE(std::filesystem::exists(data / "Notes.db"));
}

// ---- reading ----

TEST_F(OpenedDbTest, GettersWithoutACurrentRowReportNoRecord) {
    // A new cursor stands before its first row, so the getters have nothing to read until Next()
    // has returned true. They then give an empty string or 0 and report it, and the same holds
    // once Next() has run past the end.
    auto cursor = db.GetAllData("Note");
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->GetString("text"), "");
    EXPECT_EQ(cursor->GetInt("_id"), 0);
    EXPECT_TRUE(Reported("No record found"));

    ASSERT_TRUE(cursor->Next());
    EXPECT_EQ(cursor->GetString("text"), "keep me");
    EXPECT_FALSE(cursor->Next());
    errors.clear();
    EXPECT_EQ(cursor->GetLong("_id"), 0);
    EXPECT_EQ(errors, std::vector<std::string>{"No record found"});
}

// Whole numbers come from the value's text and must fit their type. The text "2.5" gives 0 and not
// 2, while 3.0 has the text "3" and gives 3. The value 99999999999 lies above the 32-bit limit of
// 2147483647, so GetInt gives 0 and GetLong the full number.
TEST_F(OpenedDbTest, NumbersAreReadFromTheValuesText) {
    struct ValueCase {
        const char* literal;
        std::string text;
        int32_t asInt;
        int64_t asLong;
        double asDouble;
    };
    const std::vector<ValueCase> cases = {
        {"NULL", "", 0, 0, 0.0},
        {"'abc'", "abc", 0, 0, 0.0},
        {"42", "42", 42, 42, 42.0},
        {"'17'", "17", 17, 17, 17.0},
        {"2.5", "2.5", 0, 0, 2.5},
        {"3.0", "3", 3, 3, 3.0},
        {"99999999999", "99999999999", 0, 99999999999, 99999999999.0},
        {"-7", "-7", -7, -7, -7.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        auto cursor = db.Query(std::string("SELECT ") + c.literal + " AS v");
        ASSERT_TRUE(cursor);
        ASSERT_TRUE(cursor->Next());
        EXPECT_EQ(cursor->GetString("v"), c.text);
        EXPECT_EQ(cursor->GetInt("v"), c.asInt);
        EXPECT_EQ(cursor->GetLong("v"), c.asLong);
        EXPECT_DOUBLE_EQ(cursor->GetDouble("v"), c.asDouble);
    }
    // A value that does not convert is no error: NULL and 'abc' give zeros without a message.
    EXPECT_TRUE(errors.empty());
}

// ---- values are data, never SQL ----

class ValueTest : public DbTest, public ::testing::WithParamInterface<SQLiteDB::ConnectionMode> {};

TEST_P(ValueTest, QuotesAndSqlInValuesAreStoredUnchangedAndSeenAtOnce) {
    // The mode is set before the database is opened, so each statement of the test runs under it.
    SQLiteDB::SetConnectionMode(GetParam());
    HookDb db("Values.db", 1);
    ASSERT_TRUE(db.open(true));
    ASSERT_EQ(db.Execute("CREATE TABLE Memory (_id INTEGER PRIMARY KEY, _title TEXT)"), 0);
    // Quotes of both kinds, a comment mark, a backslash and a line break would each change the
    // meaning of a statement they were pasted into. The empty text must be stored too, and come
    // back as empty.
    const std::vector<std::string> values = {"O'Brien's \"cat\"", "'; DROP TABLE Memory; --",
                                             "\" OR 1=1 --",      "a\\b\n' || '",
                                             "别忘了 Oru's 生日", ""};
    for (const auto& value : values) {
        ASSERT_EQ(db.Insert("Memory", {DB::DataPair("_title", value)}), 1) << value;
    }
    // Another connection sees every row: each insert is committed on return.
    auto stored = RawColumn(data / "Values.db", "SELECT _title FROM Memory ORDER BY _id");
    EXPECT_EQ(stored, values);

    for (size_t i = 0; i < values.size(); ++i) {
        if (values[i].empty()) {
            continue;  // blank conditions are refused
        }
        auto cursor = db.Query("Memory", {"_id", "_title"},
                               DB::ConditionPair("_title", values[i], DB::Condition::EQUAL_TO));
        ASSERT_TRUE(cursor) << values[i];
        ASSERT_TRUE(cursor->Next());
        // The rows went into an empty table in order, so the value at index 0 has _id 1, and so
        // on.
        EXPECT_EQ(cursor->GetLong("_id"), static_cast<int64_t>(i + 1));
        EXPECT_FALSE(cursor->Next());
    }
    // As a bound value this is a title that no row has, so 0 rows change. Pasted into the SQL, the
    // condition would hold for every row and rename them all.
    EXPECT_EQ(db.Update("Memory", {DB::DataPair("_title", "renamed")},
                        DB::ConditionPair("_title", "x' OR '1'='1")),
              0);
    // The text "1 OR 1=1" is not a number, so it equals no _id, not even 1, and nothing is
    // deleted.
    EXPECT_EQ(db.Delete("Memory", DB::ConditionPair("_id", "1 OR 1=1")), 0);
    EXPECT_EQ(Tables(data / "Values.db"), std::vector<std::string>{"Memory"});
    EXPECT_EQ(RawColumn(data / "Values.db", "SELECT count(*) FROM Memory"),
              std::vector<std::string>{std::to_string(values.size())});
    EXPECT_TRUE(errors.empty()) << errors.front();
}

INSTANTIATE_TEST_SUITE_P(ConnectionModes, ValueTest,
                         ::testing::Values(SQLiteDB::ConnectionMode::KeepOpen,
                                           SQLiteDB::ConnectionMode::ClosePerStatement),
                         [](const auto& info) {
                             return info.param == SQLiteDB::ConnectionMode::KeepOpen
                                        ? std::string("KeepOpen")
                                        : std::string("ClosePerStatement");
                         });

// ---- tables described field by field ----

TEST_F(OpenedDbTest, SchemaBuiltTableHasItsTypesAndKey) {
    DBTable people("People");
    people.AddField("id", DB::DataType::DB_INT, 8, true, true, false);
    people.AddField("name", DB::DataType::DB_TEXT, 32, false, false, false);
    // The type 9 is cast in on purpose and comes out as VARCHAR below. The flags true, true, false
    // on id give NOT NULL UNIQUE and the key clause, and three times false on name adds nothing.
    people.AddField("nick", static_cast<DB::DataType>(9), 4, true, false, true);
    ASSERT_TRUE(db.CreateTable(people));
    EXPECT_EQ(
        RawColumn(data / "Notes.db", "SELECT sql FROM sqlite_master WHERE name='People'"),
        // SQLite keeps the statement with its keywords in capitals.
        std::vector<std::string>{"CREATE TABLE People(id INT(8) NOT NULL UNIQUE,name "
                                 "TEXT(32) ,nick VARCHAR(4) NOT NULL UNIQUE,PRIMARY KEY(id))"});
    EXPECT_EQ(db.Insert("People", {DB::DataPair("id", "1"), DB::DataPair("nick", "a")}), 1);
    // The id is taken, so SQLite refuses the row and Insert gives -1.
    EXPECT_EQ(db.Insert("People", {DB::DataPair("id", "1"), DB::DataPair("nick", "b")}), -1);
    ASSERT_EQ(errors.size(), 1u);
    // A search from position 0 that returns 0 means the message starts with this text. The rest is
    // SQLite's own wording and is not fixed here.
    EXPECT_EQ(errors[0].rfind("Unable to insert.\n", 0), 0u) << errors[0];
}

TEST(DbValueTypes, UnknownConditionsCompareForEquality) {
    // A condition outside the enum falls back to "=" in ConditionPair, while
    // SQLiteDB::GetConditionSymbol gives an empty string for the same value. Callers of the second
    // must be ready for a missing symbol.
    EXPECT_EQ(DB::ConditionPair("a", "1", static_cast<DB::Condition>(7)).GetSymbol(), "=");
    EXPECT_EQ(DB::ConditionPair("a", "1", DB::Condition::LESS_THAN).GetSymbol(), "<");
    EXPECT_EQ(SQLiteDB::GetConditionSymbol(static_cast<oru::DB_Condition>(7)), "");
}

}  // namespace
