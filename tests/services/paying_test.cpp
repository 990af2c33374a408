// The app server's paying routes pay each claim once: cooling times, the
// experience of the last paid claim and replayed bodies all stop a payment.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service_client.h"

namespace svctest {
namespace {

// Two different waits and a repeat: kRetCooling while a cooling time runs, kRetNotDue when none
// runs but the experience is not above the last paid one, kRetReplayed for a request already
// served.
constexpr int kRetCooling = 10006;
constexpr int kRetNotDue = 10007;
constexpr int kRetReplayed = 10008;

// Time is the fixture's _now, which the tests move by hand, so 600 seconds of cooling pass without
// waiting.
class PayingTest : public ServicesTest {
  protected:
    int64_t Balance(const std::string& token) const {
        auto me = Call("/1/api/me", token);
        EXPECT_EQ(me.ret, 0) << me.msg;
        // -1 on a refused call matches no balance the tests expect.
        return me.ret == 0 ? me.data["coin_list"][0]["count"].get<int64_t>() : -1;
    }
    nlohmann::json CoolTime(const std::string& token) const {
        return Call("/1/api/cool_time", token).data;
    }
    // The parameters as JSON text, encrypted with AES-CBC and written in hex. Having the finished
    // text lets a test send the very same request twice.
    std::string Body(const std::string& token, const nlohmann::json& extra) const {
        return Hex(AesCbc(Params(token, extra).dump(), _settings.business_secret));
    }
    // A cooling video started and watched to its end; the finish's ret.
    int WatchCoolingVideo(const std::string& token) const {
        // The view id handed out by the start is what the finish has to name, so the two calls
        // cannot change places.
        auto start = Call("/1/api/ad/cool/start", token);
        EXPECT_EQ(start.ret, 0) << start.msg;
        return Call("/1/api/ad/cool/finish", token, {{"view_id", start.data["view_id"]}}).ret;
    }
    // `count` claims, each with a body of its own, sent from `threads`
    // threads released at once; the answers in claim order. With more
    // threads than the server has workers, every worker, each on a database
    // connection of its own, has a claim of the same user at once.
    std::vector<AppAnswer> ClaimAtOnce(const std::string& token, int count, int threads,
                                       const std::function<int64_t(int)>& expOf) {
        std::vector<std::string> bodies;
        for (int i = 0; i < count; ++i) {
            nlohmann::json params = Params(token, {{"exp", expOf(i)}});
            // Moving ts by i makes each body differ even when the experience is the same; equal
            // bodies would be refused as replays and the claim rules would not be tested.
            params["ts"] = params["ts"].get<int64_t>() + i;
            bodies.push_back(Hex(AesCbc(params.dump(), _settings.business_secret)));
        }
        // One slot for each claim, made before the threads start, so that they write without a
        // lock.
        std::vector<AppAnswer> answers(bodies.size());
        // Counts threads, not claims: each thread arrives once and then sends its whole share, so
        // the first claims start together and the others follow as answers come in.
        std::latch go(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                go.arrive_and_wait();
                // Thread t takes each threads-th claim from t on. With 100 claims and 32 threads,
                // thread 0 sends 0, 32, 64 and 96, and thread 4 sends 4, 36 and 68.
                for (size_t i = t; i < bodies.size(); i += threads) {
                    answers[i] = PostRaw("/1/api/upgrade", bodies[i]);
                }
            });
        }
        // The threads use this function's locals by reference, so they have to end before it
        // returns.
        for (auto& thread : pool) {
            thread.join();
        }
        return answers;
    }
};

