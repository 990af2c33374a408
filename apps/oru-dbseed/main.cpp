// Builds a database file from an SQL seed: oru-dbseed <seed.sql> <out.db>.
// The file is built under a temporary name and renamed into place only when
// every statement ran and the result checks out, so a faulty seed fails the
// build instead of shipping half a database.

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

bool Exec(sqlite3* db, const std::string& sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool IntegrityOk(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) != SQLITE_OK) {
        return false;
    }
    bool ok = sqlite3_step(stmt) == SQLITE_ROW &&
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
    sqlite3_finalize(stmt);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: oru-dbseed <seed.sql> <out.db>\n";
        return 2;
    }
    const fs::path seed = argv[1];
    const fs::path out = argv[2];
    std::ifstream in(seed, std::ios::binary);
    if (!in) {
        std::cerr << "oru-dbseed: cannot read " << seed << "\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();

    const fs::path staged = out.string() + ".building";
    std::error_code ignored;
    fs::remove(staged, ignored);
    fs::remove(staged.string() + "-journal", ignored);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(staged.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::cerr << "oru-dbseed: cannot create " << staged << "\n";
        sqlite3_close(db);
        return 1;
    }
    std::string error;
    // One transaction: the seed lands whole or not at all.
    const bool ok = Exec(db, "BEGIN", error) && Exec(db, text.str(), error) &&
                    Exec(db, "COMMIT", error) && IntegrityOk(db);
    sqlite3_close(db);
    if (!ok) {
        std::cerr << "oru-dbseed: " << seed << ": " << (error.empty() ? "check failed" : error)
                  << "\n";
        fs::remove(staged, ignored);
        return 1;
    }
    fs::create_directories(out.parent_path(), ignored);
    fs::rename(staged, out);
    return 0;
}
