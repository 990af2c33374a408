/*
 * Checks that an unpack is all or nothing: a refused archive leaves the folder tree as it was, and
 * a good one is merged into what the folder already holds. Each test builds an archive, unpacks it
 * into a folder seeded with two files, and compares snapshots of the tree. A table of hostile
 * archives pairs each one with the reason its refusal must give. Later tests cover size limits,
 * leftovers of a killed run, entry listing, the unpacker reached through the shell, and the name
 * check by itself.
 */
#include "net/zip_helper.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/log.h"
#include "net/zip_fixture.h"

namespace {

namespace fs = std::filesystem;
using oru::DefaultZipHelper;
using zipfix::MakeZip;
using zipfix::ReadAll;
using zipfix::Tree;
using zipfix::WriteAll;
using zipfix::ZipEntry;

// The target lies two levels below `root`, so an entry that climbs out, such as "../x", would land
// in root/data, where a snapshot of `root` still sees it.
class ZipHelperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "oru-zip-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs the string's writable buffer, and
        // `pattern` holds the real folder name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        target = root / "data" / "story";
        zipPath = root / "in.zip";
        // What an earlier unpack left, which a refused one must keep.
        WriteAll(target / "level_2.st", "level two as it was");
        // No archive here has this name, so its survival shows that an unpack merges into the
        // folder and does not replace it.
        WriteAll(target / "keep.txt", "not in any archive");
    }
    void TearDown() override { fs::remove_all(root); }

    // The target is given with a trailing slash here, while the shell's test gives it without one;
    // both forms must work.
    engine::ErrorOr<void> UnZip(const oru::UnzipLimits& limits = {}) {
        return DefaultZipHelper(limits).UnZip(zipPath.string(), target.string() + "/");
    }

    fs::path root;
    fs::path target;
    fs::path zipPath;
};

struct Hostile {
    std::string label;
    // Writes the archive to the path (and may set up the folders).
    std::function<void(const fs::path& zip, const fs::path& root, const fs::path& target)> make;
    // Must occur in the returned error and also in a logged warning, so that an archive refused
    // for some other reason fails the test.
    std::string reason;
};