// Runs each case as a timeline for one user and checks the answer, the cooling time and the
// balance after each step, so a refused step is also shown to change no balance.
TEST_F(PayingTest, ClaimsArePaidByTheCoolingTimeAndTheExperience) {
    constexpr int kVideo = -1;  // a cooling video watched to its end instead of a claim
    struct Step {
        int64_t after;     // seconds the clock moves before the step
        int exp;           // the claim's "exp", or kVideo
        int ret;           // of the claim or of the video's finish
        int64_t interval;  // "Interval" of "/1/api/cool_time" afterwards
    };
    // Steps build on each other. In the fourth case the refusals at 100 s and 600 s do not prolong
    // the wait: at 601 s after the paid claim the lower experience is paid.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // In the first case the claim at 10 s starts 600 s of cooling, the one at 310 s is refused
    // with 300 s left, and the one at 610 s is paid and starts 600 s again.
    const std::vector<Case> cases = {
        {"the first claim freezes nothing, the second does",
         {{0, 600, 0, 0}, {10, 1200, 0, 600}, {300, 1800, kRetCooling, 300}, {300, 1800, 0, 600}}},
        {"the cooling time runs to its last second",
         {{0, 600, 0, 0}, {0, 1200, 0, 600}, {599, 1800, kRetCooling, 1}, {1, 1800, 0, 600}}},
        {"a cooling video ends it early and a claim then pays",
         {{0, 600, 0, 0},
          {0, 1200, 0, 600},
          {100, 1800, kRetCooling, 500},
          {0, kVideo, 0, 0},
          {0, 1800, 0, 600}}},
        {"an experience not above the last paid waits more than 600 s",
         {{0, 1200, 0, 0},
          {100, 1200, kRetNotDue, 0},
          {0, 600, kRetNotDue, 0},
          {500, 600, kRetNotDue, 0},
          {1, 600, 0, 600}}},
        {"after a cooling video the same experience still waits",
         {{0, 600, 0, 0},
          {0, 1200, 0, 600},
          {10, kVideo, 0, 0},
          {10, 1200, kRetNotDue, 0},
          {10, 1800, 0, 600}}},
        {"a video with no cooling time running gives no claim",
         {{0, 600, 0, 0}, {0, kVideo, 0, 0}, {10, 600, kRetNotDue, 0}}},
    };
    int user = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A user for each case, because claims and cooling times stay with the user. The clock is
        // not set back between cases.
        const std::string token = SignIn("claims-" + std::to_string(++user));
        int64_t paid = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            _now += step.after;
            if (step.exp == kVideo) {
                // A video is not counted in paid, so the balance check below also shows that it
                // pays no coins.
                EXPECT_EQ(WatchCoolingVideo(token), step.ret);
            } else {
                auto claim = Call("/1/api/upgrade", token, {{"exp", step.exp}});
                EXPECT_EQ(claim.ret, step.ret) << claim.msg;
                if (claim.ret == 0) {
                    ++paid;
                    EXPECT_EQ(claim.data["coin"], 10);
                    // The level equals the number of claims paid so far; refused claims and videos
                    // do not raise it.
                    EXPECT_EQ(claim.data["pim_level"], paid);
                    // The first paid claim starts no cooling time, which is why a second one with
                    // a higher experience can be paid in the same second.
                    EXPECT_EQ(claim.data["cool_time"], paid == 1 ? 0 : 600);
                } else {
                    EXPECT_FALSE(claim.hasData);
                    EXPECT_FALSE(claim.msg.empty());
                }
            }
            // Interval covers the cooling time alone: after kRetNotDue it is 0 although the user
            // still has to wait.
            EXPECT_EQ(CoolTime(token)["Interval"], step.interval);
            EXPECT_EQ(Balance(token), 10 * paid);
        }
    }
}

// Two rules can hold back parallel claims, and each case leaves one of them to do it: the
// experience for a new user, the cooling time for a user with a paid claim.
TEST_F(PayingTest, ParallelClaimsPayOnce) {
    struct Case {
        const char* name;
        int paidBefore;  // claims paid one after another first
        std::function<int64_t(int)> expOf;
        // What the losing claims answer, which shows that the intended rule stopped them.
        int refusal;
    };
    const std::vector<Case> cases = {
        // The first claim starts no cooling time; only the experience holds.
        {"a new user, the same exp", 0, [](int) { return 600; }, kRetNotDue},
        // The user's cooling time holds, whatever the experience.
        {"a later claim, rising exps", 1, [](int i) { return 1200 + 600 * i; }, kRetCooling},
    };
    int user = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = SignIn("parallel-" + std::to_string(++user));
        // This first claim starts no cooling time, so one of the parallel claims can still be
        // paid, and that one starts the 600 s that stop the others.
        for (int i = 0; i < c.paidBefore; ++i) {
            ASSERT_EQ(Call("/1/api/upgrade", token, {{"exp", 600}}).ret, 0);
        }
        _now += 1;
        const auto answers = ClaimAtOnce(token, 100, 32, c.expOf);
        int paid = 0;
        for (const auto& answer : answers) {
            if (answer.ret == 0) {
                ++paid;
            } else {
                // With rising exps any claim may win. One with a lower exp than the winner is then
                // both cooling and not due, and the expected answer is kRetCooling.
                EXPECT_EQ(answer.ret, c.refusal) << answer.msg;
                EXPECT_FALSE(answer.hasData);
            }
        }
        // Exactly one, not at most one: the claims must not all refuse each other either. The
        // balance below shows that no refused claim paid coins.
        EXPECT_EQ(paid, 1);
        EXPECT_EQ(Balance(token), 10 * (c.paidBefore + 1));
    }
}

