#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace services {

// One SQLite connection of a Store, with the statements it has prepared.
class StoreConnection;

// One user of the services: a registered device.
struct UserRecord {
    int64_t id = 0;
    std::string did;
    std::string openId;
    std::string nickname;
    int64_t created = 0;  // unix seconds
    int64_t coins = 0;
    int64_t upgrades = 0;
    int64_t coolUntil = 0;  // unix seconds; the cooling time is over from then on
    int64_t viewsDay = 0;   // local day (yyyymmdd) that viewsUsed counts
    int64_t viewsUsed = 0;
};

enum class StoreStatus {
    kOk,
    kNotFound,   // no such user, device, order or view (or not this user's)
    kConflict,   // already there: a registered device, a doubled order, a finished view
    kExhausted,  // no reward-video views left today
    kCooling,    // a cooling time of the user runs
    kNotDue,     // the claim's experience is not above the last paid claim's, paid too recently
    kReplayed,   // this very request was served before
    kNotEnough,  // the user's coins do not cover the purchase
    kUnpaid,     // the order's payment has not been confirmed
    kFailed,     // the database failed; logged
};

template <typename T>
struct StoreResult {
    StoreStatus status = StoreStatus::kFailed;
    T value{};
    bool ok() const { return status == StoreStatus::kOk; }
};

// One claim of the coins of a full gauge, with the rules it is paid by.
struct UpgradeClaim {
    int64_t userId = 0;
    int64_t exp = 0;
    int64_t coins = 0;
    // The cooling time a paid claim starts; the user's first claim starts none.
    int64_t coolSeconds = 0;
    // A claim whose exp is not above the last paid claim's waits longer than
    // this after that claim.
    int64_t repeatSeconds = 0;
    int64_t now = 0;
    // Names the request; a digest seen before is a replay.
    std::string requestDigest;
};

struct UpgradeOutcome {
    int64_t orderId = 0;
    int64_t coins = 0;        // balance afterwards
    int64_t upgrades = 0;     // upgrades claimed so far, this one included
    int64_t coolSeconds = 0;  // the cooling time this claim started
};

struct ViewOutcome {
    int64_t todayLeft = 0;
    int64_t extraCoins = 0;
};

enum class ViewKind { kDouble, kCool };

// One product of a purchase at the price the mall charges for it.
struct PricedGoods {
    std::string id;
    int64_t price = 0;
};

struct PurchaseLine {
    std::string id;
    int64_t charged = 0;  // 0 for goods owned before
    bool ownedBefore = false;
};

struct PurchaseOutcome {
    std::vector<PurchaseLine> lines;
    int64_t coins = 0;  // balance afterwards
};

// An order of a coin package, waiting for its payment.
struct PayOrder {
    std::string transactionId;
    int64_t userId = 0;
    int64_t packageId = 0;
    int64_t coins = 0;  // credited once paid, the bonus included
    int64_t price = 0;  // fen
    std::string prepayId;
    // The payment arguments' signature: whoever holds it saw the order, so
    // the stand-in payment provider takes it as the order's secret.
    std::string sign;
    int64_t created = 0;
};

struct PaidOrder {
    std::string transactionId;
    int64_t packageId = 0;
    int64_t price = 0;
    bool paidBefore = false;
};

struct CreditOutcome {
    int64_t credited = 0;
    int64_t coins = 0;  // balance afterwards
};

// One row of the app's analytics queue, as its batch carried it.
struct AnalyticsRow {
    int64_t id = 0;  // the queue's id: one row per device and id
    std::string table;
    std::string data;  // key=value pairs joined by "&", unescaped
    bool force = false;
    int64_t time = 0;  // unix milliseconds of the report
};

struct AnalyticsBatch {
    std::string deviceId;
    std::string appVersion;
    // Rows the queue dropped since its last acknowledged batch.
    int64_t dropped = 0;
    std::vector<AnalyticsRow> rows;
};

// One ad item of an ad report; the fields are none when the item lacks them.
struct AdReportItem {
    std::optional<std::string> pkg;
    std::optional<int64_t> sug;
    std::optional<int64_t> res;
    std::optional<std::string> des;
    std::string json;  // the item as it came
};

struct AdReport {
    int64_t v = 0;
    int64_t ac = 0;
    int64_t mid = 0;
    std::string pos;
    std::string fbpos;
    std::string aid;
    std::optional<int64_t> adClick;
    std::string body;  // the whole report, percent-decoded
    std::vector<AdReportItem> items;
};

// Coins the services paid on one local day.
struct CoinsDay {
    int64_t day = 0;       // yyyymmdd
    int64_t upgrades = 0;  // claims of full gauges
    int64_t doubled = 0;   // the extra coins of finished doubling videos
};

// Ad reports of one position id.
struct AdPosition {
    std::string pos;
    int64_t shows = 0;
    int64_t clicks = 0;
};