// The lambdas copy `good` with [=] because they run after this function has returned. In many
// cases a good entry precedes the bad one, so an unpacker that writes as it reads would leave a
// trace.
std::vector<Hostile> HostileArchives() {
    const std::string good = "good data";
    return {
        {"parent",
         [=](auto& zip, auto&, auto&) {
             MakeZip(zip, {{"ok.st", good}, {"../x", "out"}});
         },
         "\"..\""},
        {"nested parent",
         [=](auto& zip, auto&, auto&) {
             // The first ".." only cancels "a"; the second leaves the target, so the path would
             // end at root/data/x.
             MakeZip(zip, {{"a/../../x", "out"}});
         },
         "\"..\""},
        {"absolute",
         [=](auto& zip, auto&, auto&) {
             MakeZip(zip, {{"/abs", "out"}});
         },
         "absolute"},
        {"absolute into the data folder",
         [=](auto& zip, auto& root, auto&) {
             // Unlike "/abs", this path lies inside the test's folder, so a write there would show
             // in the snapshot.
             MakeZip(zip, {{(root / "data" / "x").string(), "out"}});
         },
         "absolute"},
        {"drive and backslash",
         [=](auto& zip, auto&, auto&) {
             // Both a drive letter and a backslash are wrong here; the backslash is the reason
             // expected.
             MakeZip(zip, {{"C:\\x", "out"}});
         },
         "backslash"},
        {"drive letter",
         [=](auto& zip, auto&, auto&) {
             MakeZip(zip, {{"C:/x", "out"}});
         },
         "drive letter"},
        {"backslash parent",
         [=](auto& zip, auto&, auto&) {
             // On Linux a backslash is an ordinary character in a file name, yet the name must be
             // refused there too.
             MakeZip(zip, {{"a\\..\\b", "out"}});
         },
         "backslash"},
        {"second spelling of a path",
         [=](auto& zip, auto&, auto&) {
             // The two names differ as strings but lead to the same file, so comparing names alone
             // would not find the duplicate.
             MakeZip(zip, {{"a.st", good}, {"./a.st", "again"}});
         },
         "\".\""},
        {"link then a write through it",
         [=](auto& zip, auto& root, auto&) {
             // The data of a link entry is the link's target, so "link/x" would be written to
             // root/data/x.
             MakeZip(zip, {{"ok.st", good},
                           {"link", (root / "data").string(), S_IFLNK | 0777},
                           {"link/x", "through the link"}});
         },
         "link entry"},
        {"device entry",
         [=](auto& zip, auto&, auto&) {
             MakeZip(zip, {{"dev", "", S_IFCHR | 0644}});
         },
         "special file"},
        {"duplicate names",
         [=](auto& zip, auto&, auto&) {
             // Both names are ten characters long, as PatchBytes needs; the patch turns the second
             // into the first in both of its headers.
             MakeZip(zip, {{"level_2.st", "first"}, {"level_3.st", "second"}});
             zipfix::PatchBytes(zip, "level_3.st", "level_2.st");
         },
         "duplicate entry"},
        {"declared size far beyond the data",
         [=](auto& zip, auto&, auto&) {
             // The entry holds 100 bytes and declares 4294967040. That stays below 0xFFFFFFFF,
             // which in a zip header refers to a separate 64-bit size.
             MakeZip(zip, {{"ok.st", good}, {"big.st", std::string(100, 'b')}});
             zipfix::PatchDeclaredSize(zip, "big.st", 0xFFFFFF00u);
         },
         "declared size"},
        {"inflates beyond its declared size",
         [=](auto& zip, auto&, auto&) {
             // 4194304 zero bytes compress to very little, and the header then claims 10. A check
             // of declared sizes alone would let this pass; only counting while inflating finds
             // it.
             MakeZip(zip, {{"ok.st", good}, {"bomb.st", std::string(4 << 20, '\0')}});
             zipfix::PatchDeclaredSize(zip, "bomb.st", 10);
         },
         "inflates beyond"},
        {"a million empty entries",
         [=](auto& zip, auto&, auto&) { zipfix::MakeManyEmptyEntries(zip, 1'000'000); },
         "too many entries"},
        {"truncated file",
         [=](auto& zip, auto&, auto&) {
             MakeZip(zip, {{"ok.st", good}, {"level_3.st", std::string(5000, 'c')}});
             std::string bytes = ReadAll(zip);
             // A zip's directory stands at the end of the file, so cutting off the second half
             // removes what a reader needs first.
             WriteAll(zip, bytes.substr(0, bytes.size() / 2));
         },
         "not a readable zip"},
        {"damaged data after a good entry",
         [=](auto& zip, auto&, auto&) {
             // Noise, so that the damage lands in the data and not past it.
             std::string noise;
             // A fixed seed gives the same archive on every run. The first step makes x
             // 1015568748, whose top byte is 60; the top byte is taken because the low bits of
             // such a generator repeat quickly.
             uint32_t x = 1;
             for (int i = 0; i < 20000; ++i) {
                 x = x * 1664525u + 1013904223u;
                 noise.push_back(static_cast<char>(x >> 24));
             }
             MakeZip(zip, {{"level_2.st", "new level two"}, {"level_3.st", noise}});
             std::string bytes = ReadAll(zip);
             // The first match is the name in the local header, with the entry's data behind it.
             // Noise hardly compresses, so 10000 bytes further on is about the middle of some
             // 20000.
             const size_t data = bytes.find("level_3.st") + 10000;
             // XOR with a nonzero value changes the byte whatever it was.
             bytes[data] = static_cast<char>(bytes[data] ^ 0x55);
             WriteAll(zip, bytes);
         },
         "damaged or truncated"},
        {"link left in the folder",
         [=](auto& zip, auto& root, auto& target) {
             fs::create_directories(root / "elsewhere");
             // The link points to a folder under `root`, so a write through it would change the
             // snapshot.
             fs::create_directory_symlink(root / "elsewhere", target / "out");
             MakeZip(zip, {{"ok.st", good}, {"out/x", "through the old link"}});
         },
         "passes through a file or link"},
    };
}

// Each archive is refused with its reason and a warning, and nothing under
// the test's folder changes: not the target, not beside it, not above it.
TEST_F(ZipHelperTest, HostileArchivesAreRefusedAndChangeNothing) {
    for (const Hostile& hostile : HostileArchives()) {
        SCOPED_TRACE(hostile.label);
        fs::remove(zipPath);
        hostile.make(zipPath, root, target);
        // A failed ASSERT inside `make` only leaves that helper, so it has to be checked here.
        // This also ends the loop once an earlier case has failed.
        ASSERT_FALSE(HasFailure());
        // Taken after `make`, which writes the archive under `root` and may add folders and links.
        const auto before = Tree(root);

        engine::LogCapture log;
        auto result = UnZip();

        ASSERT_FALSE(result.ok());
        EXPECT_NE(result.error().message.find(hostile.reason), std::string::npos)
            << result.error().message;
        bool warned = false;
        for (const engine::LogLine& line : log.Lines()) {
            // One and the same line must be a warning, say "refused" and give the reason.
            warned |= line.level == engine::LogLevel::Warning &&
                      line.message.find("refused") != std::string::npos &&
                      line.message.find(hostile.reason) != std::string::npos;
        }
        EXPECT_TRUE(warned);
        EXPECT_EQ(Tree(root), before);
        EXPECT_EQ(ReadAll(target / "level_2.st"), "level two as it was");
        // Only the last case makes these two; for the others there is nothing to remove, which is
        // no error.
        fs::remove_all(root / "elsewhere");
        fs::remove(target / "out");
    }
}

