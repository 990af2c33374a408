/*
 * Keeps users, coins, upgrade orders, reward views, owned goods and payments in one SQLite file.
 * Open makes the folder, switches the file to WAL, creates the tables and leaves the first
 * connection in _idle. After that, a call that reads or changes rows takes a Lease on a
 * connection; the changing ones then take _writeLock, and those whose steps must hold together
 * also begin a Transaction and end with Commit. Outcomes come back as a StoreResult, whose status
 * tells refusals such as kConflict or kNotEnough from kFailed, the answer to a database error.
 */
#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <string_view>

#include "crypto.h"
#include "store_sql.h"

namespace services {

// SQLite keeps only the latest error of a connection, so this has to run before the next call on
// `db` replaces the message.
void LogDbError(sqlite3* db, const char* what) {
    std::cerr << "oru-services: database: " << what << ": " << sqlite3_errmsg(db) << "\n";
}

bool Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        LogDbError(db, "exec");
        return false;
    }
    return true;
}

namespace {

// One column list for the three lookups. ReadUser takes the columns by position, so a column
// added, dropped or moved here needs the same change there.
#define ORU_USER_COLUMNS                                                                  \
    "SELECT id, did, open_id, nickname, created, coins, upgrades, cool_until, views_day," \
    " views_used FROM users WHERE "
constexpr std::string_view kUserByDid = ORU_USER_COLUMNS "did = ?1";
constexpr std::string_view kUserByToken = ORU_USER_COLUMNS "token_hash = ?1";
constexpr std::string_view kUserById = ORU_USER_COLUMNS "id = ?1";
#undef ORU_USER_COLUMNS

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

// A result without an outcome: the value is just a default T, so callers have to look at the
// status before they use it.
template <typename T>
StoreResult<T> Status(StoreStatus status) {
    return StoreResult<T>{status, T{}};
}

template <typename T>
StoreResult<T> Ok(T value) {
    return StoreResult<T>{StoreStatus::kOk, std::move(value)};
}

// The text kept in views.kind. FinishView searches by it, so a changed name would hide the views
// already started in existing files.
const char* KindName(ViewKind kind) {
    return kind == ViewKind::kDouble ? "double" : "cool";
}

// Runs one of the user lookups with its single key. An empty return has two meanings, told apart
// by `failed`: false when no such user exists, true when the query broke. When a row is found
// `failed` is not touched, so callers set it to false beforehand.
template <typename Key>
std::optional<UserRecord> UserWhere(StoreConnection& c, std::string_view sql, const Key& key,
                                    bool* failed) {
    Statement query(c, sql);
    query.Bind(1, key);
    const int rc = query.Step();
    if (rc == SQLITE_ROW) {
        return ReadUser(query);
    }
    *failed = rc != SQLITE_DONE;
    return std::nullopt;
}

std::optional<UserRecord> UserById(StoreConnection& c, int64_t id, bool* failed) {
    return UserWhere(c, kUserById, id, failed);
}

// Inside a transaction: whether `digest` was served (kReplayed), kOk, or kFailed.
StoreStatus CheckReplay(StoreConnection& c, const std::string& digest) {
    Statement seen(c, "SELECT 1 FROM served_requests WHERE digest = ?1");
    seen.Bind(1, digest);
    const int rc = seen.Step();
    if (rc == SQLITE_ROW) {
        return StoreStatus::kReplayed;
    }
    // Finding no row is the good case, as the request is new. Any other code is an error and must
    // not pass for that.
    return rc == SQLITE_DONE ? StoreStatus::kOk : StoreStatus::kFailed;
}

// Belongs in the same transaction as the effect of the request: if that is not committed, the
// digest is not stored either and the request can be sent again. As the digest is the primary key,
// storing it twice fails.
bool RememberRequest(StoreConnection& c, const std::string& digest, int64_t userId, int64_t now) {
    Statement insert(c,
                     "INSERT INTO served_requests (digest, user_id, created) VALUES (?1, ?2, ?3)");
    insert.Bind(1, digest).Bind(2, userId).Bind(3, now);
    return insert.Run();
}

}  // namespace

Store::Store(std::filesystem::path file) : _file(std::move(file)) {}

Store::~Store() = default;

