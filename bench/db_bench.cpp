// The DAO layer against plain SQLite doing the same work: 1,000 inserts of
// a memory card and 1,000 reads of one card by key. Plain SQLite keeps one
// connection and two prepared statements. Both sides run every insert as
// its own transaction on a WAL journal with synchronous=FULL, so each
// insert waits for the disk in both. The DAO layer runs twice, once with a
// kept connection and once opening and closing it around every statement.
//
//   db_bench [count]     (default 1000; files go to a fresh folder in $TMPDIR)

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/resources.h"
#include "engine/settings_store.h"
#include "storage/core_db.h"
#include "storage/memory_bean.h"
#include "storage/sqlite_db.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using oru::CoreDB;
using oru::Memory;
using oru::MemoryDao;
using oru::SQLiteDB;

namespace {

// Times are totals in milliseconds for the whole loop; Line() turns them into microseconds per
// operation.
struct Figures {
    double insertMs = 0;
    double readMs = 0;
    long checksum = 0;  // shows every read found its row
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Depends on i alone, so the plain and DAO runs store identical rows. Odd cards get 4 chips and
// even ones 1, which makes the checksum depend on the column as well as on the key.
Memory Card(int i) {
    Memory card;
    card._title = "回忆 " + std::to_string(i);
    card._coverPath = "Drawable/Background/bg_memory";
    card._textContent =
        "那天的雨下得很大，小小的车站里只剩下我一个人。第 " + std::to_string(i) + " 段。";
    card._audioPath = "Audio/Bgm/second_bgm";
    card._amountChips = (i % 2) ? 4 : 1;
    return card;
}

// Never returns, so callers use a handle or a row right after their check without an else branch.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "db_bench: %s\n", what.c_str());
    std::exit(1);
}

void Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite can fail without setting a message, and building a string from null is undefined,
        // hence the "?".
        Fail(std::string(sql) + ": " + (message ? message : "?"));
    }
}