// Serves one paying request per case and then repeats it in several forms, at moments when the
// other rules would no longer stop it.
TEST_F(PayingTest, APayingBodyIsServedOnce) {
    struct Case {
        const char* name;
        const char* path;
        // Makes the state the paying request needs; its own parameters.
        std::function<nlohmann::json(const std::string& token)> prepare;
        // Coins the request itself adds. The cooling video adds none, so its replays show in the
        // ret and in the count of views.
        int64_t pays;
    };
    const std::vector<Case> cases = {
        {"a claim", "/1/api/upgrade",
         [](const std::string&) {
             return nlohmann::json{{"exp", 600}};
         },
         10},
        {"a doubling video", "/1/api/ad/double/finish",
         [this](const std::string& token) {
             // The doubling needs the order of a paid claim. That claim's 10 coins arrive before
             // the balance is first read, so they do not count as paid by the doubling.
             const int64_t order = Call("/1/api/upgrade", token, {{"exp", 600}}).data["order_id"];
             const auto start = Call("/1/api/ad/double/start", token, {{"order_id", order}});
             return nlohmann::json{{"view_id", start.data["view_id"]}};
         },
         10},
        {"a cooling video", "/1/api/ad/cool/finish",
         [this](const std::string& token) {
             // Two claims, because the first starts no cooling time and the video needs a running
             // one to end.
             EXPECT_EQ(Call("/1/api/upgrade", token, {{"exp", 600}}).ret, 0);
             EXPECT_EQ(Call("/1/api/upgrade", token, {{"exp", 1200}}).ret, 0);
             const auto start = Call("/1/api/ad/cool/start", token);
             return nlohmann::json{{"view_id", start.data["view_id"]}};
         },
         0},
    };
    int user = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string token = SignIn("replay-" + std::to_string(++user));
        // prepare() claims and starts videos, so it has to run before the balance is read below.
        // The parameters are kept to build the replays from the same values.
        const nlohmann::json params = Params(token, c.prepare(token));
        const std::string body = Hex(AesCbc(params.dump(), _settings.business_secret));
        const int64_t before = Balance(token);
        auto first = PostRaw(c.path, body);
        // Stops here on failure, since replays of a request that was never served would prove
        // nothing.
        ASSERT_EQ(first.ret, 0) << first.msg;
        const int64_t paid = Balance(token);
        EXPECT_EQ(paid, before + c.pays);
        const auto cool = CoolTime(token);

        // The same request again: at once, when the claim rules would let a
        // new one through, in upper-case digits, and as other JSON text.
        std::string upper = body;
        // The same bytes once the hex is decoded, so comparing body texts would miss this replay.
        // toupper() needs the unsigned char, as a negative value is undefined for it.
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char ch) { return std::toupper(ch); });
        // Indenting changes the plain text and with it the encrypted bytes, while the parameters
        // stay equal, so comparing decrypted text would miss this one.
        const std::string indented = Hex(AesCbc(params.dump(2), _settings.business_secret));
        // The first number is the seconds to move the clock before sending. The moves add up: the
        // third replay comes 601 s after the payment, past both waits, and the last two at 1201 s.
        const std::pair<int64_t, std::string> replays[] = {
            {0, body}, {0, body}, {601, body}, {600, upper}, {0, indented}};
        for (const auto& [after, again] : replays) {
            _now += after;
            auto answer = PostRaw(c.path, again);
            EXPECT_EQ(answer.ret, kRetReplayed) << answer.msg;
            EXPECT_FALSE(answer.hasData);
        }
        EXPECT_EQ(Balance(token), paid);
        EXPECT_EQ(CoolTime(token)["today_last_time"], cool["today_last_time"])
            << "a refused finish uses no view";

        // Survives a restart of the services.
        Restart();
        // The restart drops what the services held in memory, so the refusal has to come from
        // something they stored.
        EXPECT_EQ(PostRaw(c.path, body).ret, kRetReplayed);
        EXPECT_EQ(Balance(token), paid);
    }
}

