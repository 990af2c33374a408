/*
 * Fetches two packaged pages through the service client and passes each body to
 * engine::HtmlToText, so the checks look at a title and a row of blocks, not at raw markup. The
 * fixture names the packaged folder and restarts the services before the requests are made. Both
 * pages go through the same loop, and a path that is no page must answer 404.
 */
#include <gtest/gtest.h>

#include "engine/html_text.h"
#include "service_client.h"

namespace svctest {
namespace {

// The pages the app links to, as the services ship them.
class WebPagesTest : public ServicesTest {
  protected:
    void SetUp() override {
        ServicesTest::SetUp();
        _options.packagedDir = std::filesystem::path(ORU_ASSETS_DIR) / "services";
        // The folder is changed after the base SetUp has run, so the restart comes last and the
        // services start with it.
        Restart();
    }
};

TEST_F(WebPagesTest, ThePrivacyPolicyAndTheQuestionsAreChinesePagesWithACloseLink) {
    auto client = Client();
    const struct {
        const char* path;
        const char* title;
        const char* mentions;
    } cases[] = {
        {oru::DeploymentSettings::kEmbeddedPrivacyPath, "Oru隐私政策", "个人信息"},
        {"/h5/oru_preview/v1/question.html", "常见问题", "来电秀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto get = client.Get(c.path);
        ASSERT_TRUE(get);
        ASSERT_EQ(get->status, 200);
        EXPECT_EQ(get->get_header_value("Content-Type"), "text/html; charset=utf-8");
        const engine::HtmlDocument page = engine::HtmlToText(get->body);
        EXPECT_EQ(page.title, c.title);
        ASSERT_FALSE(page.blocks.empty());
        EXPECT_EQ(page.blocks.front().kind, engine::HtmlBlock::Kind::Heading);
        EXPECT_EQ(page.blocks.front().text, c.title);
        bool mentioned = false;
        // Counted, not just noted, so that a second close link fails the test as surely as a
        // missing one.
        int closeLinks = 0;
        for (const auto& block : page.blocks) {
            mentioned = mentioned || block.text.find(c.mentions) != std::string::npos;
            closeLinks += block.href == "oru://close" ? 1 : 0;
        }
        EXPECT_TRUE(mentioned);
        EXPECT_EQ(closeLinks, 1) << "one way back that the app understands";
        EXPECT_EQ(page.blocks.back().href, "oru://close") << "the close link ends the page";
    }
    EXPECT_EQ(client.Get("/policies/other.html")->status, 404);
}

}  // namespace
}  // namespace svctest
