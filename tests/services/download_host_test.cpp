#include <gtest/gtest.h>

#include <fstream>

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
        for (size_t i = 0; i < _zip.size(); ++i) {
            _zip[i] = static_cast<char>(i * 31 % 251);
        }
        std::ofstream(_dir / "files" / "story" / "story_v2.zip", std::ios::binary) << _zip;
        std::ofstream(_dir / "files" / "empty.txt");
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
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(content.size()));
        EXPECT_TRUE(head->body.empty());

        auto get = client.Get(path);
        ASSERT_TRUE(get);
        EXPECT_EQ(get->status, 200);
        EXPECT_EQ(get->get_header_value("Content-Length"), std::to_string(content.size()));
        EXPECT_TRUE(get->body == content);
    }
}

TEST_F(DownloadHostTest, MissingFilesAndFoldersAreNotFound) {
    auto client = Client();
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
    EXPECT_EQ(Client().Get("/story/story_v2.zip")->status, 404);
}

}  // namespace
}  // namespace svctest
