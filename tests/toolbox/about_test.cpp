/*
 * Opens the about and settings pages through PageManager, presses their buttons as a user would,
 * and checks the resulting text, clipboard, toasts and open pages. SetUp fills a deployment with
 * known values before a page opens, so the expected strings and addresses can be worked out from
 * it. Click and Top work on whichever page is topmost, so a test has to follow what its last click
 * opened.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/core/page.h"
#include "app/core/toast.h"
#include "engine/audio.h"
#include "engine/clipboard.h"
#include "engine/settings_store.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine_fixture.h"
#include "platform/deployment.h"
#include "toolbox/about_script.h"
#include "toolbox/settings_script.h"
#include "toolbox/webview_script.h"

namespace oru {
namespace {

// The about page and the settings page's ways out, over the packaged UI
// table, with a deployment of the test's own.
class AboutTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine::SettingsStore::ResetForTests();
        engine::Clipboard::ResetForTests();
        engine::AudioDevice::ResetForTests();
        // After a fatal failure here gtest skips the test body but still runs TearDown.
        ASSERT_TRUE(engine::AudioDevice::Instance().Open(engine::AudioMode::Silent));
        engine::Resources::Configure(ORU_ASSETS_DIR, ProcessDataDir());
        RegisterPageComponents();
        RegisterToolboxComponents();
        RegisterWebviewComponents();
        engine::ComponentFactory::Register<ToastScript>("ToastScript");
        auto settings = DeploymentSettings::Development();
        settings.user_group = "246813579";
        // Nothing listens on port 9 of the loopback: the web pages opened
        // here fail at once and quietly.
        settings.caller_show_host = "http://127.0.0.1:9";
        settings.privacy_url = "http://127.0.0.1:9/policies/privacy.html";
        Deployment::Set(settings);
        PageManager::ResetForTests();
        PageManager::GetInstance();
    }
    // The pages go first, while the deployment and the engine fixture still stand. Audio and
    // settings are reset after the fixture's own teardown.
    void TearDown() override {
        PageManager::ResetForTests();
        Deployment::ResetForTests();
        engine::Clipboard::ResetForTests();
        EngineTest::TearDown();
        engine::AudioDevice::ResetForTests();
        engine::SettingsStore::ResetForTests();
    }
    BasePageScript* Top() { return PageManager::GetInstance().TopPage(); }
    // The path is looked up from the top page's object. The frame afterwards lets the page act on
    // the click before the test checks anything. A failed assertion leaves only this helper, and
    // the test carries on.
    void Click(const std::string& path) {
        engine::GameObject* object = Top()->gameObject().Find(path);
        ASSERT_NE(object, nullptr) << path;
        object->GetComponent<engine::Button>()->OnPointerClick({});
        E().RunFrame();
    }
    static std::string TextAt(engine::GameObject& root, const char* path) {
        engine::GameObject* object = root.Find(path);
        auto* text = object ? object->GetComponent<engine::Text>() : nullptr;
        return text ? text->text : "<none>";
    }
    // Searches every object, not just those below the top page, and skips a toast that has no
    // content text.
    static std::vector<std::string> Toasts() {
        std::vector<std::string> shown;
        engine::ForEachObject([&](engine::GameObject& o) {
            if (auto* toast = o.GetComponent<ToastScript>(); toast && toast->ContentText()) {
                shown.push_back(toast->ContentText()->text);
            }
        });
        return shown;
    }
};

// The group number from SetUp is expected in three forms: behind a prefix on the button, alone on
// the clipboard, and as the button's whole text with an ending in the toast. Comparing the whole
// list also fails if a second toast appears.
TEST_F(AboutTest, TheContactCopiesTheGroupNumberAndSaysSo) {
    PageManager::GetInstance().OpenPage(AboutScript::PAGE_NAME);
    E().RunFrame();
    auto* page = dynamic_cast<AboutScript*>(Top());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(TextAt(page->gameObject(), "Panel/ContactButton/Number"), "Oru群号：246813579");
    EXPECT_EQ(TextAt(page->gameObject(), "Panel/Version"), std::string("版本 ") + ORU_VERSION);

    Click("Panel/ContactButton");
    EXPECT_EQ(engine::Clipboard::GetText(), "246813579") << "the number alone, ready to paste";
    EXPECT_EQ(Toasts(), std::vector<std::string>{"Oru群号：246813579已成功复制到剪切板"});
}

struct WayCase {
    const char* page;  // where the tap starts
    const char* button;
    const char* opens;
    std::string url;  // "" when the page takes no address
};

TEST_F(AboutTest, EachLinkOpensItsPageWithItsAddress) {
    const std::vector<WayCase> cases = {
        {"Settings", "Panel/PersonalInfoButton", "PersonalInfo", ""},
        {"Settings", "Panel/AboutButton", "UiAbout", ""},
        {"Settings", "Panel/QuestionButton", "UiFullScreenWebview",
         "http://127.0.0.1:9/h5/oru_preview/v1/question.html"},
        {"UiAbout", "Panel/ProtocolText", "UiNormalWebview",
         "http://127.0.0.1:9/policies/privacy.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.button);
        PageManager::ResetForTests();
        PageManager::GetInstance().OpenPage(c.page);
        E().RunFrame();
        Click(c.button);
        // The names run from the bottom page to the top one, so a tap on the settings' about
        // button gives {"Settings", "UiAbout"}: the opener stays below.
        EXPECT_EQ(PageManager::GetInstance().OpenPageNames(),
                  (std::vector<std::string>{c.page, c.opens}));
        if (!c.url.empty()) {
            auto* web = dynamic_cast<BaseWebview*>(Top());
            ASSERT_NE(web, nullptr);
            EXPECT_EQ(web->Url(), c.url);
        } else if (std::string(c.opens) == "PersonalInfo") {
            // The fallback is false, so the check also fails when the parameter was not passed at
            // all.
            EXPECT_TRUE(Top()->GetParam<bool>("is_from_settings", false));
        }
        // Top() is the opened page here. Once it is finished, only the page where the tap started
        // may remain.
        Top()->finish();
        E().RunFrame();
        EXPECT_EQ(PageManager::GetInstance().OpenPageNames(), std::vector<std::string>{c.page});
    }
    PageManager::ResetForTests();
    PageManager::GetInstance().OpenPage(AboutScript::PAGE_NAME);
    E().RunFrame();
    Click("Panel/BackButton");
    // Click has already run one frame; two more let the last page close and leave the manager
    // empty.
    E().AdvanceFrames(2);
    EXPECT_EQ(PageManager::GetInstance().PageCount(), 0u);
}

}  // namespace
}  // namespace oru