// The two entries make 1200 bytes, beyond a total of 1000 although each has only 600. With the
// total at exactly 1200 they fit, so the limit itself is still allowed.
TEST_F(ZipHelperTest, SizeLimitsCountEveryEntry) {
    // Each entry is under the per-entry limit; together they are not.
    MakeZip(zipPath, {{"a.st", std::string(600, 'a')}, {"b.st", std::string(600, 'b')}});
    const auto before = Tree(root);
    auto result = UnZip({.maxEntries = 10, .maxEntryBytes = 1000, .maxTotalBytes = 1000});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("beyond the limit"), std::string::npos);
    EXPECT_EQ(Tree(root), before);

    auto fits = UnZip({.maxEntries = 10, .maxEntryBytes = 1000, .maxTotalBytes = 1200});
    EXPECT_TRUE(fits.ok()) << fits.error().message;
}

TEST_F(ZipHelperTest, GoodArchiveUnpacksWholeBesideWhatWasThere) {
    // The story package lives in the folder it unpacks into.
    zipPath = target / "story_v2.zip";
    // "sub/deeper/file.bin" comes without entries for its folders, so they must be made on the
    // way, while "dir/" is a folder entry with nothing in it.
    MakeZip(zipPath, {{"level_2.st", "new level two"},
                      {"level_3.st", std::string(300000, 'c')},
                      {"dir/", ""},
                      {"sub/deeper/file.bin", "deep"},
                      {"..level", "dots are fine inside a name"}});
    // Kept to show that the archive, which lies in the very folder being updated, comes through
    // byte for byte.
    const std::string zipBytes = ReadAll(zipPath);

    auto result = UnZip();

    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{
                                {"story_v2.zip", zipBytes},
                                {"keep.txt", "not in any archive"},
                                {"level_2.st", "new level two"},
                                {"level_3.st", std::string(300000, 'c')},
                                {"dir/", ""},
                                {"sub/", ""},
                                {"sub/deeper/", ""},
                                {"sub/deeper/file.bin", "deep"},
                                {"..level", "dots are fine inside a name"},
                            }));
    // The working folders must be gone after a success. The count below then expects ten paths
    // under root/data: the nine listed above and the target folder itself.
    EXPECT_FALSE(fs::exists(DefaultZipHelper::StagingDir(target.string())));
    EXPECT_FALSE(fs::exists(DefaultZipHelper::RetiredDir(target.string())));
    // Only the folder itself is beside it.
    EXPECT_EQ(Tree(target.parent_path()).size(), Tree(target).size() + 1);
}

TEST_F(ZipHelperTest, MissingFolderIsMade) {
    // This removes the target's parent as well, so more than one level has to be made; the archive
    // lies in `root` and stays.
    fs::remove_all(root / "data");
    MakeZip(zipPath, {{"level_4.st", "four"}});
    auto result = UnZip();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{{"level_4.st", "four"}}));
}

// A killed unpack leaves its staging folder, or (between the two renames of
// the fallback swap) the old folder moved aside with none in its place.
TEST_F(ZipHelperTest, LeftoversOfAKilledUnpackAreClearedOrPutBack) {
    const fs::path staging = DefaultZipHelper::StagingDir(target.string());
    const fs::path retired = DefaultZipHelper::RetiredDir(target.string());
    WriteAll(staging / "level_2.st", "half writ");
    // Now the target is missing, its old content is in `retired` and `staging` is half written, as
    // after a kill between the two renames.
    fs::rename(target, retired);

    // Even an archive that is then refused finds the old folder back.
    MakeZip(zipPath, {{"../x", "out"}});
    EXPECT_FALSE(UnZip().ok());
    EXPECT_EQ(ReadAll(target / "level_2.st"), "level two as it was");
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(retired));

    // The other kind of leftover: the target is in place and only `staging` remains. Its junk must
    // not get into the result.
    WriteAll(staging / "junk", "left by a kill");
    MakeZip(zipPath, {{"level_3.st", "three"}});
    ASSERT_TRUE(UnZip().ok());
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{
                                {"keep.txt", "not in any archive"},
                                {"level_2.st", "level two as it was"},
                                {"level_3.st", "three"},
                            }));
    EXPECT_FALSE(fs::exists(staging));
}

