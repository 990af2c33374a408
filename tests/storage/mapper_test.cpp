/*
 * Checks how record structs are mapped to SQLite tables: the schema built from their fields, the
 * round trip of values, the queries and the version upgrades. Most tests share a fixture that
 * builds a people database in the test's own data folder and works through its DAO. Where the
 * mapper's own view is not enough, they read or change the file with raw SQL and compare the two
 * sides. The upgrade test uses a second database whose DAOs depend on its version, and those DAOs
 * note each upgrade call in a list reached through a global pointer.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "storage/db_fixture.h"
#include "storage/person.h"
#include "storage/prefs.h"
#include "storage/super_database.h"

namespace {

using oru::DB;
using oru::Person;
using oru::PersonDao;

// A record lists its own fields as pairs of column name and member pointer, and names its parent
// as Base so that inherited fields can be found.
struct Pet : oru::Bean {
    using Base = oru::Bean;
    static constexpr std::string_view kClassName = "Pet";
    std::string _nick;
    static std::vector<oru::BeanField<Pet>> OwnFields() { return {{"_nick", &Pet::_nick}}; }
};

// A record derived from another record: its own fields come first.
struct Puppy : Pet {
    using Base = Pet;
    static constexpr std::string_view kClassName = "Puppy";
    int32_t _weeks = 0;
    static std::vector<oru::BeanField<Puppy>> OwnFields() { return {{"_weeks", &Puppy::_weeks}}; }
};

// Null while no test is listening, and then the DAOs below note nothing. A test that sets it owns
// the vector.
std::vector<std::string>* g_upgrades = nullptr;

// The name is a template argument so that one class body can serve several DAOs with different
// class names. Each upgrade is noted as name, old version and new version, for example "PetDao 1
// 3".
template <typename T, const char* Name>
class NotingDao : public oru::BaseDao<T> {
  public:
    static constexpr std::string_view kClassName = Name;
    using oru::BaseDao<T>::BaseDao;
    void OnUpgrade(oru::Database&, int oldVersion, int newVersion) override {
        if (g_upgrades) {
            g_upgrades->push_back(std::string(Name) + " " + std::to_string(oldVersion) + " " +
                                  std::to_string(newVersion));
        }
    }
};
// A string literal cannot be passed directly as a pointer template argument, so each name needs an
// array with static storage.
constexpr char kPetDao[] = "PetDao";
constexpr char kPuppyDao[] = "PuppyDao";
constexpr char kNotingPersonDao[] = "PersonDao";
using PetDao = NotingDao<Pet, kPetDao>;
using PuppyDao = NotingDao<Puppy, kPuppyDao>;
using NotingPersonDao = NotingDao<Person, kNotingPersonDao>;

class PeopleDb : public oru::SuperDatabase {
  public:
    explicit PeopleDb(int version) : SuperDatabase("People.db", version) {
        registerDao<PersonDao>(1);
    }
};

class MapperTest : public DbTest {
  protected:
    // The base runs first because the database path depends on the folders it configures.
    void SetUp() override {
        DbTest::SetUp();
        db = std::make_unique<PeopleDb>(1);
        dao = db->GetDao<PersonDao>();
        ASSERT_NE(dao, nullptr);
    }
    // The database object goes first, while its folder and the shared state still exist.
    void TearDown() override {
        db.reset();
        DbTest::TearDown();
    }
    std::filesystem::path File() const { return data / "People.db"; }

    std::unique_ptr<PeopleDb> db;
    // Obtained from db and not deleted here; do not use it after db is reset.
    PersonDao* dao = nullptr;
};

// Values chosen to break a careless mapping: both kinds of quotes in the name, the lowest 32-bit
// and 16-bit integers, the highest byte value, and 0.1f, which has no exact binary form.
Person Sample() {
    Person p;
    p._name = "Ann's \"cat\"";
    p.age = std::numeric_limits<int32_t>::min();
    p.gender = true;
    p.floatData = 0.1f;
    p.doubleData = 2.718281828459045;
    p.shortData = std::numeric_limits<int16_t>::min();
    p.byteData = 255;
    return p;
}

// Leaves out the key, since inserted objects and rows read back differ there. Floating-point
// values are compared exactly: widening a float to the double SQLite stores and narrowing it again
// loses nothing.
void ExpectSame(const Person& a, const Person& b) {
    EXPECT_EQ(a._name, b._name);
    EXPECT_EQ(a.age, b.age);
    EXPECT_EQ(a.gender, b.gender);
    EXPECT_EQ(a.floatData, b.floatData);
    EXPECT_EQ(a.doubleData, b.doubleData);
    EXPECT_EQ(a.shortData, b.shortData);
    EXPECT_EQ(a.byteData, b.byteData);
}

TEST_F(MapperTest, TableComesFromTheRecordsFields) {
    // Goes through the DAO before the raw look at the file, so that the mapper has already opened
    // the database and set up its table.
    ASSERT_TRUE(dao->GetAllData().empty());
    EXPECT_EQ(RawColumn(File(), "SELECT sql FROM sqlite_master WHERE name='Person'"),
              std::vector<std::string>{
                  "CREATE TABLE Person (_id INTEGER PRIMARY KEY AUTOINCREMENT, _name TEXT, age "
                  "INTEGER, gender INTEGER, floatData REAL, doubleData REAL, shortData INTEGER, "
                  "byteData INTEGER)"});
    // Own fields first, then the bases' up to the key.
    const auto& puppy = oru::BeanClassOf<Puppy>();
    // One column from Puppy, one from Pet and the key from Bean.
    ASSERT_EQ(puppy.columns.size(), 3u);
    EXPECT_EQ(puppy.columns[0].first, "_weeks");
    EXPECT_EQ(puppy.columns[1].first, "_nick");
    EXPECT_EQ(puppy.columns[2].first, "_id");
}

TEST_F(MapperTest, EveryKindRoundTripsAndTheDatabaseAssignsTheKey) {
    Person first = Sample();
    Person second = Sample();
    second._name = "Bo";
    second.gender = false;
    second.floatData = -3.25e7f;
    // Far below the range of a float, so it would come back as 0 if the mapper passed it through
    // one.
    second.doubleData = 1e-300;
    second.age = std::numeric_limits<int32_t>::max();
    second.byteData = 0;
    // Insert returns the number of rows added, not the new key. The second call returns 1 as well,
    // although its row gets key 2, and the objects passed in keep key 0.
    ASSERT_EQ(dao->Insert(first), 1);
    ASSERT_EQ(dao->Insert(second), 1);
    EXPECT_EQ(first.Id(), 0);
    EXPECT_EQ(second.Id(), 0);

    auto rows = dao->GetAllData();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Id(), 1);
    EXPECT_EQ(rows[1].Id(), 2);
    ExpectSame(rows[0], first);
    ExpectSame(rows[1], second);
    auto byName = dao->GetItem("_name", std::string("Bo"));
    ASSERT_TRUE(byName);
    EXPECT_EQ(byName->Id(), 2);
    EXPECT_FALSE(dao->GetItem("_name", std::string("nobody")));
}

TEST_F(MapperTest, StoredValuesReadBackByKind) {
    ASSERT_EQ(dao->Insert(Sample()), 1);
    struct StoredCase {
        const char* column;
        const char* literal;
        std::function<bool(const Person&)> reads;
    };
    // Values that do not fit read as zero and are not cut down: 70000 would wrap to 4464 in 16
    // bits, and 300 to 44 in a byte. Text is a matter of column affinity: SQLite turns '7' into
    // the integer 7 on storing, while 'abc' stays text and reads as 0. A bool is true for 1 alone.
    const std::vector<StoredCase> cases = {
        {"gender", "1", [](const Person& p) { return p.gender; }},
        {"gender", "2", [](const Person& p) { return !p.gender; }},
        {"gender", "-1", [](const Person& p) { return !p.gender; }},
        {"age", "'abc'", [](const Person& p) { return p.age == 0; }},
        {"age", "NULL", [](const Person& p) { return p.age == 0; }},
        {"_name", "NULL", [](const Person& p) { return p._name.empty(); }},
        {"shortData", "70000", [](const Person& p) { return p.shortData == 0; }},
        {"byteData", "300", [](const Person& p) { return p.byteData == 0; }},
        {"byteData", "-1", [](const Person& p) { return p.byteData == 0; }},
        {"byteData", "'7'", [](const Person& p) { return p.byteData == 7; }},
        {"doubleData", "'x'", [](const Person& p) { return p.doubleData == 0.0; }},
        {"floatData", "4", [](const Person& p) { return p.floatData == 4.0f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " = " + c.literal);
        // There is no WHERE because the table holds a single row. Changes from earlier cases stay
        // in it, so each case checks just the column it has set.
        Raw(File(), std::string("UPDATE Person SET ") + c.column + "=" + c.literal);
        auto rows = dao->GetAllData();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_TRUE(c.reads(rows[0]));
    }
}

TEST_F(MapperTest, UpdateDeleteAndExistGoByKeyOrConditions) {
    ASSERT_EQ(dao->Insert(Sample()), 1);
    Person ghost = Sample();
    // No row has key 42, so the update must report 0 rows and not insert one.
    ghost.SetId(42);
    EXPECT_EQ(dao->Update(ghost), 0);

    auto stored = dao->GetItem(oru::SuperDatabase::ID, int64_t{1});
    ASSERT_TRUE(stored);
    stored->age = 31;
    EXPECT_EQ(dao->Update(*stored), 1);
    EXPECT_EQ(dao->GetItem("_id", int64_t{1})->age, 31);

    ASSERT_EQ(dao->Insert(Sample()), 1);
    // Conditions are joined with AND, and a pair without an operator means equality. Row 1 has age
    // 31 and gender 1 and passes both; row 2 has the lowest 32-bit age and passes the second
    // alone.
    const std::vector<DB::ConditionPair> older = {
        DB::ConditionPair("age", "30", DB::Condition::GREATER_THAN),
        DB::ConditionPair("gender", "1")};
    EXPECT_TRUE(dao->Exist(older));
    EXPECT_EQ(dao->Update({DB::DataPair("_name", "Older")}, older), 1);
    EXPECT_EQ(dao->GetItem("_id", int64_t{1})->_name, "Older");
    EXPECT_EQ(dao->GetItem("_id", int64_t{2})->_name, Sample()._name);

    EXPECT_TRUE(dao->Exist(int64_t{2}));
    EXPECT_EQ(dao->Delete(int64_t{2}), 1);
    EXPECT_FALSE(dao->Exist(int64_t{2}));
    // Still finds row 1 after its renaming, since the conditions look at age and gender.
    EXPECT_EQ(dao->Delete(older), 1);
    EXPECT_TRUE(dao->GetAllData().empty());
}

TEST_F(MapperTest, GetDataSelectsOrdersAndFilters) {
    // Inserted in an order that is neither by name nor by age, so storage order "cab" can be told
    // from sorted order "abc".
    for (auto [name, age] : {std::pair{"c", 30}, {"a", 10}, {"b", 20}}) {
        Person p = Sample();
        p._name = name;
        p.age = age;
        ASSERT_EQ(dao->Insert(p), 1);
    }
    auto names = [](const std::vector<Person>& rows) {
        std::string out;
        for (const auto& p : rows) {
            out += p._name;
        }
        return out;
    };
    // No fields: every column; no order: storage order.
    auto all = dao->GetData({}, {}, "");
    EXPECT_EQ(names(all), "cab");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].age, 10);
    EXPECT_EQ(all[1].byteData, 255);
    EXPECT_EQ(all[1].Id(), 2);

    EXPECT_EQ(names(dao->GetData({}, "age")), "abc");
    // Ages 30 and 20 pass the filter and 10 does not; descending order then gives c before b.
    auto picked = dao->GetData(
        {"_name"}, {DB::ConditionPair("age", "15", DB::Condition::GREATER_THAN)}, "age DESC");
    EXPECT_EQ(names(picked), "cb");
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].age, 0);  // not selected
    EXPECT_EQ(picked[0].Id(), 0);
    // The first condition keeps a and b, the second narrows that to b.
    EXPECT_EQ(names(dao->GetData({DB::ConditionPair("age", "25", DB::Condition::LESS_THAN),
                                  DB::ConditionPair("_name", "b")},
                                 "")),
              "b");
    // The message is evaluated only when the check fails, and then the list has a first element.
    EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(MapperTest, SqlInAValueStaysAValue) {
    Person p = Sample();
    p._name = "x'); DROP TABLE Person; --";
    ASSERT_EQ(dao->Insert(p), 1);
    ASSERT_EQ(dao->Insert(Sample()), 1);
    auto found = dao->GetItem("_name", p._name);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->_name, p._name);
    // Pasted into the SQL text, this value would make the condition true for every row. As a plain
    // value it matches no name, so nothing is found, deleted or updated and both rows remain.
    const std::vector<DB::ConditionPair> hostile = {DB::ConditionPair("_name", "' OR '1'='1")};
    EXPECT_FALSE(dao->Exist(hostile));
    EXPECT_EQ(dao->Delete(hostile), 0);
    EXPECT_EQ(dao->Update({DB::DataPair("_name", "'; DELETE FROM Person; --")}, hostile), 0);
    EXPECT_EQ(Tables(File()), std::vector<std::string>{"Person"});
    EXPECT_EQ(dao->GetAllData().size(), 2u);
}

TEST_F(MapperTest, DaoOnADatabaseThatCannotOpenGivesNothing) {
    // Version 0 does not open, yet the DAO is still handed out and answers with zero or empty
    // results. The fixture's own database names the same file, so its dao must stay unused here or
    // the check that no file exists would fail.
    PeopleDb broken(0);
    auto* none = broken.GetDao<PersonDao>();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Insert(Sample()), 0);
    EXPECT_TRUE(none->GetAllData().empty());
    EXPECT_FALSE(none->GetItem("_id", int64_t{1}));
    EXPECT_FALSE(none->Exist(int64_t{1}));
    EXPECT_EQ(none->Delete(int64_t{1}), 0);
    EXPECT_FALSE(std::filesystem::exists(File()));
    EXPECT_EQ(broken.GetDao("NoSuchDao"), nullptr);
}

// Version 1 had Person; version 2 brought Pet, version 3 Puppy.
class GrowingDb : public oru::SuperDatabase {
  public:
    // The number given to registerDao is the version that introduced the table; an upgrade uses it
    // to decide which tables to create.
    explicit GrowingDb(int version) : SuperDatabase("Growing.db", version) {
        registerDao<NotingPersonDao>(1);
        if (version >= 2) {
            registerDao<PetDao>(2);
        }
        if (version >= 3) {
            registerDao<PuppyDao>(3);
        }
    }
};

TEST_F(DbTest, UpgradeCreatesOnlyTheTablesOfTheVersionsPassed) {
    std::vector<std::string> upgrades;
    g_upgrades = &upgrades;
    {
        GrowingDb v1(1);
        ASSERT_TRUE(v1.open(true));
        // The old database is finished with before raw SQL and the version 3 object touch the same
        // file.
        v1.Dispose();
    }
    // Gone tables of old versions are not made again: only newer ones are.
    Raw(data / "Growing.db", "DROP TABLE Person");
    {
        GrowingDb v3(3);
        ASSERT_TRUE(v3.open(true));
        EXPECT_EQ(Tables(data / "Growing.db"), (std::vector<std::string>{"Pet", "Puppy"}));
        // The upgrade goes from 1 to 3, so the tables registered for 2 and 3 are created and
        // Person is not. OnUpgrade still runs for all three DAOs, in order of registration, each
        // with the full span and not its own version.
        EXPECT_EQ(upgrades,
                  (std::vector<std::string>{"PersonDao 1 3", "PetDao 1 3", "PuppyDao 1 3"}));
        // The version is kept in the preferences under the file's name, which is how the second
        // object knew it started from 1.
        EXPECT_EQ(oru::Prefs::GetInt(oru::PrefsKeys::SqliteDbVersionKey("Growing.db")), 3);
    }
    // The vector is local, so the global pointer must not outlive it.
    g_upgrades = nullptr;
}

}  // namespace
