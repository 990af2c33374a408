// The Store's tables of what the app reports: the rows of its analytics
// queue and the ad reports, and the figures the report page reads from them.
#include <algorithm>
#include <charconv>
#include <set>

#include "store.h"
#include "store_sql.h"

namespace services {

// Can run again on a file that has the tables, and stops at the first statement that fails. IF NOT
// EXISTS leaves an existing table as it is, so a column added here does not reach a file made
// earlier. Columns without NOT NULL, such as ad_click and sug, keep a missing value apart from 0.
bool CreateAnalyticsTables(sqlite3* db) {
    // One row per device and queue id: a batch sent again after a lost
    // answer finds its rows there and stores nothing twice.
    return Exec(db,
                "CREATE TABLE IF NOT EXISTS analytics_devices ("
                " device_id TEXT PRIMARY KEY,"
                " app_version TEXT NOT NULL,"
                " first_seen INTEGER NOT NULL,"
                " last_seen INTEGER NOT NULL)") &&
           Exec(db,
                "CREATE TABLE IF NOT EXISTS analytics_rows ("
                " device_id TEXT NOT NULL REFERENCES analytics_devices(device_id),"
                " id INTEGER NOT NULL,"
                " tbl TEXT NOT NULL,"
                " data TEXT NOT NULL,"
                " force INTEGER NOT NULL,"
                " time INTEGER NOT NULL,"
                " app_version TEXT NOT NULL,"
                " received INTEGER NOT NULL,"
                " PRIMARY KEY (device_id, id))") &&
           Exec(db, "CREATE INDEX IF NOT EXISTS analytics_rows_table ON analytics_rows(tbl)") &&
           // A queue reports what it dropped with every batch until one is
           // acknowledged, so a count is filed under the first id of its
           // batch and a batch sent again only raises it.
           Exec(db,
                "CREATE TABLE IF NOT EXISTS analytics_drops ("
                " device_id TEXT NOT NULL REFERENCES analytics_devices(device_id),"
                " first_id INTEGER NOT NULL,"
                " dropped INTEGER NOT NULL,"
                " PRIMARY KEY (device_id, first_id))") &&
           Exec(db,
                "CREATE TABLE IF NOT EXISTS ad_reports ("
                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                " received INTEGER NOT NULL,"
                " v INTEGER NOT NULL,"
                " ac INTEGER NOT NULL,"
                " pos TEXT NOT NULL,"
                " fbpos TEXT NOT NULL,"
                " mid INTEGER NOT NULL,"
                " ad_click INTEGER,"
                " aid TEXT NOT NULL,"
                " body TEXT NOT NULL)") &&
           Exec(db,
                "CREATE TABLE IF NOT EXISTS ad_report_items ("
                " report_id INTEGER NOT NULL REFERENCES ad_reports(id),"
                " position INTEGER NOT NULL,"
                " pkg TEXT,"
                " sug INTEGER,"
                " res INTEGER,"
                " des TEXT,"
                " item TEXT NOT NULL,"
                " PRIMARY KEY (report_id, position))");
}

namespace {

template <typename T>
StoreResult<T> Failed() {
    return StoreResult<T>{StoreStatus::kFailed, T{}};
}

// A plain BEGIN: the reads of the report page see one state of the file,
// and take no write lock from the writers.
class ReadSnapshot {
  public:
    explicit ReadSnapshot(sqlite3* db) : _db(db) { _open = Exec(db, "BEGIN"); }
    // Ends the read transaction if BEGIN opened one. Declare the object after the Lease, so that
    // it is destroyed first, while the connection is still held.
    ~ReadSnapshot() {
        if (_open) {
            sqlite3_exec(_db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    bool ok() const { return _open; }

  private:
    sqlite3* _db;
    bool _open = false;
};

// The value of `key` in a row text; the first pair of that key counts.
std::optional<int64_t> RowNumber(std::string_view data, std::string_view key) {
    // Takes one pair off the front at a time. For the key value, "guide_type=3&value=12" first
    // yields guide_type=3, which is passed over, then value=12, which returns 12.
    while (!data.empty()) {
        const size_t amp = data.find('&');
        const std::string_view pair = data.substr(0, amp);
        data = amp == std::string_view::npos ? std::string_view() : data.substr(amp + 1);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.substr(0, eq) != key) {
            continue;
        }
        const std::string_view text = pair.substr(eq + 1);
        int64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The number has to fill the text: "12x" and an empty value give nothing, and a later pair
        // of the same key is not tried.
        if (ec != std::errc() || end != text.data() + text.size()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

// Runs `query` (which takes no parameters) and hands every row to `each`;
// false when a step failed.
template <typename Each>
bool ForEachRow(StoreConnection& c, std::string_view sql, Each each) {
    Statement query(c, sql);
    for (;;) {
        const int rc = query.Step();
        if (rc == SQLITE_DONE) {
            return true;
        }
        // Rows before the failure have already gone to `each`, so on false the caller has to
        // discard what it gathered.
        if (rc != SQLITE_ROW) {
            return false;
        }
        each(query);
    }
}

}  // namespace

// Stores the batch in one transaction and returns how many rows were new, which may be fewer than
// it holds. The device is written first because rows and drops refer to it.
StoreResult<int64_t> Store::AddAnalyticsBatch(const AnalyticsBatch& batch, int64_t now) {
    Lease c(*this);
    if (!c) {
        return Failed<int64_t>();
    }
    // AddAdReport takes the lease and the lock in this same order. Locals are destroyed in
    // reverse, so the transaction object goes before the lock is released.
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Failed<int64_t>();
    }
    // A new device gets `now` for both times; for a known one first_seen stays as it was.
    Statement device(*c,
                     "INSERT INTO analytics_devices (device_id, app_version, first_seen, last_seen)"
                     " VALUES (?1, ?2, ?3, ?3) ON CONFLICT (device_id) DO UPDATE"
                     " SET app_version = excluded.app_version, last_seen = excluded.last_seen");
    device.Bind(1, batch.deviceId).Bind(2, batch.appVersion).Bind(3, now);
    if (!device.Run()) {
        return Failed<int64_t>();
    }
    int64_t added = 0;
    int64_t firstId = 0;
    for (const AnalyticsRow& row : batch.rows) {
        // The first row seeds the minimum, since the starting 0 would otherwise win over positive
        // ids: 7, 5, 9 gives 5, whatever their order.
        firstId = &row == &batch.rows.front() ? row.id : std::min(firstId, row.id);
        // A row whose device and id are already there is left untouched, with the data, version
        // and received time of its first arrival.
        Statement insert(*c,
                         "INSERT OR IGNORE INTO analytics_rows (device_id, id, tbl, data, force,"
                         " time, app_version, received) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        insert.Bind(1, batch.deviceId)
            .Bind(2, row.id)
            .Bind(3, row.table)
            .Bind(4, row.data)
            .Bind(5, int64_t{row.force ? 1 : 0})
            .Bind(6, row.time)
            .Bind(7, batch.appVersion)
            .Bind(8, now);
        if (!insert.Run()) {
            return Failed<int64_t>();
        }
        // An ignored insert changes 0 rows: if ids 5 and 6 are stored and 5, 6, 7 arrive, added
        // ends at 1.
        added += sqlite3_changes(c.db());
    }
    if (batch.dropped > 0) {
        if (batch.rows.empty()) {
            // The next batch will begin after the rows stored so far; its
            // count takes this one in.
            Statement next(
                *c, "SELECT IFNULL(MAX(id), 0) + 1 FROM analytics_rows WHERE device_id = ?1");
            next.Bind(1, batch.deviceId);
            // An aggregate without GROUP BY gives one row even on an empty table, so another
            // result is a failure. A highest id of 41 gives 42, a device with no rows gives 1.
            if (next.Step() != SQLITE_ROW) {
                return Failed<int64_t>();
            }
            firstId = next.Int(0);
        }
        // The larger count wins, not the sum: 3 followed by 5 under the same first id keeps 5, and
        // a late copy with 3 changes nothing. ReadDashboard sums these rows, so adding here would
        // count drops twice.
        Statement drops(*c,
                        "INSERT INTO analytics_drops (device_id, first_id, dropped)"
                        " VALUES (?1, ?2, ?3) ON CONFLICT (device_id, first_id) DO UPDATE"
                        " SET dropped = MAX(dropped, excluded.dropped)");
        drops.Bind(1, batch.deviceId).Bind(2, firstId).Bind(3, batch.dropped);
        if (!drops.Run()) {
            return Failed<int64_t>();
        }
    }
    if (!tx.Commit()) {
        return Failed<int64_t>();
    }
    return StoreResult<int64_t>{StoreStatus::kOk, added};
}

// Stores a report with its items and returns its new id. Reports have no key from the app, so the
// same one sent twice becomes two rows, unlike the rows of a batch.
StoreResult<int64_t> Store::AddAdReport(const AdReport& report, int64_t now) {
    Lease c(*this);
    if (!c) {
        return Failed<int64_t>();
    }
    std::lock_guard writing(_writeLock);
    Transaction tx(c.db());
    if (!tx.ok()) {
        return Failed<int64_t>();
    }
    Statement insert(*c,
                     "INSERT INTO ad_reports (received, v, ac, pos, fbpos, mid, ad_click, aid,"
                     " body) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // Parameter 7 is missing from this chain: SQLite reads an unbound parameter as NULL, which is
    // how a report without ad_click is stored.
    insert.Bind(1, now)
        .Bind(2, report.v)
        .Bind(3, report.ac)
        .Bind(4, report.pos)
        .Bind(5, report.fbpos)
        .Bind(6, report.mid)
        .Bind(8, report.aid)
        .Bind(9, report.body);
    if (report.adClick) {
        insert.Bind(7, *report.adClick);
    }
    if (!insert.Run()) {
        return Failed<int64_t>();
    }
    // Has to be read before the items go in, because each of those inserts sets the connection's
    // last rowid anew.
    const int64_t id = sqlite3_last_insert_rowid(c.db());
    int64_t position = 0;
    for (const AdReportItem& item : report.items) {
        Statement row(*c,
                      "INSERT INTO ad_report_items (report_id, position, pkg, sug, res, des,"
                      " item) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        row.Bind(1, id).Bind(2, position++).Bind(7, item.json);
        // Fields the item lacks stay unbound and so NULL, which keeps a sug of 0 distinct from
        // none.
        if (item.pkg) {
            row.Bind(3, *item.pkg);
        }
        if (item.sug) {
            row.Bind(4, *item.sug);
        }
        if (item.res) {
            row.Bind(5, *item.res);
        }
        if (item.des) {
            row.Bind(6, *item.des);
        }
        if (!row.Run()) {
            return Failed<int64_t>();
        }
    }
    if (!tx.Commit()) {
        return Failed<int64_t>();
    }
    return StoreResult<int64_t>{StoreStatus::kOk, id};
}

// Runs its queries in one snapshot and without _writeLock, collecting into f directly or through
// the two maps that are flattened at the end. It also reads orders and views, which
// CreateAnalyticsTables does not create.
StoreResult<DashboardFigures> Store::ReadDashboard() {
    Lease c(*this);
    if (!c) {
        return Failed<DashboardFigures>();
    }
    ReadSnapshot snapshot(c.db());
    if (!snapshot.ok()) {
        return Failed<DashboardFigures>();
    }
    DashboardFigures f;
    // The same step of the tour may come in rows of different texts (key
    // order, extra keys), so devices are counted after parsing.
    std::map<std::pair<int64_t, int64_t>, std::set<std::string>> guide;
    // Keyed by local day, so the upgrades and doubled sums meet in one entry whichever query finds
    // the day first. A doubled view counts on the day of its finished time if that is above 1; a
    // finished of 1 falls back to created, and 0 is left out.
    std::map<int64_t, CoinsDay> days;
    const bool read =
        ForEachRow(*c,
                   "SELECT (SELECT COUNT(*) FROM analytics_devices),"
                   " (SELECT COUNT(*) FROM analytics_rows),"
                   " (SELECT IFNULL(SUM(dropped), 0) FROM analytics_drops),"
                   " (SELECT COUNT(*) FROM ad_reports)",
                   [&f](const Statement& row) {
                       f.devices = row.Int(0);
                       f.rows = row.Int(1);
                       f.dropped = row.Int(2);
                       f.adReports = row.Int(3);
                   }) &&
        ForEachRow(*c,
                   "SELECT DISTINCT device_id, data FROM analytics_rows"
                   " WHERE tbl = 'vela_guide_flow'",
                   [&guide](const Statement& row) {
                       const std::string data = row.Text(1);
                       const auto type = RowNumber(data, "guide_type");
                       const auto value = RowNumber(data, "value");
                       // A row lacking either number is not counted. The set holds a device once,
                       // so "guide_type=1&value=2" and "value=2&guide_type=1" from one device
                       // count as 1.
                       if (type && value) {
                           guide[{*type, *value}].insert(row.Text(0));
                       }
                   }) &&
        ForEachRow(*c,
                   "SELECT data, COUNT(*) FROM analytics_rows WHERE tbl = 'vela_cn_mainpage'"
                   " GROUP BY data",
                   [&f](const Statement& row) {
                       // SQL groups by the raw text, so several groups can carry the same click:
                       // "click=3" four times and "click=3&x=1" twice must add up to 6, hence +=.
                       if (const auto click = RowNumber(row.Text(0), "click")) {
                           f.mainpageTaps[*click] += row.Int(1);
                       }
                   }) &&
        ForEachRow(*c,
                   "SELECT data, COUNT(*) FROM analytics_rows"
                   " WHERE tbl = 'vela_cn_adsdk_view_video' GROUP BY data",
                   [&f](const Statement& row) {
                       if (const auto action = RowNumber(row.Text(0), "action")) {
                           f.videoActions[*action] += row.Int(1);
                       }
                   }) &&
        ForEachRow(*c, "SELECT ac, COUNT(*) FROM ad_reports GROUP BY ac",
                   [&f](const Statement& row) { f.adActions[row.Int(0)] = row.Int(1); }) &&
        ForEachRow(*c,
                   "SELECT pos, SUM(ac = 50), SUM(ac = 60) FROM ad_reports GROUP BY pos"
                   " ORDER BY pos",
                   [&f](const Statement& row) {
                       // A comparison is 1 or 0 in SQLite, so each SUM counts matches: ac values
                       // 50, 50, 60 and 40 at one pos give 2 and 1.
                       f.adPositions.push_back({row.Text(0), row.Int(1), row.Int(2)});
                   }) &&
        // Local days, as the app server counts its allowance of views.
        ForEachRow(*c,
                   "SELECT CAST(strftime('%Y%m%d', created, 'unixepoch', 'localtime') AS INTEGER)"
                   " AS day, SUM(coins) FROM orders GROUP BY day",
                   [&days](const Statement& row) { days[row.Int(0)].upgrades += row.Int(1); }) &&
        ForEachRow(*c,
                   "SELECT CAST(strftime('%Y%m%d', CASE WHEN v.finished > 1 THEN v.finished"
                   " ELSE v.created END, 'unixepoch', 'localtime') AS INTEGER) AS day,"
                   " SUM(o.coins) FROM views v JOIN orders o ON o.id = v.order_id"
                   " WHERE v.kind = 'double' AND v.finished != 0 GROUP BY day",
                   [&days](const Statement& row) { days[row.Int(0)].doubled += row.Int(1); });
    // The chain stops at the first failed query and may leave f half filled, so none of it is
    // returned.
    if (!read) {
        return Failed<DashboardFigures>();
    }
    for (const auto& [step, devices] : guide) {
        f.guideDevices[step] = static_cast<int64_t>(devices.size());
    }
    // The map runs in ascending order, so the list comes out by day. The queries filled in the
    // sums alone; the day is copied from the key here.
    for (auto& [day, coins] : days) {
        coins.day = day;
        f.coins.push_back(coins);
    }
    return StoreResult<DashboardFigures>{StoreStatus::kOk, std::move(f)};
}

}  // namespace services
