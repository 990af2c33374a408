// An unpacking child killed at random moments, over and over: the story
// folder it unpacks the downloaded package into must always hold one whole
// generation of story files, each of which loads, never a mix and never a
// partial file, and never lose an unpack it reported done.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "kill_round.h"
#include "net/zip_fixture.h"
#include "net/zip_helper.h"
#include "story/format/story_document.h"
#include "story/format/story_package.h"

namespace {

namespace fs = std::filesystem;
using oru::DefaultZipHelper;
using Tree = std::map<std::string, std::string>;

constexpr int kGenerations = 3;
constexpr int kFiles = 6;

// A story package of one line that names its generation and level, with a
// voice clip of bytes that deflate poorly, so that each file takes real work
// to write, and that differ per generation and file, so that a torn file
// shows.
std::string Content(const fs::path& scratch, int generation, int file) {
    std::string clip;
    uint32_t x = static_cast<uint32_t>(generation * 7919 + file * 104729 + 1);
    clip.reserve(200'000);
    while (clip.size() < 200'000) {
        x = x * 1664525u + 1013904223u;
        clip.push_back(static_cast<char>(x >> 24));
    }
    const std::string word =
        "generation " + std::to_string(generation) + " level " + std::to_string(file + 2);
    const std::string json = R"([[{"id":"1","sceneType":2,"category":0,"rootNodes":"1"}],)"
                             R"([{"sectionId":"1","type":1,"id":"1","score":20,"sound":"1.ogg",)"
                             R"("word":")" +
                             word + R"("}]])";
    const fs::path package = scratch / "package.st";
    zipfix::MakeZip(package, {{"story.json", json}, {"1.ogg", clip}});
    std::string bytes = zipfix::ReadAll(package);
    fs::remove(package);
    return bytes;
}

// Whether the story package at `path` opens and its document reads.
bool StoryLoads(const fs::path& path) {
    auto package = oru::StoryPackage::Open(path.string());
    if (!package) {
        return false;
    }
    auto text = package->Read(oru::StoryPackage::JSON_FILE);
    return text && oru::ReadStoryDocument(text.value()).ok();
}

class UnzipKillLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "oru-unzip-kill-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        target = root / "story";
        for (int g = 0; g < kGenerations; ++g) {
            std::vector<zipfix::ZipEntry> entries;
            for (int f = 0; f < kFiles; ++f) {
                const std::string name = "level_" + std::to_string(f + 2) + ".st";
                const std::string content = Content(root, g, f);
                ASSERT_TRUE(!content.empty());
                entries.push_back({name, content, std::nullopt});
                sets[g][name] = content;
            }
            ASSERT_NO_FATAL_FAILURE(zipfix::MakeZip(Archive(g), entries));
        }
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path Archive(int generation) const {
        return root / ("gen" + std::to_string(generation) + ".zip");
    }

    // Unpacks the generations in turn from the one after `current`, and
    // reports each on the pipe once UnZip said it is done.
    [[noreturn]] void RunUnpacker(int ackFd, int current) const {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        DefaultZipHelper helper;
        for (;;) {
            const int next = (current + 1) % kGenerations;
            if (!helper.UnZip(Archive(next).string(), target.string() + "/").ok()) {
                _exit(10);
            }
            const char done = static_cast<char>(next);
            if (write(ackFd, &done, 1) != 1) {
                _exit(11);
            }
            current = next;
        }
    }

    // The generation the folder holds whole, or -1.
    int WholeGeneration() const {
        const Tree tree = zipfix::Tree(target);
        for (int g = 0; g < kGenerations; ++g) {
            if (tree == sets[g]) {
                return g;
            }
        }
        return -1;
    }

    fs::path root;
    fs::path target;
    std::array<Tree, kGenerations> sets;
};

TEST_F(UnzipKillLoopTest, KilledUnpackLeavesOneWholeGeneration) {
    constexpr int kMinRounds = 120;
    constexpr int kMaxRounds = 400;
    constexpr auto kBudget = std::chrono::seconds(4);

    const uint32_t seed = KillLoopSeed("unzip kill loop");
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);

    // The first generation in place, and how long one unpack takes here, so
    // that the kills spread over the whole of one.
    const auto timed = std::chrono::steady_clock::now();
    ASSERT_TRUE(DefaultZipHelper().UnZip(Archive(0).string(), target.string()).ok());
    const auto unpackTime = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - timed);
    ASSERT_EQ(WholeGeneration(), 0);
    int current = 0;

    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    int leftStaging = 0;
    int tookNew = 0;
    for (; rounds < kMaxRounds &&
           (rounds < kMinRounds || std::chrono::steady_clock::now() - start < kBudget);
         ++rounds) {
        SCOPED_TRACE("round " + std::to_string(rounds));
        auto adopt = [&](char done) {
            EXPECT_EQ(done, (current + 1) % kGenerations);
            current = done;
        };
        const int acksBeforeKill = std::uniform_int_distribution<int>(0, 2)(random);
        const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int64_t>(
            0, std::max<int64_t>(2 * unpackTime.count(), 1000))(random));
        const int from = current;
        ASSERT_NO_FATAL_FAILURE(KillRound<char>([this, from](int fd) { RunUnpacker(fd, from); },
                                                acksBeforeKill, delay, adopt));
        ASSERT_FALSE(HasFailure());

        // The last reported generation, or the one in flight when the kill
        // came after its swap but before its report.
        const int held = WholeGeneration();
        ASSERT_TRUE(held == current || held == (current + 1) % kGenerations)
            << "the folder holds generation " << held << " after generation " << current
            << " was reported";
        // What the player opens next: every level file of the folder.
        for (const auto& entry : fs::directory_iterator(target)) {
            ASSERT_TRUE(StoryLoads(entry.path())) << entry.path().filename();
        }
        tookNew += held != current ? 1 : 0;
        current = held;
        leftStaging += fs::exists(DefaultZipHelper::StagingDir(target.string())) ? 1 : 0;
        // Nothing but the archives, the folder and what stays beside it.
        for (const auto& entry : fs::directory_iterator(root)) {
            const std::string name = entry.path().filename().string();
            ASSERT_TRUE(entry.path().extension() == ".zip" || entry.path() == target ||
                        entry.path() == DefaultZipHelper::StagingDir(target.string()) ||
                        entry.path() == DefaultZipHelper::RetiredDir(target.string()))
                << name;
        }
    }
    std::cout << rounds << " kills, " << leftStaging << " inside an unpack, " << tookNew
              << " between the swap and its report; one unpack takes " << unpackTime.count()
              << " us" << std::endl;
    EXPECT_GE(rounds, kMinRounds);
    // Kills that fell in the middle of an unpack are what this test is for.
    EXPECT_GT(leftStaging, 0);

    // The next unpack clears what the last kill left.
    const int next = (current + 1) % kGenerations;
    ASSERT_TRUE(DefaultZipHelper().UnZip(Archive(next).string(), target.string()).ok());
    EXPECT_EQ(WholeGeneration(), next);
    EXPECT_FALSE(fs::exists(DefaultZipHelper::StagingDir(target.string())));
    EXPECT_FALSE(fs::exists(DefaultZipHelper::RetiredDir(target.string())));
}

}  // namespace
