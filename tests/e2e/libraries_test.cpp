#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

// The libraries oru opens itself when first needed, which therefore must
// not be loaded with it at start.
const std::vector<std::string> kOnFirstUse = {"libSDL2_mixer-2.0.so.0", "libcurl.so.4",
                                              "libSDL2_image-2.0.so.0"};

template <typename T>
T At(const std::string& file, size_t offset) {
    T value{};
    if (offset + sizeof(T) <= file.size()) {
        std::memcpy(&value, file.data() + offset, sizeof(T));
    }
    return value;
}

// The DT_NEEDED entries of a 64-bit ELF file: the dynamic section's entries
// name their library by an offset into the string table it links to.
std::vector<std::string> NeededLibraries(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    const auto header = At<Elf64_Ehdr>(file, 0);
    if (file.size() < sizeof header || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return {};
    }
    auto section = [&](size_t index) {
        return At<Elf64_Shdr>(file, header.e_shoff + index * header.e_shentsize);
    };
    std::vector<std::string> needed;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) {
            continue;
        }
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            const auto entry = At<Elf64_Dyn>(file, dynamic.sh_offset + at);
            if (entry.d_tag == DT_NULL) {
                break;
            }
            if (entry.d_tag == DT_NEEDED && entry.d_un.d_val < strings.sh_size) {
                needed.emplace_back(file.c_str() + strings.sh_offset + entry.d_un.d_val);
            }
        }
    }
    return needed;
}

TEST(LibrariesTest, OruDoesNotLoadTheLibrariesItOpensOnFirstUse) {
    const auto needed = NeededLibraries(std::filesystem::path(ORU_BIN_DIR) / "oru");
    // Read right: the libraries every start needs are there.
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libSDL2-2.0.so.0"), needed.end());
    EXPECT_NE(std::find(needed.begin(), needed.end(), "libSDL2_ttf-2.0.so.0"), needed.end());
    for (const std::string& library : kOnFirstUse) {
        EXPECT_EQ(std::find(needed.begin(), needed.end(), library), needed.end())
            << library << " is loaded at start";
    }
}

// Where the three are not installed, a first launch plays as it does with
// them (silently, offline, with the same pictures) and says once why.
TEST(LibrariesTest, WithoutThemTheAppStillRunsAndSaysWhy) {
    const std::filesystem::path scratch =
        std::filesystem::path(testing::TempDir()) / ("oru-libraries-" + std::to_string(getpid()));
    auto run = [&](bool refuse) {
        const std::filesystem::path dataDir = scratch / (refuse ? "refused" : "normal");
        std::filesystem::remove_all(dataDir);
        if (refuse) {
            std::string list;
            for (const std::string& library : kOnFirstUse) {
                list += (list.empty() ? "" : ",") + library;
            }
            setenv("ORU_REFUSE_LIBRARIES", list.c_str(), 1);
            setenv("LD_PRELOAD", ORU_REFUSE_LIBRARIES_SHIM, 1);
            // Under the sanitizers their runtime would want to come first.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS",
                   (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(), 1);
        }
        auto result =
            RunProcess({std::string(ORU_BIN_DIR) + "/oru", "--headless", "--log", "--clock",
                        "2026-03-02T16:12", "--data-dir", dataDir.string(), "--script",
                        std::string(ORU_E2E_DIR) + "/scripts/first_launch.oru"});
        unsetenv("LD_PRELOAD");
        unsetenv("ORU_REFUSE_LIBRARIES");
        return result;
    };
    const ProcessResult normal = run(false);
    const ProcessResult refused = run(true);
    std::filesystem::remove_all(scratch);
    ASSERT_EQ(normal.status, 0) << normal.err;
    ASSERT_EQ(refused.status, 0) << refused.err;
    // The scenes dumped along the way; the stored preferences that end the
    // output hold a fresh device id each run.
    auto dumps = [](const std::string& out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("{\"objects\"", 0) == 0) {
                lines.push_back(line);
            }
        }
        return lines;
    };
    const auto expected = dumps(normal.out);
    const auto got = dumps(refused.out);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_GE(got.size(), 5u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i] == expected[i]) << "dump " << i << " differs";
    }

    auto linesWith = [&](const std::string& text) {
        std::istringstream in(refused.err);
        int count = 0;
        for (std::string line; std::getline(in, line);) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    };
    EXPECT_EQ(linesWith("libSDL2_mixer-2.0.so.0"), 1) << refused.err;
    EXPECT_GE(linesWith("libcurl.so.4"), 1) << refused.err;
    EXPECT_EQ(normal.err.find("cannot load"), std::string::npos) << normal.err;
}

}  // namespace
