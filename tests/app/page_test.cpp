#include <gtest/gtest.h>

#include "app/page.h"
#include "engine/log.h"
#include "engine/templates.h"
#include "engine_fixture.h"

namespace {

using Journal = std::vector<std::string>;
Journal* g_journal = nullptr;

// Notes its hooks in the journal under its "name" parameter.
class NotingPage : public oru::BasePageScript {
  public:
    std::string_view Kind() const override { return "NotingPage"; }
    void OnCreate() override { Note("create"); }
    void OnPageReShow() override { Note("reshow"); }
    void OnPageDestroy() override {
        Note("destroy");
        BasePageScript::OnPageDestroy();
    }
    void Note(const std::string& what) {
        if (g_journal) {
            g_journal->push_back(GetParam<std::string>("name", "?") + "." + what);
        }
    }
};

class PageTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_journal = &journal;
        engine::ComponentFactory::Register<NotingPage>("NotingPage");
        oru::PageManager::ResetForTests();
    }
    void TearDown() override {
        EngineTest::TearDown();
        oru::PageManager::ResetForTests();
        g_journal = nullptr;
    }
    oru::BasePageScript* Open(const std::string& name, const std::string& ui = "Noting") {
        return oru::PageManager::GetInstance().OpenPage(ui, oru::PageParams{{"name", name}});
    }
};

}  // namespace

TEST_F(PageTest, PagesStackWithDeeperCamerasAndReShowWhenTheTopCloses) {
    oru::BasePageScript* a = Open("a");
    oru::BasePageScript* b = Open("b");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Camera()->depth, 1);
    EXPECT_EQ(b->Camera()->depth, 2);
    EXPECT_EQ(oru::PageManager::GetInstance().OpenPageNames(),
              (std::vector<std::string>{"Noting", "Noting"}));
    b->finish();
    EXPECT_EQ(journal, (Journal{"a.create", "b.create", "b.destroy", "a.reshow"}));
    EXPECT_EQ(oru::PageManager::GetInstance().PageCount(), 1u);
    EXPECT_EQ(a->GetParam<int>("name", 7), 7) << "a value of another type gives the default";
    EXPECT_EQ(a->GetParam<std::string>("name", "", true), "a");
    EXPECT_EQ(a->GetParam<std::string>("name", "gone"), "gone");
}

TEST_F(PageTest, ClosingTwiceAndBadNamesAreLogged) {
    engine::LogCapture log;
    oru::BasePageScript* a = Open("a");
    auto& manager = oru::PageManager::GetInstance();
    manager.ClosePage(a);
    manager.ClosePage(a);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "pageScript not found"));
    manager.ClosePage(nullptr);
    EXPECT_TRUE(log.Has(engine::LogLevel::Error, "pageScript need to be closed can't be null"));
    EXPECT_EQ(manager.OpenPage("NoSuchUi"), nullptr);
    EXPECT_TRUE(log.Contains("配置文件未配置此UI" + std::string("NoSuchUi")));
    EXPECT_EQ(manager.OpenPage("NoPage"), nullptr);
    EXPECT_TRUE(log.Contains("page instantiate field") || log.Contains("no page component"));
    EXPECT_EQ(manager.PageCount(), 0u);
}

TEST_F(PageTest, ASceneLoadRemovesEveryPageWithoutTheirHooks) {
    E().Scenes().Register("Next", [](engine::Scene&) {});
    Open("a");
    Open("b");
    journal.clear();
    E().Scenes().LoadScene("Next");
    E().RunFrame();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(oru::PageManager::GetInstance().PageCount(), 0u);
    EXPECT_EQ(oru::PageManager::GetInstance().gameObject().ChildCount(), 0u);
    EXPECT_EQ(Open("c")->Camera()->depth, 1) << "a new stack starts at depth 1";
}
