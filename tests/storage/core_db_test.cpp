/*
 * Runs CoreDB through its DAOs against real SQLite files and then looks at those files with raw
 * SQL. What an open does depends on three things the tests arrange first: the file in the data
 * folder, the version stored in the preferences and the package in the assets folder. The first
 * DAO call opens the database, so these must be in place before it. The packaged file itself is
 * also checked, against the table mapping and against the pictures and sounds its rows point to.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/resources.h"
#include "storage/core_db.h"
#include "storage/db_fixture.h"
#include "storage/prefs.h"

namespace {

using oru::ChipDao;
using oru::CoreDB;
using oru::MemoryDao;
using oru::RemindDao;

// The preference that holds the schema version of the device's file. It lies outside the database,
// so a test can pair a file with a chosen version.
const std::string kVersionKey = oru::PrefsKeys::SqliteDbVersionKey("MyDatabase.db");

std::string TableSql(const oru::BeanClass& type) {
    return oru::SuperDatabase::createTableSql(type);
}

// The text SQLite keeps for a table made by `sql`.
std::string KeptSql(const std::string& sql) {
    // SQLite does not keep a CREATE statement letter for letter, so the mapper's text is run in a
    // throwaway in-memory database and read back. Two kept texts can then be compared as equal
    // strings.
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // Names beginning with sqlite_ belong to SQLite itself, such as sqlite_sequence for
    // AUTOINCREMENT, and would otherwise be mistaken for the table just made.
    sqlite3_prepare_v2(
        db, "SELECT sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", -1,
        &stmt, nullptr);
    std::string kept;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        kept = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    // The statement goes before the connection: sqlite3_close refuses with SQLITE_BUSY while a
    // statement is still open. The text was copied into a std::string because the column pointer
    // dies with the statement.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return kept;
}

TEST_F(DbTest, VersionOneDeviceKeepsItsCardsAndChipsAndGainsAnEmptyReminderTable) {
    const auto file = data / "MyDatabase.db";
    Raw(file, TableSql(oru::BeanClassOf<oru::Memory>()) + ";" +
                  TableSql(oru::BeanClassOf<oru::Chip>()) +
                  ";INSERT INTO Memory (_title,_coverPath,_textContent,_audioPath,_amountChips) "
                  "VALUES ('花海','c','t','a',4),('灯塔','c2','t2','a2',1);"
                  "INSERT INTO Chip (_pos,_groupId) VALUES (0,1),(1,1),(0,2)");
    // A stored 1 beside an existing file makes this an upgrade to version 2, not a first run.
    oru::Prefs::SetInt(kVersionKey, 1);
    // A package that differs must not replace the device's file.
    Raw(assets / "MyDatabase.db", TableSql(oru::BeanClassOf<oru::Memory>()));

    engine::LogCapture log;
    auto chips = CoreDB::get().GetDao<ChipDao>()->GetAllData();
    ASSERT_EQ(chips.size(), 3u);
    EXPECT_EQ(chips[2]._groupId, 2);
    auto memories = CoreDB::get().GetDao<MemoryDao>()->GetAllData();
    ASSERT_EQ(memories.size(), 2u);
    EXPECT_EQ(memories[0]._title, "花海");
    EXPECT_EQ(memories[1]._amountChips, 1);

    // RemindBean was not in the file made above, so its presence shows that the upgrade added it
    // beside the two old tables.
    EXPECT_EQ(Tables(file), (std::vector<std::string>{"Chip", "Memory", "RemindBean"}));
    EXPECT_TRUE(CoreDB::get().GetDao<RemindDao>()->GetAllData().empty());
    EXPECT_EQ(oru::Prefs::GetInt(kVersionKey), 2);
    // This is the text logged when a database is created. Its absence shows that the upgrade did
    // not go through the creation path.
    EXPECT_FALSE(log.Contains("数据库被创建"));
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(DbTest, FirstRunStartsFromThePackagedDatabase) {
    std::filesystem::copy_file(std::filesystem::path(ORU_ASSETS_DIR) / "MyDatabase.db",
                               assets / "MyDatabase.db");
    // The capture starts before the first DAO call, because that call opens the database and logs
    // the creation.
    engine::LogCapture log;
    auto memories = CoreDB::get().GetDao<MemoryDao>()->GetAllData();
    EXPECT_EQ(memories.size(), 7u);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "数据库被创建"));
    // The package holds just Chip and Memory, so the third table must come from the creation step
    // that follows the copy.
    EXPECT_EQ(Tables(data / "MyDatabase.db"),
              (std::vector<std::string>{"Chip", "Memory", "RemindBean"}));
    EXPECT_EQ(oru::Prefs::GetInt(kVersionKey), 2);
}

TEST_F(DbTest, WithoutAPackageTheDatabaseStartsEmptyWithEveryTable) {
    EXPECT_TRUE(CoreDB::get().GetDao<MemoryDao>()->GetAllData().empty());
    EXPECT_EQ(Tables(data / "MyDatabase.db"),
              (std::vector<std::string>{"Chip", "Memory", "RemindBean"}));
}

// The file the build packs: the version-1 tables exactly as the mapping
// makes them, and seven cards whose pictures and sounds exist.
TEST(PackagedDatabase, HoldsTheCardsInTheMappersTables) {
    const auto file = std::filesystem::path(ORU_ASSETS_DIR) / "MyDatabase.db";
    ASSERT_TRUE(std::filesystem::exists(file));
    // Both sides are in the form SQLite keeps. A change to a mapped bean therefore fails here
    // until the packaged file is made again to match.
    EXPECT_EQ(DbTest::RawColumn(file, "SELECT sql FROM sqlite_master WHERE name='Memory'"),
              std::vector<std::string>{KeptSql(TableSql(oru::BeanClassOf<oru::Memory>()))});
    EXPECT_EQ(DbTest::RawColumn(file, "SELECT sql FROM sqlite_master WHERE name='Chip'"),
              std::vector<std::string>{KeptSql(TableSql(oru::BeanClassOf<oru::Chip>()))});
    EXPECT_EQ(DbTest::Tables(file), (std::vector<std::string>{"Chip", "Memory"}));
    EXPECT_TRUE(DbTest::RawColumn(file, "SELECT _id FROM Chip").empty());

    // The first and last ids are taken from the Config constants, which ties those constants to
    // the rows they have to find.
    EXPECT_EQ(
        DbTest::RawColumn(file, "SELECT _id FROM Memory ORDER BY _id"),
        (std::vector<std::string>{std::to_string(oru::Config::Memory_Story_1_Id), "2", "3", "4",
                                  "5", "6", std::to_string(oru::Config::Memory_Story_7_Id)}));
    auto chips = DbTest::RawColumn(file, "SELECT _amountChips FROM Memory");
    // The set folds the seven rows into their distinct values, so both 1 and 4 must occur and
    // nothing else may.
    EXPECT_EQ(std::set<std::string>(chips.begin(), chips.end()), (std::set<std::string>{"1", "4"}));
    for (const char* column : {"_title", "_textContent"}) {
        EXPECT_TRUE(DbTest::RawColumn(file, std::string("SELECT _id FROM Memory WHERE ") + column +
                                                " IS NULL OR " + column + "=''")
                        .empty())
            << column;
    }
    // The resources are global state. They are pointed at the real assets for the lookups and
    // reset at the end, so later tests do not inherit the folder.
    engine::Resources::Configure(ORU_ASSETS_DIR, testing::TempDir());
    for (const char* column : {"_coverPath", "_audioPath"}) {
        for (const auto& path :
             DbTest::RawColumn(file, std::string("SELECT ") + column + " FROM Memory")) {
            EXPECT_TRUE(engine::Resources::Instance().Resolve(path)) << column << " " << path;
        }
    }
    engine::Resources::ResetForTests();
}

TEST_F(DbTest, RemindersKeepTheirWireColumnsAndText) {
    auto* dao = CoreDB::get().GetDao<RemindDao>();
    ASSERT_NE(dao, nullptr);
    oru::RemindBean remind;
    remind.tag = 5;
    // Too large for 32 bits, so a column or field that narrowed the time would fail the comparison
    // below.
    remind.create_date = 1700000000123;
    remind.repeat_type = 2;
    // The apostrophe would end a quoted SQL literal early if the text were pasted into the
    // statement.
    remind.desc = "别忘了 Oru's 生日";
    remind.trigger_hour = 7;
    remind.trigger_minutes = 30;
    remind.trigger_year = 2024;
    remind.trigger_month = 2;
    remind.trigger_day = 29;
    ASSERT_EQ(dao->Insert(remind), 1);

    // The names and their order are both fixed here: files already on devices carry these columns,
    // and a renamed field would no longer match them.
    EXPECT_EQ(RawColumn(data / "MyDatabase.db", "SELECT name FROM pragma_table_info('RemindBean')"),
              (std::vector<std::string>{"_id", "tag", "create_date", "repeat", "repeat_type",
                                        "desc", "trigger_hour", "trigger_minutes", "trigger_year",
                                        "trigger_month", "trigger_day", "isOn"}));
    auto rows = dao->GetAllData();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].desc, remind.desc);
    EXPECT_EQ(rows[0].create_date, remind.create_date);
    EXPECT_EQ(rows[0].trigger_day, 29);
    EXPECT_FALSE(rows[0].isOn);

    // The row read back is changed, not the bean inserted above, since it carries the _id that
    // Update and Delete need to find it.
    rows[0].desc = "喝水";
    EXPECT_EQ(dao->Update(rows[0]), 1);
    EXPECT_EQ(dao->GetAllData()[0].desc, "喝水");
    EXPECT_EQ(dao->Delete(rows[0].Id()), 1);
    EXPECT_TRUE(dao->GetAllData().empty());
}

}  // namespace
