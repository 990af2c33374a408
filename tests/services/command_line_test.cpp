/*
 * Checks services::ParseCommandLine from both sides: a full set of options must land in the
 * matching fields, an empty list must give the defaults, and each refused list must come back as
 * an error value.
 */
#include <gtest/gtest.h>

#include "command_line.h"

namespace {

TEST(CommandLine, ReadsEveryOption) {
    auto line =
        services::ParseCommandLine({"--host", "::1", "--port", "0", "--data-dir", "/d", "--config",
                                    "/c.json", "--files", "/f", "--views-per-day", "3"});
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(line->host, "::1");
    EXPECT_EQ(line->port, 0);
    EXPECT_EQ(line->dataDir, "/d");
    EXPECT_EQ(line->configPath, "/c.json");
    EXPECT_EQ(line->filesDir, "/f");
    EXPECT_EQ(line->viewsPerDay, 3);

    auto defaults = services::ParseCommandLine({});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->host, "127.0.0.1");
    EXPECT_EQ(defaults->port, 8470);
    EXPECT_EQ(defaults->viewsPerDay, 5);
}

TEST(CommandLine, RefusesWhatItCannotServe) {
    const std::vector<std::vector<std::string>> cases = {
        {"--host", "0.0.0.0"},
        {"--host", "192.168.1.2"},
        {"--port", "70000"},
        {"--port", "-1"},
        {"--port", "80x"},
        {"--port"},
        {"--config"},
        {"--verbose"},
        {"--views-per-day", "many"},
    };
    for (const auto& args : cases) {
        // A case such as a lone --port has no args[1], so the size is tested first; args[0] is
        // read freely because each list holds at least the option.
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        auto line = services::ParseCommandLine(args);
        EXPECT_FALSE(line);
    }
}

}  // namespace
