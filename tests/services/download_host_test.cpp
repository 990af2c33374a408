/*
 * Checks how files are served for download: lengths, ranges, missing names, paths that lead out of
 * the folder and the fallback to packaged files. The fixture writes a patterned archive, an empty
 * file and a text file beside the served folder, and the tests compare answers with the archive's
 * bytes kept in memory. Tests that need other folders change the options and restart the services,
 * since the running ones keep what they were started with. Most requests go through an ordinary
 * client; the one about HEAD on a kept connection uses a raw socket.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "raw_connection.h"
#include "service_client.h"

namespace svctest {
namespace {

class DownloadHostTest : public ServicesTest {
  protected:
    void SetUp() override {
        ServicesTest::SetUp();
        std::filesystem::create_directories(_dir / "files" / "story");
        // Larger than one chunk of the server's reader.
        _zip.resize(200000);
        // The pattern repeats every 251 bytes, which no power of two is a multiple of, so a lost
        // or doubled chunk shows. A shift of 65536 bytes, for example, moves the pattern by 25.
        for (size_t i = 0; i < _zip.size(); ++i) {
            _zip[i] = static_cast<char>(i * 31 % 251);
        }
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before a request asks for it.
        std::ofstream(_dir / "files" / "story" / "story_v2.zip", std::ios::binary) << _zip;
        std::ofstream(_dir / "files" / "empty.txt");
        // Lies next to the served folder; its text is what the refusal test searches for in the
        // answers.
        std::ofstream(_dir / "secret.txt") << "outside the folder";
    }
    std::string _zip;
};

TEST_F(DownloadHostTest, HeadAndGetAnnounceTheFileLength) {
    auto client = Client();
    const std::pair<const char*, std::string> files[] = {
        {"/story/story_v2.zip", _zip},
        {"/empty.txt", ""},
    };
    for (const auto& [path, content] : files) {
        SCOPED_TRACE(path);
        auto head = client.Head(path);
        ASSERT_TRUE(head);
        EXPECT_EQ(head->status, 200);
        // For the empty file this demands an explicit 0, as a missing header would read as an
        // empty string.
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(content.size()));
        EXPECT_TRUE(head->body.empty());

        auto get = client.Get(path);
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, 200);
        EXPECT_EQ(get->get_header_value("Content-Length"), std::to_string(content.size()));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 200000 binary bytes.
        EXPECT_TRUE(get->body == content);
    }
}

TEST_F(DownloadHostTest, MissingFilesAndFoldersAreNotFound) {
    auto client = Client();
    // A folder that exists, such as /story, is answered like a missing file, without a listing or
    // a redirect.
    for (const char* path : {"/story/story_v3.zip", "/story", "/nothing/here.zip"}) {
        SCOPED_TRACE(path);
        auto head = client.Head(path);
        auto get = client.Get(path);
        ASSERT_TRUE(head && get);
        EXPECT_EQ(head->status, 404);
        EXPECT_EQ(get->status, 404);
    }
}

TEST_F(DownloadHostTest, RefusesPathsOutsideTheFolder) {
    std::filesystem::create_symlink(_dir / "secret.txt", _dir / "files" / "story" / "link.txt");
    auto client = Client();
    // Dot segments are refused for their form, not for where they lead: /story/./story_v2.zip
    // names a file inside the folder and still gets 403. The last path has no such segment and is
    // refused because the link's target lies outside.
    for (const char* path :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/story/../../secret.txt",
          "/story/%2E%2E/%2e%2e/secret.txt", "/story/..%2f..%2fsecret.txt", "//secret.txt",
          "/story/./story_v2.zip", "/story\\..\\..\\secret.txt", "/story/link.txt"}) {
        SCOPED_TRACE(path);
        auto get = client.Get(path);
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, 403);
        EXPECT_EQ(get->body.find("outside the folder"), std::string::npos);
    }
}

TEST_F(DownloadHostTest, ServesAFolderGivenApart) {
    const auto elsewhere = _dir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::ofstream(elsewhere / "pack.zip") << "pack";
    _options.filesDir = elsewhere;
    Restart();
    auto get = Client().Get("/pack.zip");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->body, "pack");
    // The story file still exists in the default folder, so 404 shows that the given folder
    // replaces the default one.
    EXPECT_EQ(Client().Get("/story/story_v2.zip")->status, 404);
}

// What ships with the services is served when the operator's folder lacks
// it; a file of the same name in the operator's folder wins, and a link
// out of the packaged folder is refused like one out of the other.
TEST_F(DownloadHostTest, FallsBackToThePackagedFiles) {
    const auto packaged = _dir / "packaged";
    // The packaged folder is searched below its own files subfolder, whereas filesDir is itself
    // the served folder.
    std::filesystem::create_directories(packaged / "files" / "story");
    std::filesystem::create_directories(packaged / "files" / "extras");
    std::ofstream(packaged / "files" / "story" / "story_v2.zip") << "shipped story";
    std::ofstream(packaged / "files" / "extras" / "pack.zip") << "shipped pack";
    std::filesystem::create_symlink(_dir / "secret.txt", packaged / "files" / "out.txt");
    _options.packagedDir = packaged;
    Restart();
    auto client = Client();
    const struct {
        const char* path;
        int status;
        std::string body;
    } cases[] = {
        {"/story/story_v2.zip", 200, _zip},
        {"/extras/pack.zip", 200, "shipped pack"},
        {"/out.txt", 403, ""},
        {"/extras/other.zip", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto get = client.Get(c.path);
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, c.status);
        if (c.status == 200) {
            EXPECT_TRUE(get->body == c.body);
            // HEAD must pick the same file as GET: 200000 bytes for the story, 12 for the shipped
            // pack.
            EXPECT_EQ(client.Head(c.path)->get_header_value("Content-Length"),
                      std::to_string(c.body.size()));
        }
    }
    // No restart follows, so the choice between the two folders has to be made at each request.
    std::filesystem::remove(_dir / "files" / "story" / "story_v2.zip");
    EXPECT_EQ(client.Get("/story/story_v2.zip")->body, "shipped story");
}

// The app asks HEAD before a download on the same connection: an answer
// with a body there would be read as the start of the next one.
TEST_F(DownloadHostTest, HeadAnswersHeadersOnlyOnAKeptConnection) {
    RawConnection conn(_services.port());
    ASSERT_TRUE(
        conn.Send("HEAD /story/story_v2.zip HTTP/1.1\r\n\r\n"
                  "GET /story/story_v2.zip HTTP/1.1\r\n\r\n"));
    // The flag tells the reader that no body follows, although Content-Length announces 200000
    // bytes.
    auto head = conn.Read(/*head=*/true);
    auto get = conn.Read();
    ASSERT_TRUE(head && get);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers["content-length"], std::to_string(_zip.size()));
    EXPECT_EQ(head->headers["content-type"], "application/zip");
    EXPECT_EQ(get->status, 200);
    EXPECT_TRUE(get->body == _zip);
}

