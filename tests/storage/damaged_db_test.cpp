/*
 * Damages database files on disk and checks what the next open makes of them. The fixture builds a
 * used database through the DAOs and closes it, a test then rewrites bytes of the file, and the
 * first DAO call after that opens it. The recovery is expected to keep the damaged file under
 * another name, build a new one and carry over the user rows that still read. The tests also cover
 * damage that appears while the database is open, repeated damage and a rebuild that fails on its
 * first try.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/log.h"
#include "storage/core_db.h"
#include "storage/db_fixture.h"
#include "storage/prefs.h"

namespace {

namespace fs = std::filesystem;
using oru::ChipDao;
using oru::CoreDB;
using oru::MemoryDao;
using oru::RemindDao;

const std::string kVersionKey = oru::PrefsKeys::SqliteDbVersionKey("MyDatabase.db");
// The page size the offsets below are worked out with. It has to match the page size of the files
// under test, or a trashed range would straddle two pages.
constexpr size_t kPage = 4096;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites one page of the file with bytes that are no b-tree page.
void TrashPage(const fs::path& file, int64_t page) {
    // SQLite numbers its pages from 1, so page 3 covers bytes 8192 to 12287.
    std::string bytes = ReadBytes(file);
    const size_t begin = static_cast<size_t>(page - 1) * kPage;
    ASSERT_LE(begin + kPage, bytes.size());
    for (size_t i = begin; i < begin + kPage; ++i) {
        // A page begins at a multiple of 256, so its first byte becomes 0xA5. A b-tree page starts
        // with 2, 5, 10 or 13, so SQLite cannot take this for one.
        bytes[i] = static_cast<char>(0xA5 ^ (i & 0xff));
    }
    WriteBytes(file, bytes);
}

// Looks up where a table's b-tree starts, which is the page to trash when that table is to be hit.
// It must be asked before the damage, while the schema can still be read. An unknown table gives
// 0, which is no page number.
int64_t RootPage(const fs::path& file, const std::string& table) {
    auto pages =
        DbTest::RawColumn(file, "SELECT rootpage FROM sqlite_master WHERE name='" + table + "'");
    return pages.empty() ? 0 : std::stoll(pages[0]);
}

// A device that has played a while: the packaged cards, three chips and two
// reminders, written through the app's own tables and closed as at exit.
class DamagedDbTest : public DbTest {
  protected:
    void SetUp() override {
        DbTest::SetUp();
        // The package has to be in the assets folder before the first GetDao below, which opens
        // the database and fills it from there.
        fs::copy_file(fs::path(ORU_ASSETS_DIR) / "MyDatabase.db", assets / "MyDatabase.db");
        file = data / "MyDatabase.db";
        auto* chips = CoreDB::get().GetDao<ChipDao>();
        for (const auto& [group, pos] :
             std::vector<std::pair<int64_t, int32_t>>{{1, 0}, {1, 1}, {2, 0}}) {
            oru::Chip chip;
            chip._groupId = group;
            chip._pos = pos;
            ASSERT_EQ(chips->Insert(chip), 1);
        }
        for (const auto& [desc, created] : std::vector<std::pair<std::string, int64_t>>{
                 {"喝水", 1700000000001}, {"Oru's 生日", 1700000000002}}) {
            oru::RemindBean remind;
            remind.tag = 2;
            remind.create_date = created;
            remind.repeat_type = 2;
            remind.desc = desc;
            remind.trigger_hour = 8;
            ASSERT_EQ(CoreDB::get().GetDao<RemindDao>()->Insert(remind), 1);
        }
        // Closes the database so that the rows are in the file before a test edits its bytes, and
        // so that the next DAO call is a fresh open that looks at the file again.
        Restart();
        ASSERT_EQ(oru::Prefs::GetInt(kVersionKey), 2);
        // The notice is lowered here, so finding it raised later means that the recovery under
        // test raised it.
        oru::PrefsUtils::SetNeedShowRecoveryNotice(false);
    }

    // The next start of the app: nothing of the last one stays open.
    void Restart() {
        // CoreDB and the shared SQLite connection are both let go. The errors are emptied too, so
        // that a test sees what the new start reports and nothing older.
        CoreDB::ResetForTests();
        oru::SQLiteDB::Instance()->Dispose();
        errors.clear();
    }

    // Lists the damaged files that were set aside. Journals kept beside such a file share its
    // prefix and are left out, so one recovery counts as one entry. The folder is read in no
    // particular order, so callers must not rely on which copy comes first.
    std::vector<fs::path> KeptAside() const {
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("MyDatabase.db.damaged-") && !name.ends_with("-wal") &&
                !name.ends_with("-shm")) {
                kept.push_back(entry.path());
            }
        }
        return kept;
    }

    // Every name in the data folder that is neither the database, its
    // journals nor a kept copy: half-made files left behind.
    std::vector<std::string> Strays() const {
        std::vector<std::string> strays;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (name != "MyDatabase.db" && name != "MyDatabase.db-wal" &&
                name != "MyDatabase.db-shm" && !name.starts_with("MyDatabase.db.damaged-")) {
                strays.push_back(name);
            }
        }
        return strays;
    }

    fs::path file;
};

// One way to break the file and what should survive it. There is no flag for the cards, since they
// come back from the package in each case.
struct DamageCase {
    const char* name;
    std::function<void(const fs::path& file)> damage;
    bool chipsRead;      // the chips' page still reads in the damaged file
    bool remindersRead;  // the reminders' page still reads
};

// GoogleTest finds this by name and prints the case with it. Without it a failure would show the
// raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

const DamageCase kDamages[] = {
    {"Empty", [](const fs::path& f) { WriteBytes(f, ""); }, false, false},
    // The last page (the reminders, made after the packaged tables) is cut off.
    {"Truncated",
     [](const fs::path& f) {
         // Holds when the table's root is the last page: with root page 5 the file must be 5 *
         // 4096 = 20480 bytes long. Were another page last, the cut would hit the wrong table and
         // the flags below would be wrong.
         ASSERT_EQ(RootPage(f, "RemindBean") * kPage, fs::file_size(f));
         fs::resize_file(f, fs::file_size(f) - kPage);
     },
     true, false},
    {"Garbage",
     [](const fs::path& f) {
         std::string bytes(fs::file_size(f), '\0');
         // A fixed, nonzero start makes the noise the same on each run, so a failure can be
         // repeated. From zero the shifts and xors would give zeros for ever.
         uint32_t x = 2463534242u;
         for (auto& b : bytes) {
             x ^= x << 13;
             x ^= x >> 17;
             x ^= x << 5;
             b = static_cast<char>(x);
         }
         WriteBytes(f, bytes);
     },
     false, false},
    // The header and the schema are whole; the cards' page is not.
    {"CorruptedPage", [](const fs::path& f) { TrashPage(f, RootPage(f, "Memory")); }, true, true},
    {"Directory",
     [](const fs::path& f) {
         // The file must go first, because a directory cannot be made under a name that is taken.
         // The inner folder serves as a mark by which the test knows the directory again once it
         // has been moved.
         fs::remove(f);
         fs::create_directories(f / "inside");
     },
     false, false},
};

class DamageTest : public DamagedDbTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, IsKeptAsideAndTheDatabaseMadeAnewWithWhatStillReads) {
    GetParam().damage(file);
    // An ASSERT inside a damage function returns from that function alone, so the test has to stop
    // here itself.
    ASSERT_FALSE(HasFatalFailure());
    const bool wasDirectory = fs::is_directory(file);
    // Read before the first DAO call, since that call moves the file away and puts a new one in
    // its place.
    const std::string damagedBytes = wasDirectory ? "" : ReadBytes(file);

    engine::LogCapture log;
    auto memories = CoreDB::get().GetDao<MemoryDao>()->GetAllData();
    EXPECT_EQ(memories.size(), 7u) << "the cards come from the package again";
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "数据库被创建"));
    EXPECT_EQ(Tables(file), (std::vector<std::string>{"Chip", "Memory", "RemindBean"}));
    EXPECT_EQ(oru::Prefs::GetInt(kVersionKey), 2);

    auto chips = CoreDB::get().GetDao<ChipDao>()->GetAllData();
    // Chips and reminders are the user's own rows, and no package can bring them back. They must
    // be read out of the damaged file, in their old order and with their values unchanged.
    if (GetParam().chipsRead) {
        ASSERT_EQ(chips.size(), 3u);
        EXPECT_EQ(chips[2]._groupId, 2);
        EXPECT_EQ(chips[1]._pos, 1);
    } else {
        EXPECT_TRUE(chips.empty());
    }
    auto reminders = CoreDB::get().GetDao<RemindDao>()->GetAllData();
    if (GetParam().remindersRead) {
        ASSERT_EQ(reminders.size(), 2u);
        EXPECT_EQ(reminders[1].desc, "Oru's 生日");
        EXPECT_EQ(reminders[1].create_date, 1700000000002);
        EXPECT_EQ(reminders[0].repeat_type, 2);
    } else {
        EXPECT_TRUE(reminders.empty());
    }

    const auto kept = KeptAside();
    ASSERT_EQ(kept.size(), 1u);
    if (wasDirectory) {
        EXPECT_TRUE(fs::is_directory(kept[0] / "inside"));
    } else {
        // Compared with == inside EXPECT_TRUE, so that a failure does not print two whole binary
        // files.
        EXPECT_TRUE(ReadBytes(kept[0]) == damagedBytes) << "the kept file was changed";
    }
    EXPECT_TRUE(Strays().empty()) << Strays().front();
    EXPECT_TRUE(oru::PrefsUtils::IsNeedShowRecoveryNotice());

    // The new file is whole: new rows stay, and the next start finds nothing wrong.
    oru::Chip chip;
    chip._groupId = 3;
    EXPECT_EQ(CoreDB::get().GetDao<ChipDao>()->Insert(chip), 1);
    Restart();
    engine::LogCapture later;
    // One more than was carried over: the chip inserted above has outlived the restart.
    EXPECT_EQ(CoreDB::get().GetDao<ChipDao>()->GetAllData().size(), chips.size() + 1);
    EXPECT_FALSE(later.Contains("damaged"));
    // Still the one copy from before. A second would mean that the new file had been judged
    // damaged as well.
    EXPECT_EQ(KeptAside().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows on the pages after a damaged one are still found, not only those before it.
TEST_F(DamagedDbTest, ChipsPastADamagedPageAreCarriedOver) {
    // Adds 1000 chips, enough to spread the table over several leaf pages. For i = 999 the
    // position is 999 % 4 = 3 and the group is 100 + 249 = 349. With the fixture's three chips the
    // table holds 1003 rows.
    Raw(file,
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
        "INSERT INTO Chip (_pos, _groupId) SELECT i % 4, 100 + i / 4 FROM n");
    // dbstat exists only in SQLite builds that were compiled with it, hence the skip below. Three
    // leaves are the least that leave rows on both sides of the damage.
    auto leaves = RawColumn(file,
                            "SELECT pageno FROM dbstat WHERE name='Chip' AND pagetype='leaf' "
                            "ORDER BY pageno");
    if (leaves.size() < 3) {
        GTEST_SKIP() << "no page statistics in this SQLite";
    }
    const auto before = RawColumn(file, "SELECT count(*) FROM Chip");
    ASSERT_EQ(before, std::vector<std::string>{"1003"});
    // A leaf in the middle of the table goes, with the rows on it.
    const std::string middle = leaves[leaves.size() / 2];
    // On a table leaf each cell is one row, so ncell is the number of chips about to be lost. It
    // has to be read while the page is still whole.
    const auto lost =
        RawColumn(file, "SELECT ncell FROM dbstat WHERE name='Chip' AND pageno=" + middle);
    TrashPage(file, std::stoll(middle));

    auto chips = CoreDB::get().GetDao<ChipDao>()->GetAllData();
    EXPECT_EQ(chips.size(), 1003u - std::stoul(lost.at(0)));
    ASSERT_FALSE(chips.empty());
    EXPECT_EQ(chips.front()._groupId, 1);
    // Group 349 was written last. Finding it shows that the reading went on past the broken leaf
    // and did not stop there.
    EXPECT_EQ(chips.back()._groupId, 100 + 999 / 4) << "the last chip lies past the damage";
    EXPECT_EQ(CoreDB::get().GetDao<RemindDao>()->GetAllData().size(), 2u);
}

// The whole-file check is paid once per start, not by every statement:
// damage that appears while the app runs is found at the next start.
TEST_F(DamagedDbTest, TheCheckRunsAtTheFirstOpenOnly) {
    auto* chips = CoreDB::get().GetDao<ChipDao>();
    ASSERT_EQ(chips->GetAllData().size(), 3u);
    // Moves what is in the write-ahead log into the main file and empties the log. Otherwise a
    // newer copy of a page could still be read from the log and hide the damage.
    Raw(file, "PRAGMA wal_checkpoint(TRUNCATE)");
    TrashPage(file, RootPage(file, "Memory"));
    // The database is already open, so the broken Memory page goes unnoticed while chips are read
    // from their own pages.
    EXPECT_EQ(chips->GetAllData().size(), 3u);
    EXPECT_TRUE(KeptAside().empty());

    Restart();
    EXPECT_EQ(CoreDB::get().GetDao<ChipDao>()->GetAllData().size(), 3u);
    EXPECT_EQ(KeptAside().size(), 1u);
}

TEST_F(DamagedDbTest, SeveralDamagedCopiesAreAllKept) {
    for (int round = 0; round < 2; ++round) {
        // The round number makes the two damaged files differ, so the comparison at the end can
        // tell two real copies from one file kept twice.
        WriteBytes(file, "not a database " + std::to_string(round));
        EXPECT_EQ(CoreDB::get().GetDao<MemoryDao>()->GetAllData().size(), 7u);
        Restart();
    }
    const auto kept = KeptAside();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_NE(ReadBytes(kept[0]), ReadBytes(kept[1]));
}

// A database of its own whose creation fails once, as a full disk would.
class NotesDb : public oru::Database {
  public:
    NotesDb() : Database("notes.db", 1) {}
    int creations = 0;

  protected:
    bool onCreate() override {
        // The first call fails before it has made a table, and later calls succeed. The counter
        // lets the test see that creation was tried again.
        if (++creations == 1) {
            return false;
        }
        // Execute gives -1 on failure and 0 for a CREATE TABLE, which changes no rows, so success
        // has to be tested with >= 0.
        return Execute("CREATE TABLE Note (_id INTEGER PRIMARY KEY, text TEXT)") >= 0 &&
               Execute("CREATE TABLE Other (_id INTEGER PRIMARY KEY)") >= 0;
    }
    bool onUpgrade(int, int) override { return true; }
    // Names the table whose rows a rebuild has to save. Other is left out, and it is the one whose
    // page the test breaks.
    std::vector<std::string> userTables() const override { return {"Note"}; }
};

TEST_F(DbTest, ARebuildThatFailsHalfWayIsFinishedByTheNextOpen) {
    const fs::path notes = data / "notes.db";
    Raw(notes,
        "CREATE TABLE Other (_id INTEGER PRIMARY KEY, pad TEXT);"
        "CREATE TABLE Note (_id INTEGER PRIMARY KEY, text TEXT);"
        "INSERT INTO Other (pad) VALUES (hex(randomblob(600)));"
        "INSERT INTO Note (text) VALUES ('花'), ('海')");
    // With a stored version and a file in place this counts as an existing database, so the damage
    // is met on an ordinary open and not on a first run.
    oru::Prefs::SetInt(oru::PrefsKeys::SqliteDbVersionKey("notes.db"), 1);
    TrashPage(notes, RootPage(notes, "Other"));

    NotesDb db;
    // The damage is found and the rebuild begins, but onCreate returns false, so open must report
    // failure. The notes are not in a finished database at this point, and they must not be lost.
    EXPECT_FALSE(db.open(true));
    ASSERT_TRUE(db.open(true));
    EXPECT_EQ(db.creations, 2);
    // Both rows came from the damaged file, although the open that first met the damage failed.
    EXPECT_EQ(RawColumn(notes, "SELECT text FROM Note ORDER BY _id"),
              (std::vector<std::string>{"花", "海"}));
    EXPECT_EQ(oru::Prefs::GetInt(oru::PrefsKeys::SqliteDbVersionKey("notes.db")), 1);
    db.Dispose();
}

}  // namespace
