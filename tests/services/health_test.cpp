#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "services.h"

TEST(ReferenceServices, HealthAnswersJson) {
    services::ReferenceServices server;
    const int port = server.Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.Serve(); });
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/health");
    server.Stop();
    serving.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(res->body, R"({"service":"oru-services","status":"ok"})");
}
