/*
 * Checks that the recharge component fills its label from the stored money record. The object is
 * built from a small JSON template, one frame is run, and the label's text is read back.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "business/login/login_manager.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"
#include "wardrobe/recharge_leftovers.h"

namespace oru {
namespace {

class RechargeManageTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());
        UserInfoManager::ResetForTests();
        RegisterRechargeLeftoverComponents();
    }
    void TearDown() override {
        UserInfoManager::ResetForTests();
        EngineTest::TearDown();
        engine::SettingsStore::ResetForTests();
    }

    // Builds a new object on each call, so a later call shows the record as it stands by then and
    // not a label filled earlier.
    std::string Shown() {
        auto made = engine::Instantiate(nlohmann::json::parse(R"({
            "name": "Recharge", "components": [{"kind": "RechargeManage"}],
            "children": [{"name": "CountText", "components": [{"kind": "Text"}]},
                         {"name": "BackButton", "components": [{"kind": "Button"}]}]})"));
        EXPECT_TRUE(made);
        // The label is read only after a frame, which gives the component its chance to fill it.
        E().RunFrame();
        return made.value()->Find("CountText")->GetComponent<engine::Text>()->text;
    }
};

// The label counts the diamonds (type 2) of the stored money record, not
// the coins, and 0 without a record.
TEST_F(RechargeManageTest, ShowsTheDiamondsOfTheStoredMoneyRecord) {
    EXPECT_EQ(Shown(), "0");
    UserMoneyBean money;
    // The record holds 580 of type 1 and 7 of type 2, so a mix-up of the types would show 580.
    money.coinList = {{1, 580}, {2, 7}};
    ASSERT_TRUE(UserInfoManager::saveUserMoneyBean(money));
    EXPECT_EQ(Shown(), "7");
}

}  // namespace
}  // namespace oru