// Gives the baseline. The table comes from the DAO layer's own createTableSql, so both sides write
// the same schema, and the reads below take columns by position in that schema.
Figures PlainSqlite(const fs::path& file, int count) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
        Fail("cannot open " + file.string());
    }
    Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    Exec(db, oru::SuperDatabase::createTableSql(oru::BeanClassOf<Memory>()).c_str());
    sqlite3_stmt* insert = nullptr;
    sqlite3_stmt* select = nullptr;
    // Leaves _id to SQLite; the read loop counts on a fresh table numbering its rows 1 to count.
    // With no BEGIN around the steps, each insert commits by itself.
    sqlite3_prepare_v2(db,
                       "INSERT INTO Memory (_title,_coverPath,_textContent,_audioPath,"
                       "_amountChips) VALUES (?,?,?,?,?)",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT * FROM Memory WHERE _id=?", -1, &select, nullptr);
    // A statement that fails to prepare is left null, so this one check covers both calls.
    if (!insert || !select) {
        Fail(sqlite3_errmsg(db));
    }

    Figures figures;
    auto start = Clock::now();
    for (int i = 1; i <= count; ++i) {
        const Memory card = Card(i);
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the card must live until
        // the step is done. Reset keeps the bindings, but the next round replaces all five before
        // it steps again.
        sqlite3_bind_text(insert, 1, card._title.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, card._coverPath.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, card._textContent.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, card._audioPath.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 5, card._amountChips);
        if (sqlite3_step(insert) != SQLITE_DONE) {
            Fail(sqlite3_errmsg(db));
        }
        // A finished statement has to be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    figures.insertMs = MsSince(start);

    start = Clock::now();
    for (int i = 1; i <= count; ++i) {
        sqlite3_bind_int64(select, 1, i);
        if (sqlite3_step(select) != SQLITE_ROW) {
            Fail("row " + std::to_string(i) + " missing");
        }
        // Fills a whole card, as a caller of the DAO gets one, so the copying of the strings is
        // part of the read time. The text pointers belong to the statement and stop being valid at
        // the reset, so the copies come first.
        Memory card;
        card._id = sqlite3_column_int64(select, 0);
        card._title = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        card._coverPath = reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
        card._textContent = reinterpret_cast<const char*>(sqlite3_column_text(select, 3));
        card._audioPath = reinterpret_cast<const char*>(sqlite3_column_text(select, 4));
        card._amountChips = sqlite3_column_int(select, 5);
        sqlite3_reset(select);
        // For a count of 2 the ids give 1 + 2 and the chips 4 + 1, so the checksum is 8.
        figures.checksum += static_cast<long>(card._id) + card._amountChips;
    }
    figures.readMs = MsSince(start);
    // Statements go before the connection: sqlite3_close refuses to close while one is still open.
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close(db);
    return figures;
}

// Runs the same loops through the DAO in the given mode. The caller must have pointed Resources at
// an empty data folder first; the resets come before CoreDB::get() so that nothing from an earlier
// run is reused.
Figures DaoLayer(SQLiteDB::ConnectionMode mode, int count) {
    SQLiteDB::SetConnectionMode(mode);
    engine::SettingsStore::ResetForTests();
    CoreDB::ResetForTests();
    // The table has to be empty because the reads look up ids 1 to count, and older rows would
    // shift them.
    auto* dao = CoreDB::get().GetDao<MemoryDao>();
    // Opening (and creating the tables) is not part of the figures.
    if (!dao || !dao->GetAllData().empty()) {
        Fail("the DAO database did not start empty");
    }

    Figures figures;
    auto start = Clock::now();
    for (int i = 1; i <= count; ++i) {
        if (dao->Insert(Card(i)) != 1) {
            Fail("insert " + std::to_string(i) + " failed");
        }
    }
    figures.insertMs = MsSince(start);

    start = Clock::now();
    for (int i = 1; i <= count; ++i) {
        auto card = dao->GetItem(oru::SuperDatabase::ID, static_cast<int64_t>(i));
        if (!card) {
            Fail("row " + std::to_string(i) + " missing");
        }
        figures.checksum += static_cast<long>(card->_id) + card->_amountChips;
    }
    figures.readMs = MsSince(start);
    // Lets go of this run's database before the caller changes the folder and the mode or deletes
    // the files.
    CoreDB::ResetForTests();
    return figures;
}

// With 1,000 operations, 250 ms prints as 250 us/op. The ratio is this row's time over the base's,
// so 2.00x means twice as slow; the baseline row passes null and prints no ratio.
void Line(const char* name, const Figures& f, int count, const Figures* base) {
    std::printf("  %-34s insert %8.1f ms (%7.1f us/op)   read %7.1f ms (%6.1f us/op)", name,
                f.insertMs, 1000.0 * f.insertMs / count, f.readMs, 1000.0 * f.readMs / count);
    if (base) {
        std::printf("   ratio insert %.2fx, read %.2fx", f.insertMs / base->insertMs,
                    f.readMs / base->readMs);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for text that is not a number, so the check below turns that away together
    // with zero and negative counts.
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (count <= 0) {
        Fail("the count must be positive");
    }
    // mkdtemp replaces the X letters in place, so it needs a writable string, and the path may be
    // read only after the call.
    std::string pattern = (fs::temp_directory_path() / "oru-db-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        Fail("cannot make a temporary folder");
    }
    const fs::path root = pattern;
    fs::create_directories(root / "assets");
    // Each DAO mode gets its own data folder, so the second run cannot find the first one's rows.
    fs::create_directories(root / "data-keep");
    fs::create_directories(root / "data-close");

    const Figures plain = PlainSqlite(root / "plain.db", count);

    engine::Resources::Configure(root / "assets", root / "data-keep");
    const Figures keep = DaoLayer(SQLiteDB::ConnectionMode::KeepOpen, count);
    engine::Resources::Configure(root / "assets", root / "data-close");
    const Figures close = DaoLayer(SQLiteDB::ConnectionMode::ClosePerStatement, count);
    SQLiteDB::SetConnectionMode(SQLiteDB::ConnectionMode::KeepOpen);

    std::printf("db_bench: %d inserts and %d reads by key, in %s\n", count, count, root.c_str());
    std::printf(
        "  every insert is its own transaction (autocommit), WAL journal, synchronous=FULL, "
        "on both sides\n");
    Line("plain SQLite (1 conn, prepared)", plain, count, nullptr);
    Line("DAO layer, kept connection", keep, count, &plain);
    Line("DAO layer, close per statement", close, count, &plain);
    // Equal sums show that the three runs read the same ids and chips; without that the times
    // would not be comparable.
    if (keep.checksum != plain.checksum || close.checksum != plain.checksum) {
        Fail("the DAO reads differ from the plain reads");
    }
    const double keepTotal = keep.insertMs + keep.readMs;
    const double closeTotal = close.insertMs + close.readMs;
    std::printf("  faster DAO mode: %s (totals: kept %.1f ms, close per statement %.1f ms)\n",
                keepTotal <= closeTotal ? "kept connection" : "close per statement", keepTotal,
                closeTotal);
    std::error_code ignored;
    // With an error code the delete does not throw, so a leftover folder cannot turn a finished
    // run into a failure.
    fs::remove_all(root, ignored);
    return 0;
}
