#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace oru::fuzz {
// Test names and failures show the target by its name.
void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}
}  // namespace oru::fuzz

namespace {

namespace fs = std::filesystem;
using oru::fuzz::Target;

std::vector<fs::path> FilesIn(const fs::path& dir) {
    std::vector<fs::path> files;
    if (fs::is_directory(dir)) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class FuzzReplayTest : public ::testing::TestWithParam<Target> {
  protected:
    void TearDown() override { oru::fuzz::SetViolationHandler(nullptr); }

    // Every file goes through the target's body as the fuzzer gave it; a
    // broken rule fails the test with the file's name instead of aborting.
    void Replay(const std::vector<fs::path>& files) {
        for (const fs::path& file : files) {
            oru::fuzz::SetViolationHandler([&file](const std::string& what) {
                ADD_FAILURE() << file.string() << ": " << what;
            });
            GetParam().run(Contents(file));
        }
    }
};

TEST_P(FuzzReplayTest, KeptCorpusPasses) {
    const auto files = FilesIn(fs::path(ORU_FUZZ_DIR) / "corpus" / GetParam().name);
    ASSERT_FALSE(files.empty()) << "no seeds for " << GetParam().name;
    Replay(files);
}

// Each file here once crashed the target or broke one of its rules.
TEST_P(FuzzReplayTest, RegressionsPass) {
    Replay(FilesIn(fs::path(ORU_FUZZ_DIR) / "regressions" / GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(oru::fuzz::Targets()),
                         [](const ::testing::TestParamInfo<Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
