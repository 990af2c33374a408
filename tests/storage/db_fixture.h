/*
 * Gives each storage test its own temporary directory, points the engine's resource folders into
 * it and resets the global state that storage code shares between tests. SetUp has to finish
 * before a test opens a database, because it sets the folders and the error callback. TearDown
 * lets go of the shared databases before it deletes their files. Errors come in through a static
 * callback and collect in a list on the fixture. The static helpers talk to SQLite directly, so a
 * test can alter or inspect a file without relying on the classes it checks.
 */
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/log.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "storage/core_db.h"
#include "storage/sqlite_db.h"

// A private packaged folder and data folder per test (tests run as parallel
// processes), a fresh preferences store, and every reported database error.
class DbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "oru-db-XXXXXX";
        // mkdtemp replaces the X characters in the buffer itself, so the path is taken from
        // pattern only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        assets = root / "assets";
        data = root / "data";
        std::filesystem::create_directories(assets);
        std::filesystem::create_directories(data);
        engine::Resources::Configure(assets, data);
        engine::SettingsStore::ResetForTests();
        // The callback is static but captures this fixture, so TearDown must clear it before the
        // fixture is destroyed.
        oru::SQLiteEventListener::onErrorInvoker = [this](const std::string& err) {
            errors.push_back(err);
        };
    }

    void TearDown() override {
        oru::CoreDB::ResetForTests();
        oru::SQLiteDB::Instance()->Dispose();
        // The connection mode is static, so a test that changed it would otherwise pass its choice
        // on to the next one.
        oru::SQLiteDB::SetConnectionMode(oru::SQLiteDB::ConnectionMode::KeepOpen);
        oru::SQLiteEventListener::onErrorInvoker = nullptr;
        engine::Resources::ResetForTests();
        engine::SettingsStore::ResetForTests();
        // The error_code overload does not throw, so a failed cleanup does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }

    // Compares the whole message; part of one does not count.
    bool Reported(const std::string& message) const {
        for (const auto& e : errors) {
            if (e == message) {
                return true;
            }
        }
        return false;
    }

  public:
    // SQL straight on a file, around the layer under test.
    static void Raw(const std::filesystem::path& file, const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        char* message = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
        // The text is copied before SQLite's buffer is freed, and the handle is closed before the
        // assertion, which returns from the function on failure.
        const std::string error = message ? message : "";
        sqlite3_free(message);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << error;
    }

    // The first column of every row, as text ("" for NULL).
    static std::vector<std::string> RawColumn(const std::filesystem::path& file,
                                              const std::string& sql) {
        std::vector<std::string> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // SQLite normally hands out a handle even when opening fails, and it still has to be
            // closed.
            sqlite3_close(db);
            ADD_FAILURE() << "cannot open " << file;
            return out;
        }
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db);
            sqlite3_close(db);
            return out;
        }
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return out;
    }

    // Leaves out SQLite's own tables, such as the sqlite_sequence that AUTOINCREMENT brings, and
    // sorts by name so that callers can compare with a fixed list.
    static std::vector<std::string> Tables(const std::filesystem::path& file) {
        return RawColumn(file,
                         "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name");
    }

  protected:
    std::filesystem::path root;
    std::filesystem::path assets;
    std::filesystem::path data;
    std::vector<std::string> errors;
};
