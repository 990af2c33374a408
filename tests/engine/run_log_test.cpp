/*
 * Checks that a recorded run can be played back: input, results from other threads and web answers
 * return in the frames where the recording has them. RunLogTest keeps one recording file per test,
 * written either by RunLog itself or line by line through Append, and StartReplay opens it on a
 * fresh engine. The tests note the frame number of what happens and compare it with the recording.
 * Damaged recordings and the run seed behind the random generators are checked as well.
 */
#include "engine/run_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/encoding.h"
#include "engine/random_seeds.h"
#include "engine/web.h"
#include "engine_fixture.h"

using namespace engine;

namespace {

class RunLogTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        RunLog::ResetForTests();
        // The process id in the name keeps test processes that run side by side from sharing a
        // recording.
        path = (std::filesystem::path(testing::TempDir()) /
                ("run-log-" + std::to_string(getpid()) + ".jsonl"))
                   .string();
    }
    void TearDown() override {
        RunLog::ResetForTests();
        WebClient::ResetForTests();
        EngineTest::TearDown();
        std::filesystem::remove(path);
    }
    // Writes one JSON object per line. The temporary stream closes at the end of the statement, so
    // the line is in the file before a replay opens it.
    void Append(const nlohmann::json& line) {
        std::ofstream(path, std::ios::app) << line.dump() << '\n';
    }
    // A fresh engine, as a new process would have, reading the recording.
    RunHeader StartReplay() {
        // Resetting the engine also drops the listeners and hooks a test has added, so the test
        // must add them again after this call.
        RunLog::ResetForTests();
        Engine::Reset({});
        Dispatcher::Instance().RecordMainThread();
        auto header = RunLog::Instance().StartReplay(path);
        EXPECT_TRUE(header.ok()) << (header.ok() ? "" : header.error().message);
        return header.ok() ? header.value() : RunHeader{};
    }
    std::string path;
};

}  // namespace

TEST_F(RunLogTest, InputAndWorkFromOtherThreadsComeBackInTheFramesThatTookThem) {
    RunHeader header;
    header.seed = 0xFEEDFACE12345678ull;  // past 2^53: kept whole
    header.wallClockMillis = 1'800'000'000'000;
    ASSERT_TRUE(RunLog::Instance().StartRecording(path, header).ok());
    // The window brings a tap in frame 3; another thread's result is taken
    // in frame 5.
    std::vector<std::pair<uint64_t, PointerAction>> seen;
    E().Pointer().AddListener(
        [&](const PointerEvent& e) { seen.emplace_back(E().FrameCount(), e.action); });
    // Delivers from inside the Events phase of frame 3, as a window would; the listener must then
    // see both actions with frame number 3.
    E().AddHook(FramePhase::Events, [&] {
        if (E().FrameCount() == 3) {
            OutsideEvent down;
            down.pointer = {PointerAction::Down, 10, 20, 0};
            RunLog::Instance().Deliver(down);
            OutsideEvent up = down;
            up.pointer.action = PointerAction::Up;
            RunLog::Instance().Deliver(up);
        }
    });
    std::vector<uint64_t> workRan;
    E().AdvanceFrames(4);
    // Queued between frames 4 and 5. The join makes sure the work is in the queue before frame 5
    // starts, so the frame that takes it is certain.
    std::thread([&] {
        Dispatcher::Instance().QueueOnMainThread([&] { workRan.push_back(E().FrameCount()); });
    }).join();
    E().AdvanceFrames(4);
    RunLog::Instance().Finish();
    const auto recordedTaps = seen;
    ASSERT_EQ(recordedTaps.size(), 2u);
    EXPECT_EQ(recordedTaps[0].first, 3u);
    ASSERT_EQ(workRan, (std::vector<uint64_t>{5}));

    const RunHeader replayed = StartReplay();
    EXPECT_EQ(replayed.seed, header.seed);
    EXPECT_EQ(replayed.wallClockMillis, header.wallClockMillis);
    // Four frames before the thread and four after it were recorded.
    EXPECT_EQ(RunLog::Instance().EndFrame(), 8u);
    seen.clear();
    workRan.clear();
    E().Pointer().AddListener(
        [&](const PointerEvent& e) { seen.emplace_back(E().FrameCount(), e.action); });
    // The thread now finishes before the first frame: its result still
    // waits for frame 5. A click in the window meanwhile is not the run's.
    std::thread([&] {
        Dispatcher::Instance().QueueOnMainThread([&] { workRan.push_back(E().FrameCount()); });
    }).join();
    E().AddHook(FramePhase::Events, [&] {
        if (E().FrameCount() == 2) {
            OutsideEvent stray;
            stray.pointer = {PointerAction::Down, 99, 99, 0};
            RunLog::Instance().Deliver(stray);
        }
    });
    E().AdvanceFrames(8);
    // Frame numbers are compared along with the actions, so a tap replayed in the wrong frame
    // fails, as would the stray press from frame 2.
    EXPECT_EQ(seen, recordedTaps);
    EXPECT_EQ(workRan, (std::vector<uint64_t>{5}));
    EXPECT_FALSE(RunLog::Instance().HasDiverged());
}

