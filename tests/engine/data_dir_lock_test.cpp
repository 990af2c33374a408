#include "engine/data_dir_lock.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class DataDirLockTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::path(testing::TempDir()) /
              ("oru-lock-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

}  // namespace

// A second copy on a folder in use is refused with a message naming the
// folder and the holder; once the first lets go, the folder is free again.
TEST_F(DataDirLockTest, ASecondLockFailsWhileTheFirstIsHeld) {
    auto first = engine::DataDirLock::Acquire(dir);
    ASSERT_TRUE(first) << first.error().message;
    auto second = engine::DataDirLock::Acquire(dir);
    ASSERT_FALSE(second);
    const std::string& message = second.error().message;
    EXPECT_NE(message.find("the data folder " + dir.string() + " is in use"), std::string::npos)
        << message;
    EXPECT_NE(message.find("(process " + std::to_string(getpid()) + ")"), std::string::npos)
        << message;

    first->Release();
    auto third = engine::DataDirLock::Acquire(dir);
    EXPECT_TRUE(third) << "a released folder is free";
    // Another folder is another lock.
    std::filesystem::create_directories(dir / "other");
    EXPECT_TRUE(engine::DataDirLock::Acquire(dir / "other"));
}

// The lock goes with its holder: a moved-from lock no longer holds it, and
// the one it moved to lets go when it ends.
TEST_F(DataDirLockTest, TheLockEndsWithItsHolder) {
    {
        auto taken = engine::DataDirLock::Acquire(dir);
        ASSERT_TRUE(taken);
        engine::DataDirLock kept = std::move(taken.value());
        EXPECT_FALSE(engine::DataDirLock::Acquire(dir));
    }
    EXPECT_TRUE(engine::DataDirLock::Acquire(dir));
}

// A second copy's raise reaches the copy that listens on the folder, once
// per request; with nobody listening the request says it was not heard.
TEST_F(DataDirLockTest, TheRaiseRequestReachesTheFirstCopy) {
    EXPECT_FALSE(engine::RequestRaise(dir)) << "nobody listens yet";
    // A socket file left by a copy that died does not keep the door shut.
    {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir / engine::RaiseListener::kSocketName).string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(fd);
        ASSERT_TRUE(std::filesystem::exists(path));
        EXPECT_FALSE(engine::RequestRaise(dir)) << "a dead copy hears nothing";
    }
    auto listener = engine::RaiseListener::Start(dir);
    ASSERT_TRUE(listener) << listener.error().message;
    EXPECT_FALSE(listener.value()->TakeRaise());
    EXPECT_TRUE(engine::RequestRaise(dir));
    EXPECT_TRUE(listener.value()->TakeRaise());
    EXPECT_FALSE(listener.value()->TakeRaise()) << "taken once";
    listener.value().reset();
    EXPECT_FALSE(engine::RequestRaise(dir)) << "a stopped copy hears nothing";
}

// Data folders deep enough that the socket's path is longer than a socket
// address holds still get their door.
TEST_F(DataDirLockTest, AFolderWithALongPathStillListens) {
    auto deep = dir / std::string(60, 'a') / std::string(60, 'b');
    std::filesystem::create_directories(deep);
    ASSERT_GT((deep / engine::RaiseListener::kSocketName).string().size(), 108u);
    auto listener = engine::RaiseListener::Start(deep);
    ASSERT_TRUE(listener) << listener.error().message;
    EXPECT_TRUE(engine::RequestRaise(deep));
    EXPECT_TRUE(listener.value()->TakeRaise());
}