// Opens one more connection to the file and prepares it. Each connection has to come through here,
// since the settings below do not carry over from another one.
std::unique_ptr<StoreConnection> Store::Connect(std::string* error) const {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(_file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes the handle before the result is checked, because SQLite usually returns one even when
    // opening fails, and it must be closed as well. It is null only when there was no memory for
    // it, which is why the message below has a second source.
    std::unique_ptr<sqlite3, StoreConnection::CloseDb> db(raw);
    if (rc != SQLITE_OK) {
        if (error != nullptr) {
            *error = "cannot open " + _file.string() + ": " +
                     (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
        }
        return nullptr;
    }
    // Waits up to 5000 ms for a lock held by another connection before giving up with a busy
    // error.
    sqlite3_busy_timeout(db.get(), 5000);
    // Both are settings of the connection, not of the file.
    if (!Exec(db.get(), "PRAGMA synchronous=FULL") || !Exec(db.get(), "PRAGMA foreign_keys=ON")) {
        if (error != nullptr) {
            *error = _file.string() + ": cannot set up a connection";
        }
        return nullptr;
    }
    return std::make_unique<StoreConnection>(std::move(db));
}

std::unique_ptr<Store> Store::Open(const std::filesystem::path& file, std::string* error) {
    std::error_code ec;
    // The error code is not looked at: if the folder cannot be made, opening the file in it fails
    // and Connect gives the reason.
    std::filesystem::create_directories(file.parent_path(), ec);
    std::unique_ptr<Store> store(new Store(file));
    auto connection = store->Connect(error);
    if (!connection) {
        return nullptr;
    }
    sqlite3* db = connection->db();
    {
        // journal_mode answers with the mode it ended up in; anything but WAL
        // (a read-only folder, say) is a failure of the data dir. The mode
        // is kept in the file, so later connections find it set.
        Statement wal(*connection, "PRAGMA journal_mode=WAL");
        if (wal.Step() != SQLITE_ROW || wal.Text(0) != "wal") {
            if (error != nullptr) {
                *error = file.string() + ": cannot switch to WAL";
            }
            return nullptr;
        }
    }
    // Runs on each open, so each statement has to accept a file that already has its table or
    // index. The chain stops at the first failure, and an index comes after the table it covers.
    // IF NOT EXISTS does not compare columns: a column added to a statement here would not reach
    // existing files.
    const bool made = Exec(db,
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
                      Exec(db, "CREATE INDEX IF NOT EXISTS users_token ON users(token_hash)") &&
                      Exec(db,
                           "CREATE TABLE IF NOT EXISTS orders ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " user_id INTEGER NOT NULL REFERENCES users(id),"
                           " exp INTEGER NOT NULL,"
                           " coins INTEGER NOT NULL,"
                           " created INTEGER NOT NULL,"
                           " doubled INTEGER NOT NULL DEFAULT 0)") &&
                      Exec(db,
                           // "finished": unix seconds of the finish (1 in files
                           // of releases that did not keep it), 0 until then.
                           "CREATE TABLE IF NOT EXISTS views ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " user_id INTEGER NOT NULL REFERENCES users(id),"
                           " kind TEXT NOT NULL,"
                           " order_id INTEGER REFERENCES orders(id),"
                           " created INTEGER NOT NULL,"
                           " finished INTEGER NOT NULL DEFAULT 0)") &&
                      Exec(db,
                           "CREATE TABLE IF NOT EXISTS owned_goods ("
                           " user_id INTEGER NOT NULL REFERENCES users(id),"
                           " goods_id TEXT NOT NULL,"
                           " PRIMARY KEY (user_id, goods_id))") &&
                      // Added after the first release; the statements above
                      // leave the tables of that release as they are.
                      Exec(db,
                           "CREATE TABLE IF NOT EXISTS served_requests ("
                           " digest TEXT PRIMARY KEY,"
                           " user_id INTEGER NOT NULL REFERENCES users(id),"
                           " created INTEGER NOT NULL)") &&
                      Exec(db, "CREATE INDEX IF NOT EXISTS orders_user ON orders(user_id, id)") &&
                      // "paid" and "credited" are unix seconds, 0 until then.
                      Exec(db,
                           "CREATE TABLE IF NOT EXISTS pay_orders ("
                           " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                           " transaction_id TEXT NOT NULL UNIQUE,"
                           " user_id INTEGER NOT NULL REFERENCES users(id),"
                           " package_id INTEGER NOT NULL,"
                           " coins INTEGER NOT NULL,"
                           " price INTEGER NOT NULL,"
                           " prepay_id TEXT NOT NULL UNIQUE,"
                           " sign TEXT NOT NULL,"
                           " created INTEGER NOT NULL,"
                           " paid INTEGER NOT NULL DEFAULT 0,"
                           " credited INTEGER NOT NULL DEFAULT 0)") &&
                      CreateAnalyticsTables(db);
    if (!made) {
        if (error != nullptr) {
            *error = file.string() + ": cannot set up the tables";
        }
        return nullptr;
    }
    // The connection that set up the file is kept for use, not closed; the store is handed out
    // only after all of the setup has worked.
    store->_idle.push_back(std::move(connection));
    return store;
}

// Creates the user of a device that has none yet. Only the SHA-256 of the token is stored, so the
// token cannot be read back from the database; UserByToken hashes its argument to find the row.
StoreResult<UserRecord> Store::Register(const std::string& did, const std::string& openId,
                                        const std::string& token, int64_t now) {
    Lease c(*this);
    if (!c) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    bool failed = false;
    // The UNIQUE column would stop a second row as well, but as a plain failure. Looking first
    // lets the caller see kConflict for a known device; a duplicate open_id still ends as kFailed.
    if (UserWhere(*c, kUserByDid, did, &failed)) {
        return Status<UserRecord>(StoreStatus::kConflict);
    }
    if (failed) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    // The nickname needs the id, which exists only after the insert, and the column is NOT NULL,
    // so it starts as an empty string and is set below.
    Statement insert(*c,
                     "INSERT INTO users (did, open_id, nickname, token_hash, created)"
                     " VALUES (?1, ?2, '', ?3, ?4)");
    insert.Bind(1, did).Bind(2, openId).Bind(3, crypto::Sha256Hex(token)).Bind(4, now);
    if (!insert.Run()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    // The last id is kept per connection, so inserts made through other connections cannot change
    // it. It must be read before this connection inserts again.
    const int64_t id = sqlite3_last_insert_rowid(c.db());
    // The nickname is numbered after the user so that it is unique and
    // readable without revealing the device.
    Statement name(*c, "UPDATE users SET nickname = ?1 WHERE id = ?2");
    // The user with id 1 gets the number 100001.
    name.Bind(1, "用户" + std::to_string(100000 + id)).Bind(2, id);
    if (!name.Run()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    // Read back so that the record holds the nickname and the column defaults, such as 0 coins.
    auto user = UserById(*c, id, &failed);
    if (!user || !tx.Commit()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    return Ok(std::move(*user));
}

// Gives a known device a new token. There is one hash per user, so the token used before stops
// working once this commits.
StoreResult<UserRecord> Store::Login(const std::string& did, const std::string& token) {
    Lease c(*this);
    if (!c) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    bool failed = false;
    auto user = UserWhere(*c, kUserByDid, did, &failed);
    if (!user) {
        return Status<UserRecord>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    Statement update(*c, "UPDATE users SET token_hash = ?1 WHERE id = ?2");
    update.Bind(1, crypto::Sha256Hex(token)).Bind(2, user->id);
    if (!update.Run() || !tx.Commit()) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    // The record was read before the update and is still right, since the token hash is not among
    // its fields.
    return Ok(std::move(*user));
}

// Takes no write lock, as it only reads. An unknown token is kNotFound and a database error
// kFailed; callers such as Dispatch answer the two differently.
StoreResult<UserRecord> Store::UserByToken(const std::string& token) {
    if (token.empty()) {
        return Status<UserRecord>(StoreStatus::kNotFound);
    }
    Lease c(*this);
    if (!c) {
        return Status<UserRecord>(StoreStatus::kFailed);
    }
    bool failed = false;
    auto user = UserWhere(*c, kUserByToken, crypto::Sha256Hex(token), &failed);
    if (!user) {
        return Status<UserRecord>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    return Ok(std::move(*user));
}

// Pays for one upgrade: checks the claim, adds an order, raises coins and upgrades, and sets the
// next cooling time. All of it is one transaction, so a failure on the way commits neither the
// order nor the coins.
StoreResult<UpgradeOutcome> Store::Upgrade(const UpgradeClaim& claim) {
    Lease c(*this);
    if (!c) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    // Comes before the other checks, so a repeated request is told kReplayed even if it would now
    // also be cooling. Refused claims are not remembered, so the same digest can come again after
    // a kCooling or kNotDue.
    if (const StoreStatus replay = CheckReplay(*c, claim.requestDigest);
        replay != StoreStatus::kOk) {
        return Status<UpgradeOutcome>(replay);
    }
    bool failed = false;
    auto user = UserById(*c, claim.userId, &failed);
    if (!user) {
        return Status<UpgradeOutcome>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    // The end itself is free: with coolUntil 1000, a claim at 999 is refused and one at 1000 goes
    // on.
    if (user->coolUntil > claim.now) {
        return Status<UpgradeOutcome>(StoreStatus::kCooling);
    }
    // The app's experience goes back to 0 when its state is reset, so a
    // lower exp is no proof of a replay; it only has to wait.
    Statement last(*c,
                   "SELECT exp, created FROM orders WHERE user_id = ?1 ORDER BY id DESC LIMIT 1");
    last.Bind(1, claim.userId);
    const int rc = last.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    // Refused only if the exp has not grown and the last order is recent. With repeatSeconds 60
    // and a last order of exp 500 at 1000, exp 500 at 1060 is refused, while exp 500 at 1061 or
    // exp 501 at 1001 passes. A user without orders skips the test.
    if (rc == SQLITE_ROW && claim.exp <= last.Int(0) &&
        claim.now - last.Int(1) <= claim.repeatSeconds) {
        return Status<UpgradeOutcome>(StoreStatus::kNotDue);
    }
    Statement order(*c,
                    "INSERT INTO orders (user_id, exp, coins, created) VALUES (?1, ?2, ?3, ?4)");
    order.Bind(1, claim.userId).Bind(2, claim.exp).Bind(3, claim.coins).Bind(4, claim.now);
    if (!order.Run()) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    const int64_t orderId = sqlite3_last_insert_rowid(c.db());
    // The app collects its first fill without freezing; a cooling time of the
    // server's then would only refuse the app's next claim.
    const int64_t cool = user->upgrades == 0 ? 0 : claim.coolSeconds;
    // MAX keeps a later end that is already set. The sums are made in SQL on the current row, and
    // the first upgrade, with cool at 0, sets the end no later than now unless it was later
    // before.
    Statement pay(*c,
                  "UPDATE users SET coins = coins + ?1, upgrades = upgrades + 1,"
                  " cool_until = MAX(cool_until, ?2) WHERE id = ?3");
    pay.Bind(1, claim.coins).Bind(2, claim.now + cool).Bind(3, claim.userId);
    if (!pay.Run() || !RememberRequest(*c, claim.requestDigest, claim.userId, claim.now)) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    // Read again for the totals after the payment; the record from above still has the old coins
    // and upgrades.
    user = UserById(*c, claim.userId, &failed);
    if (!user || !tx.Commit()) {
        return Status<UpgradeOutcome>(StoreStatus::kFailed);
    }
    return Ok(UpgradeOutcome{orderId, user->coins, user->upgrades, cool});
}

// Overwrites the end of the cooling, so it can shorten as well as lengthen it; 0 seconds ends it
// at `now`. One statement is atomic by itself and needs no Transaction.
StoreResult<bool> Store::SetCoolingTime(int64_t userId, int64_t seconds, int64_t now) {
    Lease c(*this);
    if (!c) {
        return Status<bool>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Statement update(*c, "UPDATE users SET cool_until = ?1 WHERE id = ?2");
    update.Bind(1, now + seconds).Bind(2, userId);
    if (!update.Run()) {
        return Status<bool>(StoreStatus::kFailed);
    }
    // SQLite counts the rows matched, even if the value stays the same, so 0 means that there is
    // no such user.
    if (sqlite3_changes(c.db()) == 0) {
        return Status<bool>(StoreStatus::kNotFound);
    }
    return Ok(true);
}

// Nothing resets the counter at midnight: a count from another day is simply taken as 0. With
// perDay 5 and 3 views used, 2 are left on the same day and 5 on a different one. If the limit has
// been lowered below the count, the result is 0, not negative.
int64_t Store::ViewsLeft(const UserRecord& user, int64_t day, int64_t perDay) {
    const int64_t used = user.viewsDay == day ? user.viewsUsed : 0;
    return std::max<int64_t>(0, perDay - used);
}

// Records that a view has begun and returns its id for FinishView. Nothing is counted or paid yet,
// so a view that is never finished costs the user nothing.
StoreResult<int64_t> Store::StartView(int64_t userId, ViewKind kind, int64_t orderId, int64_t now,
                                      int64_t day, int64_t perDay) {
    Lease c(*this);
    if (!c) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    bool failed = false;
    auto user = UserById(*c, userId, &failed);
    if (!user) {
        return Status<int64_t>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    // A doubling view needs an order of this same user that is not doubled yet. Someone else's
    // order looks like a missing one, kNotFound.
    if (kind == ViewKind::kDouble) {
        Statement order(*c, "SELECT doubled FROM orders WHERE id = ?1 AND user_id = ?2");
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
    // Tests the limit without reserving a place. With one view left, two can be started; the first
    // to finish uses it up and the second gets kExhausted from FinishView.
    if (ViewsLeft(*user, day, perDay) == 0) {
        return Status<int64_t>(StoreStatus::kExhausted);
    }
    Statement insert(
        *c, "INSERT INTO views (user_id, kind, order_id, created) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, userId).Bind(2, std::string(KindName(kind))).Bind(4, now);
    // For the other kind the parameter stays unbound, which SQLite stores as NULL; the foreign key
    // accepts NULL but would reject an order id of 0.
    if (kind == ViewKind::kDouble) {
        insert.Bind(3, orderId);
    }
    if (!insert.Run()) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    const int64_t viewId = sqlite3_last_insert_rowid(c.db());
    if (!tx.Commit()) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    return Ok(viewId);
}

// Completes a started view: counts it for the day and then either pays the coins of its order once
// more or ends the cooling. The checks, the payment and the marks are one transaction, so a view
// cannot be counted without its reward or rewarded without being counted.
StoreResult<ViewOutcome> Store::FinishView(int64_t userId, ViewKind kind, int64_t viewId,
                                           int64_t now, int64_t day, int64_t perDay,
                                           const std::string& requestDigest) {
    Lease c(*this);
    if (!c) {
        return Status<ViewOutcome>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Status<ViewOutcome>(StoreStatus::kFailed);
    }
    if (const StoreStatus replay = CheckReplay(*c, requestDigest); replay != StoreStatus::kOk) {
        return Status<ViewOutcome>(replay);
    }
    bool failed = false;
    auto user = UserById(*c, userId, &failed);
    if (!user) {
        return Status<ViewOutcome>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    // The view must have this user and this kind, so one started to end a cooling cannot be
    // finished as a doubling.
    Statement view(*c,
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
    // Already finished. This holds even when the request has a new digest, which the replay check
    // would let through.
    if (view.Int(0) != 0) {
        return Status<ViewOutcome>(StoreStatus::kConflict);
    }
    const int64_t orderId = view.Int(1);
    int64_t extra = 0;
    // No user is checked here: the view belongs to the user, and StartView took only an order of
    // that user.
    if (kind == ViewKind::kDouble) {
        Statement order(*c, "SELECT doubled, coins FROM orders WHERE id = ?1");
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
    // Tested again because other views may have finished since this one started. The day is that
    // of the finish, not of the start.
    const int64_t left = ViewsLeft(*user, day, perDay);
    if (left == 0) {
        return Status<ViewOutcome>(StoreStatus::kExhausted);
    }
    // Starts over at 1 when the stored count is from another day. With 4 used today it becomes 5,
    // and with 4 used on an earlier day it becomes 1.
    const int64_t used = (user->viewsDay == day ? user->viewsUsed : 0) + 1;
    Statement count(*c,
                    "UPDATE users SET views_day = ?1, views_used = ?2, coins = coins + ?3"
                    " WHERE id = ?4");
    // One statement serves both kinds; `extra` is 0 for a view that only ends a cooling.
    count.Bind(1, day).Bind(2, used).Bind(3, extra).Bind(4, userId);
    // The time of the finish, so the report page can date the coins it paid;
    // a clock at 0 must not leave the view looking unfinished.
    Statement finish(*c, "UPDATE views SET finished = ?1 WHERE id = ?2");
    finish.Bind(1, std::max<int64_t>(now, 1)).Bind(2, viewId);
    if (!count.Run() || !finish.Run() || !RememberRequest(*c, requestDigest, userId, now)) {
        return Status<ViewOutcome>(StoreStatus::kFailed);
    }
    // Closes the order to further doublings in the same transaction that paid the coins.
    if (kind == ViewKind::kDouble) {
        Statement doubled(*c, "UPDATE orders SET doubled = 1 WHERE id = ?1");
        doubled.Bind(1, orderId);
        if (!doubled.Run()) {
            return Status<ViewOutcome>(StoreStatus::kFailed);
        }
    } else {
        // MIN can only bring the end forward. At 1200 an end of 1600 becomes 1200, so the next
        // upgrade is free to go on, while an end of 900 stays.
        Statement cool(*c, "UPDATE users SET cool_until = MIN(cool_until, ?1) WHERE id = ?2");
        cool.Bind(1, now).Bind(2, userId);
        if (!cool.Run()) {
            return Status<ViewOutcome>(StoreStatus::kFailed);
        }
    }
    if (!tx.Commit()) {
        return Status<ViewOutcome>(StoreStatus::kFailed);
    }
    // `left` was taken before this view was counted, hence the 1 less; the test above makes sure
    // it is at least 1.
    return Ok(ViewOutcome{left - 1, extra});
}

// The goods in the order they were added, as rowid grows with each insert. A user who has none, or
// does not exist, gets an empty list with kOk.
StoreResult<std::vector<std::string>> Store::OwnedGoods(int64_t userId) {
    Lease c(*this);
    if (!c) {
        return Status<std::vector<std::string>>(StoreStatus::kFailed);
    }
    Statement query(*c, "SELECT goods_id FROM owned_goods WHERE user_id = ?1 ORDER BY rowid");
    query.Bind(1, userId);
    std::vector<std::string> goods;
    for (;;) {
        const int rc = query.Step();
        if (rc == SQLITE_DONE) {
            return Ok(std::move(goods));
        }
        // An error halfway gives up the rows already read, so a short list is not taken for the
        // full one.
        if (rc != SQLITE_ROW) {
            return Status<std::vector<std::string>>(StoreStatus::kFailed);
        }
        goods.push_back(query.Text(0));
    }
}

// Gives goods without charging coins. The value is true if they are new to the user and false if
// they were owned already; both are kOk, so a repeated call does no harm.
StoreResult<bool> Store::AddOwnedGoods(int64_t userId, const std::string& goodsId) {
    Lease c(*this);
    if (!c) {
        return Status<bool>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Statement insert(*c, "INSERT OR IGNORE INTO owned_goods (user_id, goods_id) VALUES (?1, ?2)");
    insert.Bind(1, userId).Bind(2, goodsId);
    // OR IGNORE passes over a duplicate key but not a broken foreign key, so an unknown user ends
    // here as kFailed.
    if (!insert.Run()) {
        return Status<bool>(StoreStatus::kFailed);
    }
    return Ok(sqlite3_changes(c.db()) > 0);
}

// Buys all the goods or none of them. The first loop prices the list, the coins are compared with
// the total, and only then are rows written. With 100 coins, A at 60 already owned and B at 50,
// the total is 50 and 50 coins remain.
StoreResult<PurchaseOutcome> Store::Buy(int64_t userId, const std::vector<PricedGoods>& goods) {
    Lease c(*this);
    if (!c) {
        return Status<PurchaseOutcome>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Status<PurchaseOutcome>(StoreStatus::kFailed);
    }
    bool failed = false;
    auto user = UserById(*c, userId, &failed);
    if (!user) {
        return Status<PurchaseOutcome>(failed ? StoreStatus::kFailed : StoreStatus::kNotFound);
    }
    PurchaseOutcome outcome;
    int64_t total = 0;
    for (const PricedGoods& item : goods) {
        // A second entry with the same id is dropped, so it is charged once and has one line.
        // Otherwise the second insert below would break the primary key and fail the whole
        // purchase.
        const bool listed = std::any_of(outcome.lines.begin(), outcome.lines.end(),
                                        [&item](const PurchaseLine& l) { return l.id == item.id; });
        if (listed) {
            continue;
        }
        Statement owned(*c, "SELECT 1 FROM owned_goods WHERE user_id = ?1 AND goods_id = ?2");
        owned.Bind(1, userId).Bind(2, item.id);
        const int rc = owned.Step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            return Status<PurchaseOutcome>(StoreStatus::kFailed);
        }
        const bool before = rc == SQLITE_ROW;
        // Goods owned before stay in the outcome at price 0 and marked as owned, so the caller can
        // still see them.
        outcome.lines.push_back({item.id, before ? 0 : item.price, before});
        total += before ? 0 : item.price;
    }
    // Having exactly the total is enough. A list that is empty or fully owned costs 0 and passes.
    if (total > user->coins) {
        return Status<PurchaseOutcome>(StoreStatus::kNotEnough);
    }
    for (const PurchaseLine& line : outcome.lines) {
        if (line.ownedBefore) {
            continue;
        }
        // A plain INSERT is right here: owned and repeated goods are sorted out above, so a
        // duplicate key would be a real error.
        Statement own(*c, "INSERT INTO owned_goods (user_id, goods_id) VALUES (?1, ?2)");
        own.Bind(1, userId).Bind(2, line.id);
        if (!own.Run()) {
            return Status<PurchaseOutcome>(StoreStatus::kFailed);
        }
    }
    Statement pay(*c, "UPDATE users SET coins = coins - ?1 WHERE id = ?2");
    pay.Bind(1, total).Bind(2, userId);
    if (!pay.Run() || !tx.Commit()) {
        return Status<PurchaseOutcome>(StoreStatus::kFailed);
    }
    // Computed, not read back. The balance was read inside this transaction and under the write
    // lock, so it still matches the row.
    outcome.coins = user->coins - total;
    return Ok(std::move(outcome));
}

// Adds coins outside the upgrade and payment paths and returns the new balance.
StoreResult<int64_t> Store::GrantCoins(int64_t userId, int64_t coins) {
    Lease c(*this);
    if (!c) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    // A negative amount takes coins away but stops at 0: 30 coins and a grant of -50 leave 0, not
    // -20.
    Statement grant(*c, "UPDATE users SET coins = MAX(0, coins + ?1) WHERE id = ?2");
    grant.Bind(1, coins).Bind(2, userId);
    if (!grant.Run()) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    if (sqlite3_changes(c.db()) == 0) {
        return Status<int64_t>(StoreStatus::kNotFound);
    }
    bool failed = false;
    auto user = UserById(*c, userId, &failed);
    // The balance is read before the commit, so it is the one this grant produced and not that of
    // a later change.
    if (!user || !tx.Commit()) {
        return Status<int64_t>(StoreStatus::kFailed);
    }
    return Ok(user->coins);
}

// Stores a new order as neither paid nor credited, both columns starting at 0. ConfirmPayment sets
// the first and CreditPayOrder the second, in that order. A transaction or prepay id that is
// already in use breaks a UNIQUE column and gives kFailed.
StoreResult<bool> Store::AddPayOrder(const PayOrder& order) {
    Lease c(*this);
    if (!c) {
        return Status<bool>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Statement insert(*c,
                     "INSERT INTO pay_orders (transaction_id, user_id, package_id, coins, price,"
                     " prepay_id, sign, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    insert.Bind(1, order.transactionId)
        .Bind(2, order.userId)
        .Bind(3, order.packageId)
        .Bind(4, order.coins)
        .Bind(5, order.price)
        .Bind(6, order.prepayId)
        .Bind(7, order.sign)
        .Bind(8, order.created);
    if (!insert.Run()) {
        return Status<bool>(StoreStatus::kFailed);
    }
    return Ok(true);
}

// Marks an order as paid, found by its prepay id and proved by its sign. No coins move here; that
// is left to CreditPayOrder. Confirming again succeeds with paidBefore set and keeps the time of
// the first payment.
StoreResult<PaidOrder> Store::ConfirmPayment(const std::string& prepayId, const std::string& sign,
                                             int64_t now) {
    Lease c(*this);
    if (!c) {
        return Status<PaidOrder>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Status<PaidOrder>(StoreStatus::kFailed);
    }
    Statement order(*c,
                    "SELECT id, transaction_id, package_id, price, sign, paid FROM pay_orders"
                    " WHERE prepay_id = ?1");
    order.Bind(1, prepayId);
    const int rc = order.Step();
    if (rc == SQLITE_DONE) {
        return Status<PaidOrder>(StoreStatus::kNotFound);
    }
    if (rc != SQLITE_ROW) {
        return Status<PaidOrder>(StoreStatus::kFailed);
    }
    // A wrong sign gets the same status as an unknown prepay id, so the answer does not reveal
    // that the order exists. The comparison takes no shortcut at the first differing byte.
    if (!crypto::ConstantTimeEquals(order.Text(4), sign)) {
        return Status<PaidOrder>(StoreStatus::kNotFound);
    }
    // Filled in before the update, so paidBefore tells the state the order had when this call
    // began.
    PaidOrder paid{order.Text(1), order.Int(2), order.Int(3), order.Int(5) != 0};
    if (!paid.paidBefore) {
        Statement mark(*c, "UPDATE pay_orders SET paid = ?1 WHERE id = ?2");
        // A clock at 0 must not leave a paid order looking unpaid.
        mark.Bind(1, std::max<int64_t>(now, 1)).Bind(2, order.Int(0));
        if (!mark.Run()) {
            return Status<PaidOrder>(StoreStatus::kFailed);
        }
    }
    if (!tx.Commit()) {
        return Status<PaidOrder>(StoreStatus::kFailed);
    }
    return Ok(std::move(paid));
}

// Pays out the coins of a paid order, once. The amount comes from the stored order and not from
// the caller.
StoreResult<CreditOutcome> Store::CreditPayOrder(int64_t userId, const std::string& transactionId,
                                                 int64_t now) {
    Lease c(*this);
    if (!c) {
        return Status<CreditOutcome>(StoreStatus::kFailed);
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Status<CreditOutcome>(StoreStatus::kFailed);
    }
    // The user is part of the search, so a transaction id of another user is kNotFound.
    Statement order(*c,
                    "SELECT id, coins, paid, credited FROM pay_orders"
                    " WHERE transaction_id = ?1 AND user_id = ?2");
    order.Bind(1, transactionId).Bind(2, userId);
    const int rc = order.Step();
    if (rc == SQLITE_DONE) {
        return Status<CreditOutcome>(StoreStatus::kNotFound);
    }
    if (rc != SQLITE_ROW) {
        return Status<CreditOutcome>(StoreStatus::kFailed);
    }
    // The paid test comes first: an order still waiting for its payment is kUnpaid, and one that
    // has been credited is kConflict and leaves the balance alone.
    if (order.Int(2) == 0) {
        return Status<CreditOutcome>(StoreStatus::kUnpaid);
    }
    if (order.Int(3) != 0) {
        return Status<CreditOutcome>(StoreStatus::kConflict);
    }
    const int64_t orderId = order.Int(0);
    const int64_t coins = order.Int(1);
    Statement credit(*c, "UPDATE users SET coins = coins + ?1 WHERE id = ?2");
    credit.Bind(1, coins).Bind(2, userId);
    Statement mark(*c, "UPDATE pay_orders SET credited = ?1 WHERE id = ?2");
    // The 1 stands in for a time of 0, which would read as not credited and let the coins be paid
    // again.
    mark.Bind(1, std::max<int64_t>(now, 1)).Bind(2, orderId);
    // Both changes have to be committed together. Coins without the mark could be collected twice,
    // and the mark without the coins would lose them.
    if (!credit.Run() || !mark.Run()) {
        return Status<CreditOutcome>(StoreStatus::kFailed);
    }
    bool failed = false;
    auto user = UserById(*c, userId, &failed);
    if (!user || !tx.Commit()) {
        return Status<CreditOutcome>(StoreStatus::kFailed);
    }
    // Returns the coins added and the balance after them; an order of 100 for a user with 20 gives
    // 100 and 120.
    return Ok(CreditOutcome{coins, user->coins});
}

}  // namespace services
