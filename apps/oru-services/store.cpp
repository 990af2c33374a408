#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <iostream>

#include "crypto.h"

namespace services {

namespace {

void LogDbError(sqlite3* db, const char* what) {
    std::cerr << "oru-services: database: " << what << ": " << sqlite3_errmsg(db) << "\n";
}

// A prepared statement with bound parameters; finalised on every path.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) : _db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) != SQLITE_OK) {
            LogDbError(db, "prepare");
            _stmt = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return _stmt != nullptr; }

    Statement& Bind(int index, int64_t value) {
        if (_stmt != nullptr && sqlite3_bind_int64(_stmt, index, value) != SQLITE_OK) {
            _bindFailed = true;
        }
        return *this;
    }
    Statement& Bind(int index, const std::string& value) {
        if (_stmt != nullptr &&
            sqlite3_bind_text(_stmt, index, value.data(), static_cast<int>(value.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            _bindFailed = true;
        }
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE, or an error code (logged).
    int Step() {
        if (_stmt == nullptr || _bindFailed) {
            return SQLITE_ERROR;
        }
        const int rc = sqlite3_step(_stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            LogDbError(_db, "step");
        }
        return rc;
    }
    bool Run() { return Step() == SQLITE_DONE; }

    int64_t Int(int column) const { return sqlite3_column_int64(_stmt, column); }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(_stmt, column);
        return text == nullptr
                   ? std::string()
                   : std::string(reinterpret_cast<const char*>(text),
                                 static_cast<size_t>(sqlite3_column_bytes(_stmt, column)));
    }

  private:
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
    bool _bindFailed = false;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : _db(db) {
        _open = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!_open) {
            LogDbError(db, "begin");
        }
    }
    ~Transaction() {
        if (_open) {
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    bool ok() const { return _open; }
    bool Commit() {
        if (!_open) {
            return false;
        }
        _open = false;
        if (sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            LogDbError(_db, "commit");
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
        return true;
    }

  private:
    sqlite3* _db;
    bool _open = false;
};

constexpr const char* kUserColumns =
    "id, did, open_id, nickname, created, coins, upgrades, cool_until, views_day, views_used";

UserRecord ReadUser(const Statement& row) {
    UserRecord user;
    user.id = row.Int(0);
    user.did = row.Text(1);
    user.openId = row.Text(2);
    user.nickname = row.Text(3);
    user.created = row.Int(4);
    user.coins = row.Int(5);
    user.upgrades = row.Int(6);
    user.coolUntil = row.Int(7);
    user.viewsDay = row.Int(8);
    user.viewsUsed = row.Int(9);
    return user;
}

template <typename T>
StoreResult<T> Status(StoreStatus status) {
    return StoreResult<T>{status, T{}};
}

template <typename T>
StoreResult<T> Ok(T value) {
    return StoreResult<T>{StoreStatus::kOk, std::move(value)};
}

const char* KindName(ViewKind kind) {
    return kind == ViewKind::kDouble ? "double" : "cool";
}

}  // namespace

void Store::CloseDb::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

Store::Store(std::unique_ptr<sqlite3, CloseDb> db) : _db(std::move(db)) {}

Store::~Store() = default;

std::unique_ptr<Store> Store::Open(const std::filesystem::path& file, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, CloseDb> db(raw);
    if (rc != SQLITE_OK) {
        if (error != nullptr) {
            *error = "cannot open " + file.string() + ": " +
                     (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        }
        return nullptr;
    }
    sqlite3_busy_timeout(db.get(), 5000);
    std::unique_ptr<Store> store(new Store(std::move(db)));
    {
        // journal_mode answers with the mode it ended up in; anything but WAL
        // (a read-only folder, say) is a failure of the data dir.
        Statement wal(store->_db.get(), "PRAGMA journal_mode=WAL");
        if (wal.Step() != SQLITE_ROW || wal.Text(0) != "wal") {
            if (error != nullptr) {
                *error = file.string() + ": cannot switch to WAL";
            }
            return nullptr;
        }
    }
    const bool made = store->Exec("PRAGMA synchronous=FULL") &&
                      store->Exec("PRAGMA foreign_keys=ON") &&
                      store->Exec(
                          "CREATE TABLE IF NOT EXISTS users ("
                          " id INTEGER PRIMARY KEY,"
                          " did TEXT NOT NULL UNIQUE,"
                          " open_id TEXT NOT NULL UNIQUE,"
                          " nickname TEXT NOT NULL,"
                          " token_hash TEXT NOT NULL,"
                          " created INTEGER NOT NULL,"
                          " coins INTEGER NOT NULL DEFAULT 0,"
                          " upgrades INTEGER NOT NULL DEFAULT 0,"
                          " cool_until INTEGER NOT NULL DEFAULT 0,"
                          " views_day INTEGER NOT NULL DEFAULT 0,"
                          " views_used INTEGER NOT NULL DEFAULT 0)") &&
                      store->Exec("CREATE INDEX IF NOT EXISTS users_token ON users(token_hash)") &&
                      store->Exec(
                          "CREATE TABLE IF NOT EXISTS orders ("
                          " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                          " user_id INTEGER NOT NULL REFERENCES users(id),"
                          " exp INTEGER NOT NULL,"
                          " coins INTEGER NOT NULL,"
                          " created INTEGER NOT NULL,"
                          " doubled INTEGER NOT NULL DEFAULT 0)") &&
                      store->Exec(
                          "CREATE TABLE IF NOT EXISTS views ("
                          " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                          " user_id INTEGER NOT NULL REFERENCES users(id),"
                          " kind TEXT NOT NULL,"
                          " order_id INTEGER REFERENCES orders(id),"
                          " created INTEGER NOT NULL,"
                          " finished INTEGER NOT NULL DEFAULT 0)") &&
                      store->Exec(
                          "CREATE TABLE IF NOT EXISTS owned_goods ("
                          " user_id INTEGER NOT NULL REFERENCES users(id),"
                          " goods_id TEXT NOT NULL,"
                          " PRIMARY KEY (user_id, goods_id))") &&
                      // Added after the first release; the statements above
                      // leave the tables of that release as they are.
                      store->Exec(
                          "CREATE TABLE IF NOT EXISTS served_requests ("
                          " digest TEXT PRIMARY KEY,"
                          " user_id INTEGER NOT NULL REFERENCES users(id),"
                          " created INTEGER NOT NULL)") &&
                      store->Exec("CREATE INDEX IF NOT EXISTS orders_user ON orders(user_id, id)");
    if (!made) {
        if (error != nullptr) {
            *error = file.string() + ": cannot set up the tables";
        }
        return nullptr;
    }
    return store;
}

bool Store::Exec(const char* sql) {
    if (sqlite3_exec(_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        LogDbError(_db.get(), "exec");
        return false;
    }
    return true;
}

std::optional<UserRecord> Store::UserWhere(const char* column, const std::string& value,
                                           bool* failed) {
    const std::string sql =
        std::string("SELECT ") + kUserColumns + " FROM users WHERE " + column + " = ?1";
    Statement query(_db.get(), sql.c_str());
    query.Bind(1, value);
    const int rc = query.Step();
    if (rc == SQLITE_ROW) {
        return ReadUser(query);
    }
    *failed = rc != SQLITE_DONE;
    return std::nullopt;
}

std::optional<UserRecord> Store::UserById(int64_t id, bool* failed) {
    const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?1";
    Statement query(_db.get(), sql.c_str());
    query.Bind(1, id);
    const int rc = query.Step();
    if (rc == SQLITE_ROW) {
        return ReadUser(query);
    }
    *failed = rc != SQLITE_DONE;
    return std::nullopt;
}

StoreResult<UserRecord> Store::Register(const std::string& did, const std::string& openId,
                                        const std::string& token, int64_t now) {
    std::lock_guard lock(_lock);
    Transaction tx(_db.get());
    if (!tx.ok()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    bool failed = false;
    if (UserWhere("did", did, &failed)) {
        return Status<UserRecord>(StoreStatus::kConflict);
    }
    if (failed) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    Statement insert(_db.get(),
                     "INSERT INTO users (did, open_id, nickname, token_hash, created)"
                     " VALUES (?1, ?2, '', ?3, ?4)");
    insert.Bind(1, did).Bind(2, openId).Bind(3, crypto::Sha256Hex(token)).Bind(4, now);
    if (!insert.Run()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    const int64_t id = sqlite3_last_insert_rowid(_db.get());
    // The nickname is numbered after the user so that it is unique and
    // readable without revealing the device.
    Statement name(_db.get(), "UPDATE users SET nickname = ?1 WHERE id = ?2");
    name.Bind(1, "用户" + std::to_string(100000 + id)).Bind(2, id);
    if (!name.Run()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    auto user = UserById(id, &failed);
    if (!user || !tx.Commit()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    return Ok(std::move(*user));
}

StoreResult<UserRecord> Store::Login(const std::string& did, const std::string& token) {
    std::lock_guard lock(_lock);
    Transaction tx(_db.get());
    if (!tx.ok()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    bool failed = false;
    auto user = UserWhere("did", did, &failed);
    if (!user) {
        return Status<UserRecord>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    Statement update(_db.get(), "UPDATE users SET token_hash = ?1 WHERE id = ?2");
    update.Bind(1, crypto::Sha256Hex(token)).Bind(2, user->id);
    if (!update.Run() || !tx.Commit()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    return Ok(std::move(*user));
}

StoreResult<UserRecord> Store::UserByToken(const std::string& token) {
    if (token.empty()) {
        return Status<UserRecord>(StoreStatus::kNotFound);
    }
    std::lock_guard lock(_lock);
    bool failed = false;
    auto user = UserWhere("token_hash", crypto::Sha256Hex(token), &failed);
    if (!user) {
        return Status<UserRecord>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    return Ok(std::move(*user));
}

StoreStatus Store::CheckReplay(const std::string& digest) {
    Statement seen(_db.get(), "SELECT 1 FROM served_requests WHERE digest = ?1");
    seen.Bind(1, digest);
    const int rc = seen.Step();
    if (rc == SQLITE_ROW) {
        return StoreStatus::kReplayed;
    }
    return rc == SQLITE_DONE ? StoreStatus::kOk : StoreStatus::kFailed;
}

bool Store::RememberRequest(const std::string& digest, int64_t userId, int64_t now) {
    Statement insert(_db.get(),
                     "INSERT INTO served_requests (digest, user_id, created) VALUES (?1, ?2, ?3)");
    insert.Bind(1, digest).Bind(2, userId).Bind(3, now);
    return insert.Run();
}

StoreResult<UpgradeOutcome> Store::Upgrade(const UpgradeClaim& claim) {
    std::lock_guard lock(_lock);
    Transaction tx(_db.get());
    if (!tx.ok()) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    if (const StoreStatus replay = CheckReplay(claim.requestDigest); replay != StoreStatus::kOk) {
        return Status<UpgradeOutcome>(replay);
    }
    bool failed = false;
    auto user = UserById(claim.userId, &failed);
    if (!user) {
        return Status<UpgradeOutcome>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    if (user->coolUntil > claim.now) {
        return Status<UpgradeOutcome>(StoreStatus::kCooling);
    }
    // The app's experience goes back to 0 when its state is reset, so a
    // lower exp is no proof of a replay; it only has to wait.
    Statement last(_db.get(),
                   "SELECT exp, created FROM orders WHERE user_id = ?1 ORDER BY id DESC LIMIT 1");
    last.Bind(1, claim.userId);
    const int rc = last.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    if (rc == SQLITE_ROW && claim.exp <= last.Int(0) &&
        claim.now - last.Int(1) <= claim.repeatSeconds) {
        return Status<UpgradeOutcome>(StoreStatus::kNotDue);
    }
    Statement order(_db.get(),
                    "INSERT INTO orders (user_id, exp, coins, created) VALUES (?1, ?2, ?3, ?4)");
    order.Bind(1, claim.userId).Bind(2, claim.exp).Bind(3, claim.coins).Bind(4, claim.now);
    if (!order.Run()) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    const int64_t orderId = sqlite3_last_insert_rowid(_db.get());
    // The app collects its first fill without freezing; a cooling time of the
    // server's then would only refuse the app's next claim.
    const int64_t cool = user->upgrades == 0 ? 0 : claim.coolSeconds;
    Statement pay(_db.get(),
                  "UPDATE users SET coins = coins + ?1, upgrades = upgrades + 1,"
                  " cool_until = MAX(cool_until, ?2) WHERE id = ?3");
    pay.Bind(1, claim.coins).Bind(2, claim.now + cool).Bind(3, claim.userId);
    if (!pay.Run() || !RememberRequest(claim.requestDigest, claim.userId, claim.now)) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    user = UserById(claim.userId, &failed);
    if (!user || !tx.Commit()) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    return Ok(UpgradeOutcome{orderId, user->coins, user->upgrades, cool});
}

StoreResult<bool> Store::SetCoolingTime(int64_t userId, int64_t seconds, int64_t now) {
    std::lock_guard lock(_lock);
    Statement update(_db.get(), "UPDATE users SET cool_until = ?1 WHERE id = ?2");
    update.Bind(1, now + seconds).Bind(2, userId);
    if (!update.Run()) {
        return Status<bool>(StoreStatus::kFailed);
    }
    if (sqlite3_changes(_db.get()) == 0) {
        return Status<bool>(StoreStatus::kNotFound);
    }
    return Ok(true);
}

int64_t Store::ViewsLeft(const UserRecord& user, int64_t day, int64_t perDay) {
    const int64_t used = user.viewsDay == day ? user.viewsUsed : 0;
    return std::max<int64_t>(0, perDay - used);
}

StoreResult<int64_t> Store::StartView(int64_t userId, ViewKind kind, int64_t orderId, int64_t now,
                                      int64_t day, int64_t perDay) {
    std::lock_guard lock(_lock);
    Transaction tx(_db.get());
    if (!tx.ok()) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    bool failed = false;
    auto user = UserById(userId, &failed);
    if (!user) {
        return Status<int64_t>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    if (kind == ViewKind::kDouble) {
        Statement order(_db.get(), "SELECT doubled FROM orders WHERE id = ?1 AND user_id = ?2");
        order.Bind(1, orderId).Bind(2, userId);
        const int rc = order.Step();
        if (rc == SQLITE_DONE) {
            return Status<int64_t>(StoreStatus::kNotFound);
        }
        if (rc != SQLITE_ROW) {
            return Status<int64_t>(StoreStatus::kFailed);
        }
        if (order.Int(0) != 0) {
            return Status<int64_t>(StoreStatus::kConflict);
        }
    }
    if (ViewsLeft(*user, day, perDay) == 0) {
        return Status<int64_t>(StoreStatus::kExhausted);
    }
    Statement insert(
        _db.get(), "INSERT INTO views (user_id, kind, order_id, created) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, userId).Bind(2, std::string(KindName(kind))).Bind(4, now);
    if (kind == ViewKind::kDouble) {
        insert.Bind(3, orderId);
    }
    if (!insert.Run()) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    const int64_t viewId = sqlite3_last_insert_rowid(_db.get());
    if (!tx.Commit()) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    return Ok(viewId);
}

StoreResult<ViewOutcome> Store::FinishView(int64_t userId, ViewKind kind, int64_t viewId,
                                           int64_t now, int64_t day, int64_t perDay,
                                           const std::string& requestDigest) {
    std::lock_guard lock(_lock);
    Transaction tx(_db.get());
    if (!tx.ok()) {
        return Status<ViewOutcome>(StoreStatus::kFailed);
    }
    if (const StoreStatus replay = CheckReplay(requestDigest); replay != StoreStatus::kOk) {
        return Status<ViewOutcome>(replay);
    }
    bool failed = false;
    auto user = UserById(userId, &failed);
    if (!user) {
        return Status<ViewOutcome>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    Statement view(_db.get(),
                   "SELECT finished, IFNULL(order_id, 0) FROM views"
                   " WHERE id = ?1 AND user_id = ?2 AND kind = ?3");
    view.Bind(1, viewId).Bind(2, userId).Bind(3, std::string(KindName(kind)));
    const int rc = view.Step();
    if (rc == SQLITE_DONE) {
        return Status<ViewOutcome>(StoreStatus::kNotFound);
    }
    if (rc != SQLITE_ROW) {
        return Status<ViewOutcome>(StoreStatus::kFailed);
    }
    if (view.Int(0) != 0) {
        return Status<ViewOutcome>(StoreStatus::kConflict);
    }
    const int64_t orderId = view.Int(1);
    int64_t extra = 0;
    if (kind == ViewKind::kDouble) {
        Statement order(_db.get(), "SELECT doubled, coins FROM orders WHERE id = ?1");
        order.Bind(1, orderId);
        const int orc = order.Step();
        if (orc != SQLITE_ROW) {
            return Status<ViewOutcome>(orc == SQLITE_DONE ? StoreStatus::kNotFound
                                                          : StoreStatus::kFailed);
        }
        // Several views may have been started for one order; only the first
        // to finish pays.
        if (order.Int(0) != 0) {
            return Status<ViewOutcome>(StoreStatus::kConflict);
        }
        extra = order.Int(1);
    }
    const int64_t left = ViewsLeft(*user, day, perDay);
    if (left == 0) {
        return Status<ViewOutcome>(StoreStatus::kExhausted);
    }
    const int64_t used = (user->viewsDay == day ? user->viewsUsed : 0) + 1;
    Statement count(_db.get(),
                    "UPDATE users SET views_day = ?1, views_used = ?2, coins = coins + ?3"
                    " WHERE id = ?4");
    count.Bind(1, day).Bind(2, used).Bind(3, extra).Bind(4, userId);
    Statement finish(_db.get(), "UPDATE views SET finished = 1 WHERE id = ?1");
    finish.Bind(1, viewId);
    if (!count.Run() || !finish.Run() || !RememberRequest(requestDigest, userId, now)) {
        return Status<ViewOutcome>(StoreStatus::kFailed);
    }
    if (kind == ViewKind::kDouble) {
        Statement doubled(_db.get(), "UPDATE orders SET doubled = 1 WHERE id = ?1");
        doubled.Bind(1, orderId);
        if (!doubled.Run()) {
            return Status<ViewOutcome>(StoreStatus::kFailed);
        }
    } else {
        Statement cool(_db.get(),
                       "UPDATE users SET cool_until = MIN(cool_until, ?1) WHERE id = ?2");
        cool.Bind(1, now).Bind(2, userId);
        if (!cool.Run()) {
            return Status<ViewOutcome>(StoreStatus::kFailed);
        }
    }
    if (!tx.Commit()) {
        return Status<ViewOutcome>(StoreStatus::kFailed);
    }
    return Ok(ViewOutcome{left - 1, extra});
}

StoreResult<std::vector<std::string>> Store::OwnedGoods(int64_t userId) {
    std::lock_guard lock(_lock);
    Statement query(_db.get(),
                    "SELECT goods_id FROM owned_goods WHERE user_id = ?1 ORDER BY rowid");
    query.Bind(1, userId);
    std::vector<std::string> goods;
    for (;;) {
        const int rc = query.Step();
        if (rc == SQLITE_DONE) {
            return Ok(std::move(goods));
        }
        if (rc != SQLITE_ROW) {
            return Status<std::vector<std::string>>(StoreStatus::kFailed);
        }
        goods.push_back(query.Text(0));
    }
}

StoreResult<bool> Store::AddOwnedGoods(int64_t userId, const std::string& goodsId) {
    std::lock_guard lock(_lock);
    Statement insert(_db.get(),
                     "INSERT OR IGNORE INTO owned_goods (user_id, goods_id) VALUES (?1, ?2)");
    insert.Bind(1, userId).Bind(2, goodsId);
    if (!insert.Run()) {
        return Status<bool>(StoreStatus::kFailed);
    }
    return Ok(sqlite3_changes(_db.get()) > 0);
}

}  // namespace services