TEST_F(DownloadHostTest, ServesOneRangeOfAFile) {
    const size_t size = _zip.size();
    // Both ends of a range are inclusive, so 100-199 is 100 bytes. An end past the file is cut to
    // 199999, and a start at 200000 is already outside. The from and length fields give the
    // expected slice of the archive.
    const struct {
        const char* range;
        int status;
        size_t from;
        size_t length;
        std::string contentRange;
    } cases[] = {
        {"bytes=100-199", 206, 100, 100, "bytes 100-199/200000"},
        {"bytes=199990-", 206, 199990, 10, "bytes 199990-199999/200000"},
        {"bytes=-10", 206, size - 10, 10, "bytes 199990-199999/200000"},
        {"bytes=199990-300000", 206, 199990, 10, "bytes 199990-199999/200000"},
        {"bytes=200000-", 416, 0, 0, "bytes */200000"},
        // Not one satisfiable range of bytes: the whole file.
        {"bytes=5-1", 200, 0, size, ""},
        {"bytes=0-1,5-6", 200, 0, size, ""},
        {"lines=1-2", 200, 0, size, ""},
    };
    auto client = Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto get = client.Get("/story/story_v2.zip", {{"Range", c.range}});
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, c.status);
        // An absent header reads as an empty string, so the 200 cases also check that no
        // Content-Range is sent.
        EXPECT_EQ(get->get_header_value("Content-Range"), c.contentRange);
        EXPECT_TRUE(get->body == _zip.substr(c.from, c.length));
    }
}

}  // namespace
}  // namespace svctest