// What the report page shows, read in one snapshot of the store.
struct DashboardFigures {
    int64_t devices = 0;  // devices that sent analytics
    int64_t rows = 0;     // analytics rows stored
    int64_t dropped = 0;  // rows the devices' queues dropped before sending
    int64_t adReports = 0;
    // Devices that sent "vela_guide_flow" with (guide_type, value).
    std::map<std::pair<int64_t, int64_t>, int64_t> guideDevices;
    // "vela_cn_mainpage" rows per click code.
    std::map<int64_t, int64_t> mainpageTaps;
    // "vela_cn_adsdk_view_video" rows per action.
    std::map<int64_t, int64_t> videoActions;
    // Ad reports per action code.
    std::map<int64_t, int64_t> adActions;
    std::vector<AdPosition> adPositions;  // by position id
    std::vector<CoinsDay> coins;          // oldest day first
};

// The services' state in one SQLite file (WAL, synchronous FULL). Every call
// is one transaction on a connection of its own: each thread that calls at
// the same time holds one, so readers never wait for each other, nor for a
// writer. Writes take turns on a lock of the process rather than on SQLite's
// busy wait, whose sleeps would stretch an answer by milliseconds; another
// process writing the same file is still waited for (up to 5 s).
class Store {
  public:
    static std::unique_ptr<Store> Open(const std::filesystem::path& file, std::string* error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Device login: `token` becomes the user's only valid token. Tokens are
    // kept as their SHA-256 only.
    StoreResult<UserRecord> Register(const std::string& did, const std::string& openId,
                                     const std::string& token, int64_t now);
    StoreResult<UserRecord> Login(const std::string& did, const std::string& token);
    StoreResult<UserRecord> UserByToken(const std::string& token);

    // Pays a claim unless it is a replay (kReplayed), a cooling time of the
    // user runs (kCooling) or its exp is not due (kNotDue); a paid claim is
    // an order, and its digest is kept with it.
    StoreResult<UpgradeOutcome> Upgrade(const UpgradeClaim& claim);
    // A cooling time of `seconds` from `now` in place of the user's current
    // one; 0 ends it. For operators and for trying out the app against a
    // given cooling time.
    StoreResult<bool> SetCoolingTime(int64_t userId, int64_t seconds, int64_t now);

    // Views of reward videos. A doubling view names an order of the user that
    // has not been doubled; `day` is the local day of `now`.
    StoreResult<int64_t> StartView(int64_t userId, ViewKind kind, int64_t orderId, int64_t now,
                                   int64_t day, int64_t perDay);
    // Counts the view against today's allowance and applies it: a doubling
    // view pays its order's coins once more, a cooling view ends the cooling
    // time at `now`. `requestDigest` names the request as for Upgrade.
    StoreResult<ViewOutcome> FinishView(int64_t userId, ViewKind kind, int64_t viewId, int64_t now,
                                        int64_t day, int64_t perDay,
                                        const std::string& requestDigest);

    StoreResult<std::vector<std::string>> OwnedGoods(int64_t userId);
    // Owns every listed goods item and takes the sum of the prices of those
    // not owned before, all together or nothing: kNotEnough when the coins
    // do not cover it. An id listed twice is bought once.
    StoreResult<PurchaseOutcome> Buy(int64_t userId, const std::vector<PricedGoods>& goods);
    // Coins given outside any purchase, for operators and for trying out
    // the app with a balance; the balance afterwards.
    StoreResult<int64_t> GrantCoins(int64_t userId, int64_t coins);

    StoreResult<bool> AddPayOrder(const PayOrder& order);
    // Marks paid the order of `prepayId` whose signature is `sign`; a wrong
    // signature is kNotFound, as for an unknown order. Paying twice is no
    // error: a provider repeats its notifications.
    StoreResult<PaidOrder> ConfirmPayment(const std::string& prepayId, const std::string& sign,
                                          int64_t now);
    // Credits a paid order of the user's once: kUnpaid before its payment,
    // kConflict once credited, kNotFound for an order of anyone else.
    StoreResult<CreditOutcome> CreditPayOrder(int64_t userId, const std::string& transactionId,
                                              int64_t now);
    StoreResult<bool> AddOwnedGoods(int64_t userId, const std::string& goodsId);

    // The rows of the batch not stored before, with the device's dropped
    // count, all in one transaction: kOk with the number of rows new to the
    // store. A row stored before keeps what it was stored with.
    StoreResult<int64_t> AddAnalyticsBatch(const AnalyticsBatch& batch, int64_t now);
    // The report and its items in one transaction; the report's id.
    StoreResult<int64_t> AddAdReport(const AdReport& report, int64_t now);
    StoreResult<DashboardFigures> ReadDashboard();

    // Views left on `day` for a user as read from the store.
    static int64_t ViewsLeft(const UserRecord& user, int64_t day, int64_t perDay);

  private:
    class Lease;

    explicit Store(std::filesystem::path file);
    // A connection set up for this store's file; null (logged) when SQLite
    // cannot open one.
    std::unique_ptr<StoreConnection> Connect(std::string* error) const;

    std::filesystem::path _file;
    // Connections not in use. There are as many as calls ever ran at once,
    // so at most one per server worker and other caller.
    std::mutex _idleLock;
    std::vector<std::unique_ptr<StoreConnection>> _idle;
    std::mutex _writeLock;
};

}  // namespace services