// Folders are dropped from the names and folder entries are skipped: "dir/level_2.st" is listed as
// "level_2.st" and "dir/" not at all. An empty file is still listed.
TEST_F(ZipHelperTest, EntryNamesAreFileNamesInArchiveOrder) {
    MakeZip(zipPath,
            {{"level_3.st", "3"}, {"dir/", ""}, {"dir/level_2.st", "2"}, {"trigger.st", ""}});
    auto names = DefaultZipHelper().GetZipAllEntryNames(zipPath.string());
    ASSERT_TRUE(names.ok()) << names.error().message;
    EXPECT_EQ(names.value(), (std::vector<std::string>{"level_3.st", "level_2.st", "trigger.st"}));

    // An unreadable or absent archive gives an error and not an empty list.
    WriteAll(zipPath, "no zip at all");
    EXPECT_FALSE(DefaultZipHelper().GetZipAllEntryNames(zipPath.string()).ok());
    EXPECT_FALSE(DefaultZipHelper().GetZipAllEntryNames((root / "absent.zip").string()).ok());
}

// The hand-made archive of the million-entry case, checked at a small count:
// libzip reads the same layout, so the refusal above is for the count alone.
TEST_F(ZipHelperTest, HandMadeManyEntryArchiveIsAnArchive) {
    // Forty entries go past the 36 names of one character, so names of two characters occur as
    // well: entry 35 is "z", entry 36 is "01".
    zipfix::MakeManyEmptyEntries(zipPath, 40);
    auto names = DefaultZipHelper().GetZipAllEntryNames(zipPath.string());
    ASSERT_TRUE(names.ok()) << names.error().message;
    EXPECT_EQ(names->size(), 40u);
    ASSERT_TRUE(UnZip().ok());
    EXPECT_EQ(ReadAll(target / "z"), "");
    EXPECT_EQ(ReadAll(target / "01"), "");  // entry 36, base 36 low digit first
}

// The app's unpacker goes through the shell's file utility; on the desktop
// that is ours, and a refusal there must reach the caller as an error.
TEST_F(ZipHelperTest, TheShellsUnpackerUnpacksAndRefusesLikeTheSafeOne) {
    MakeZip(zipPath, {{"level_3.st", "three"}, {"dir/", ""}, {"dir/level_4.st", "four"}});
    auto unzip = oru::ZipHelper::Get();
    engine::LogCapture log;
    ASSERT_TRUE(unzip->UnZip(zipPath.string(), target.string()).ok());
    EXPECT_TRUE(
        log.Contains("Zip --- zippath = " + zipPath.string() + ", dest = " + target.string()));
    EXPECT_EQ(Tree(target), (std::map<std::string, std::string>{
                                {"keep.txt", "not in any archive"},
                                {"level_2.st", "level two as it was"},
                                {"level_3.st", "three"},
                                {"dir/", ""},
                                {"dir/level_4.st", "four"},
                            }));
    auto names = unzip->GetZipAllEntryNames(zipPath.string());
    ASSERT_TRUE(names.ok()) << names.error().message;
    EXPECT_EQ(names.value(), (std::vector<std::string>{"level_3.st", "level_4.st"}));

    // The valid replacement of level_2.st comes first, so the unchanged tree below shows that
    // nothing was applied before the refusal.
    MakeZip(zipPath, {{"level_2.st", "replaced?"}, {"../x", "out"}});
    const auto before = Tree(root);
    EXPECT_FALSE(oru::ZipHelper::Get()->UnZip(zipPath.string(), target.string()).ok());
    EXPECT_TRUE(log.Contains("climbs out")) << "the shell logs why";
    EXPECT_EQ(Tree(root), before);
    EXPECT_FALSE(fs::exists(root / "data" / "x"));

    WriteAll(zipPath, "no zip at all");
    EXPECT_FALSE(oru::ZipHelper::Get()->GetZipAllEntryNames(zipPath.string()).ok());
}

TEST(UnsafeEntryName, PlainAndNestedNamesPass) {
    // Dots are refused only as a whole path part: "a..b", "..." and "..a" contain them inside a
    // longer name and pass.
    for (const char* name : {"level_2.st", "a/b/c.png", "dir/", "a..b", "...", "..a", "é.st"}) {
        EXPECT_EQ(oru::UnsafeEntryName(name), std::nullopt) << name;
    }
    // Empty parts, as in "a//b", are refused too, and so is "a/..", though it would lead no
    // further up than the target itself.
    for (const char* name : {"", "/", "a//b", "a/./b", "..", "a/..", "../", "z:x", "\\x"}) {
        EXPECT_NE(oru::UnsafeEntryName(name), std::nullopt) << name;
    }
}

}  // namespace