TEST_F(RunLogTest, RequestsAreAnsweredFromTheRecordingAtTheirFrame) {
    Append({{"oru-run", 1},
            {"seed", "7"},
            {"wall", 0},
            {"utcOffset", 0},
            {"clock", "virtual"},
            {"width", 540},
            {"height", 960}});
    // The length is given because a plain C string would end at the zero byte and keep 8 of the 10
    // bytes. The byte 0xff is not valid UTF-8 and can't stand in JSON text, so the body is
    // recorded as Base64.
    const std::string body("{\"ok\":1}\0\xff", 10);  // not text: kept byte for byte
    Append({{"k", "web"},
            {"f", 4},
            {"n", 0},
            {"method", "GET"},
            {"url", "http://127.0.0.1:9/a"},
            {"result", "success"},
            {"status", 200},
            {"headers", {{"Content-Type", "x/y"}}},
            {"body", Base64Encode(body)},
            {"error", ""}});
    // The second request is answered in frame 2, before the first one in frame 4, so the replay
    // can't simply answer in the order of sending.
    Append({{"k", "web"},
            {"f", 2},
            {"n", 1},
            {"method", "GET"},
            {"url", "http://127.0.0.1:9/pack"},
            {"result", "success"},
            {"status", 200},
            {"headers", nlohmann::json::object()},
            {"body", Base64Encode("PK-bytes")},
            {"error", ""}});
    StartReplay();

    auto first = WebRequest::Get("http://127.0.0.1:9/a");
    const auto file = std::filesystem::path(testing::TempDir()) / "run-log-pack.st";
    auto download = WebRequest::Download("http://127.0.0.1:9/pack", file.string());
    std::vector<std::string> completed;
    first->OnComplete([&](WebRequest& r) {
        completed.push_back(r.Url() + "@" + std::to_string(E().FrameCount()));
    });
    download->OnComplete([&](WebRequest& r) {
        completed.push_back(r.Url() + "@" + std::to_string(E().FrameCount()));
    });
    WebClient::Instance().Send(first);
    WebClient::Instance().Send(download);
    // Frame 2 has passed and the download is answered; the first request still waits for frame 4.
    E().AdvanceFrames(3);
    // Busy while the recording says the answer had not come yet.
    EXPECT_TRUE(E().IsBusy());
    EXPECT_FALSE(first->IsDone());
    E().AdvanceFrames(1);
    EXPECT_EQ(completed,
              (std::vector<std::string>{"http://127.0.0.1:9/pack@2", "http://127.0.0.1:9/a@4"}));
    EXPECT_EQ(first->Status(), 200);
    EXPECT_EQ(first->Body(), body);
    // Recorded as Content-Type and asked for in lower case: header names are matched without
    // regard to case.
    EXPECT_EQ(first->ResponseHeader("content-type"), "x/y");
    std::ifstream written(file, std::ios::binary);
    // A replayed download still writes its file, with the recorded body as its content.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "PK-bytes");
    std::filesystem::remove(file);

    // A request the recorded run never made fails as a network error.
    auto extra = WebRequest::Get("http://127.0.0.1:9/b");
    WebClient::Instance().Send(extra);
    E().AdvanceFrames(2);
    EXPECT_EQ(extra->Result(), WebResult::ConnectionError);
    EXPECT_TRUE(RunLog::Instance().HasDiverged());
}

TEST_F(RunLogTest, ABrokenRecordingIsRefusedWithItsLine) {
    const nlohmann::json header = {{"oru-run", 1},   {"seed", "1"},        {"wall", 0},
                                   {"utcOffset", 0}, {"clock", "virtual"}, {"width", 1},
                                   {"height", 1}};
    struct Case {
        std::vector<std::string> lines;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{}, "empty recording"},
        {{"{\"oru-run\":2}"}, ":1: not a recording of this version"},
        {{"not json"}, ":1: not a JSON object"},
        {{header.dump(), R"({"k":"teleport","f":1})"}, ":2: unknown entry 'teleport'"},
        {{header.dump(), R"({"k":"web","f":1,"n":0,"method":"GET","url":"u","result":"success",)"
                         R"("status":200,"headers":{},"body":"***","error":""})"},
         ":2: the answer's body is not Base64"},
        {{header.dump(), R"({"k":"cmd","f":1})"}, ":2: "},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(path);
        // Leaves an empty file behind, so the case without lines tests an empty recording and not
        // a missing one.
        std::ofstream(path).close();
        for (const auto& line : c.lines) {
            std::ofstream(path, std::ios::app) << line << '\n';
        }
        RunLog::ResetForTests();
        auto read = RunLog::Instance().StartReplay(path);
        ASSERT_FALSE(read.ok()) << c.message;
        EXPECT_NE(read.error().message.find(c.message), std::string::npos) << read.error().message;
        // A refused recording must leave the log switched off, not half way into a replay.
        EXPECT_EQ(RunLog::Instance().Mode(), RunLogMode::Off);
    }
}

TEST(RandomSeedsTest, OneRunSeedGivesTheSameGeneratorsInTheSameOrder) {
    RandomSeeds::SetRunSeed(42);
    // The two declarators are evaluated from left to right, so a is the first value after seeding
    // and b the second.
    const uint32_t a = RandomSeeds::Next(), b = RandomSeeds::Next();
    EXPECT_NE(a, b);
    RandomSeeds::SetRunSeed(42);
    EXPECT_EQ(RandomSeeds::Next(), a);
    EXPECT_EQ(RandomSeeds::Next(), b);
    RandomSeeds::SetRunSeed(43);
    EXPECT_NE(RandomSeeds::Next(), a);
    // The run seed is shared by the whole process, so it is cleared for the tests that follow.
    RandomSeeds::ResetForTests();
}
