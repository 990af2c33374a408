#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app_run.h"
#include "process.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Sealed values are encrypted with the install's own key and a fresh nonce,
// both drawn from the system's generator on purpose (never from the run's
// seed), so they are the one thing a replay cannot give back byte for byte.
std::string WithoutCiphertext(const std::string& line) {
    static const std::regex sealed(R"("enc:v1:[^"]*")");
    return std::regex_replace(line, sealed, "\"enc:v1:…\"");
}

class ReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = std::filesystem::path(testing::TempDir()) /
                 ("oru-replay-" + std::to_string(getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::string Path(const char* name) const { return (folder / name).string(); }
    std::filesystem::path folder;
};

}  // namespace

TEST_F(ReplayTest, ARecordedFirstDayReplaysWithTheSameDumpsAndNoServices) {
    const std::string recording = Path("first-day.jsonl");
    auto recorded = RunProcess({Oru(), "--headless", "--data-dir", Path("data"), "--script",
                                Script("first_chat.oru"), "--record", recording});
    ASSERT_EQ(recorded.status, 0) << recorded.err;

    // The replay has its own empty data folder and starts no services: the
    // recorded answers come instead, at the frames they came then.
    auto replayed = RunProcess({Oru(), "--headless", "--replay", recording});
    ASSERT_EQ(replayed.status, 0) << replayed.err;

    const auto before = Lines(recorded.out);
    const auto after = Lines(replayed.out);
    ASSERT_EQ(before.size(), 10u) << recorded.out;
    ASSERT_EQ(after.size(), before.size()) << replayed.out;
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(WithoutCiphertext(after[i]), WithoutCiphertext(before[i]))
            << "output line " << i + 1;
    }
    // The run reached the services (the coins of the first fill), so the
    // comparison above covers replayed answers, not only local steps.
    EXPECT_NE(recorded.out.find("\"user_coins\":\"10\""), std::string::npos);
}

TEST_F(ReplayTest, AReplayThatLeavesTheRecordedPathFailsAndSaysWhere) {
    const std::string recording = Path("first-day.jsonl");
    auto recorded = RunProcess({Oru(), "--headless", "--data-dir", Path("data"), "--script",
                                Script("first_chat.oru"), "--record", recording});
    ASSERT_EQ(recorded.status, 0) << recorded.err;

    // The answer to the first request sent now names another address: the
    // app asks for what it asked for then, which the recording no longer
    // holds. Answers are written as they complete, so the first request's
    // is found by its number, not by its place in the file.
    std::ifstream in(recording);
    std::ostringstream edited;
    bool changed = false;
    for (std::string line; std::getline(in, line);) {
        auto entry = nlohmann::json::parse(line);
        if (!changed && entry.value("k", "") == "web" && entry.value("n", -1) == 0) {
            entry["url"] = entry["url"].get<std::string>() + "?moved";
            changed = true;
        }
        edited << entry.dump() << '\n';
    }
    ASSERT_TRUE(changed);
    const std::string tampered = Path("tampered.jsonl");
    std::ofstream(tampered) << edited.str();

    auto replayed = RunProcess({Oru(), "--headless", "--log", "--replay", tampered});
    EXPECT_EQ(replayed.status, 3) << replayed.err;
    EXPECT_NE(replayed.err.find("the replay left the recorded run: request 1"), std::string::npos)
        << replayed.err;
}

TEST_F(ReplayTest, RecordingOptionsAreCheckedBeforeAnythingStarts) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--record", "a", "--replay", "b"}, "--record and --replay cannot go together"},
        {{"--replay", "b", "--script", "s"}, "it takes no --script or --terminal"},
        {{"--replay"}, "--replay needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{Oru(), "--headless"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto run = RunProcess(argv);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    auto missing = RunProcess({Oru(), "--headless", "--replay", Path("none.jsonl")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot read the recording"), std::string::npos) << missing.err;
}