// A services.db as the first release of the services left it: the tables of
// then, a user with one paid claim and a cooling time of that claim.
void WriteOlderDatabase(const std::filesystem::path& file, const std::string& did, int64_t now) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    // Closes the database on each way out, a failed ASSERT included, so the file is no longer held
    // open here when the services start on it.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    // The rows agree with each other: the order was paid 100 s ago, and 600 s of cooling from then
    // end 500 s from now. The users row names no columns, so its values have to keep the order of
    // the CREATE TABLE.
    const std::string sql =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE users (id INTEGER PRIMARY KEY, did TEXT NOT NULL UNIQUE,"
        " open_id TEXT NOT NULL UNIQUE, nickname TEXT NOT NULL, token_hash TEXT NOT NULL,"
        " created INTEGER NOT NULL, coins INTEGER NOT NULL DEFAULT 0,"
        " upgrades INTEGER NOT NULL DEFAULT 0, cool_until INTEGER NOT NULL DEFAULT 0,"
        " views_day INTEGER NOT NULL DEFAULT 0, views_used INTEGER NOT NULL DEFAULT 0);"
        "CREATE INDEX users_token ON users(token_hash);"
        "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " user_id INTEGER NOT NULL REFERENCES users(id), exp INTEGER NOT NULL,"
        " coins INTEGER NOT NULL, created INTEGER NOT NULL, doubled INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE views (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " user_id INTEGER NOT NULL REFERENCES users(id), kind TEXT NOT NULL,"
        " order_id INTEGER REFERENCES orders(id), created INTEGER NOT NULL,"
        " finished INTEGER NOT NULL DEFAULT 0);"
        "CREATE TABLE owned_goods (user_id INTEGER NOT NULL REFERENCES users(id),"
        " goods_id TEXT NOT NULL, PRIMARY KEY (user_id, goods_id));"
        "INSERT INTO users VALUES (7, '" +
        did + "', 'open-7', '用户100007', 'none', " + std::to_string(now - 86400) + ", 10, 1, " +
        std::to_string(now + 500) +
        ", 0, 0);"
        "INSERT INTO orders (user_id, exp, coins, created) VALUES (7, 600, 10, " +
        std::to_string(now - 100) +
        ");"
        "INSERT INTO owned_goods VALUES (7, '1001');";
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
}

TEST_F(PayingTest, AnOlderDatabaseOpensAndKeepsItsRows) {
    // The services have to let go of their own database before its files are removed and replaced.
    _services.Stop();
    // The -wal and -shm files belong to the old database and must not lie beside the new one.
    // remove() accepts that a file is not there.
    for (const char* name : {"services.db", "services.db-wal", "services.db-shm"}) {
        std::filesystem::remove(_dir / name);
    }
    WriteOlderDatabase(_dir / "services.db", Did("android-1"), _now);
    Start();

    // The same device name as in the stored row, so the sign-in has to find that user; the coins
    // and goods below are the proof.
    const std::string token = SignIn("android-1");
    EXPECT_EQ(Balance(token), 10);
    EXPECT_EQ(Call("/1/api/user_product", token).data["list"], nlohmann::json::array({"1001"}));
    EXPECT_EQ(CoolTime(token)["Interval"], 500);
    // 1200 is above the 600 of the old order, so the cooling time alone can refuse this.
    EXPECT_EQ(Call("/1/api/upgrade", token, {{"exp", 1200}}).ret, kRetCooling);

    // The old order counts as the last paid claim.
    EXPECT_EQ(WatchCoolingVideo(token), 0);
    // The video has ended the cooling time, and what still refuses is the old order with the same
    // experience, paid only 100 s ago.
    EXPECT_EQ(Call("/1/api/upgrade", token, {{"exp", 600}}).ret, kRetNotDue);
    const std::string body = Body(token, {{"exp", 1200}});
    auto claim = PostRaw("/1/api/upgrade", body);
    ASSERT_EQ(claim.ret, 0) << claim.msg;
    // The stored count of 1 goes on to 2 and does not start anew.
    EXPECT_EQ(claim.data["pim_level"], 2);
    EXPECT_EQ(claim.data["cool_time"], 600) << "not the user's first claim";
    EXPECT_EQ(PostRaw("/1/api/upgrade", body).ret, kRetReplayed);
    // 10 from the old row and 10 from the one new claim; the replay added nothing.
    EXPECT_EQ(Balance(token), 20);
}

}  // namespace
}  // namespace svctest
