#include <gtest/gtest.h>

#include <string>

#include "numerical/frozen_manager.h"
#include "numerical/numerical_config.h"
#include "story/format/growth_rules.h"
#include "upgrade_rules.h"

namespace oru {
namespace {

// The story tool reads the growth tables with its own copy of the app's
// rule and repeats what the services pay: both must stay the app's.
TEST(GrowthRulesDrift, TheToolReadsTablesAsTheAppDoes) {
    for (const char* text :
         {"600\n600\n", "600", "",
          "\xEF\xBB\xBF"
          "7\n",
          " 12 \r\n+3\n-4\nx\n", "+-1\n2147483648\n-2147483648\n1e3\n0x10\n\t\v\f9\n", "\n\n"}) {
        EXPECT_EQ(ParseGrowthTable(text), NumericalConfig::Parse(text)) << text;
    }
}

TEST(GrowthRulesDrift, TheToolPaysAndFreezesAsTheServicesAndTheAppDo) {
    EXPECT_EQ(kCoinsPerFill, services::kCoinsPerUpgrade);
    EXPECT_EQ(kFreezeSeconds, services::kCoolSeconds);
    EXPECT_EQ(kFreezeSeconds, FrozenManager::FROZEN_SECONDS);
}

}  // namespace
}  // namespace oru
