#include "app/app_setup.h"

#include "app/main_scene.h"
#include "numerical/cooling_time_ad_dialog.h"
#include "numerical/frozen_manager.h"
#include "numerical/gift_script.h"

#include "business/logic/jump_recharge.h"
#include "business/login/login_manager.h"
#include "business/wechatpay/desktop_wechat_pay.h"

#include "app/core/page.h"
#include "app/pages.h"
#include "app/scene_router.h"
#include "app/splash.h"
#include "engine/engine.h"
#include "engine/templates.h"
#include "models/audio_manager.h"
#include "net/zip_helper.h"
#include "platform/desktop_alarm_clock.h"
#include "platform/desktop_report_helper.h"
#include "platform/desktop_shell.h"
#include "platform/nimbo.h"
#include "storage/prefs.h"

namespace oru {

void RegisterAppComponents() {
    RegisterPageComponents();
    RegisterRouterComponents();
    engine::ComponentFactory::Register<InitScript>("InitScript");
    engine::ComponentFactory::Register<SplashScript>("SplashScript");
    engine::ComponentFactory::Register<PrefacePlotScript>("PrefacePlotScript");
    engine::ComponentFactory::Register<PlaceholderPage>("PlaceholderPage");
    RegisterMainSceneComponents();
    RegisterFrozenComponents();
    RegisterAdDialogComponents();
    RegisterGiftComponents();
    RegisterJumpRechargeComponent();
}

engine::ErrorOr<void> StartApp() {
    RegisterAppComponents();
    RegisterDesktopShell();
    // The alarm clock is the user daemon oru-alarmd, started at the first call.
    RegisterDesktopAlarmClock();
    RegisterDesktopLoginActivity();
    // The WeChat payment: a payment page of ours and the reference
    // services' stand-in provider.
    RegisterDesktopWeChatPay();
    // The zip utility the story download unpacks with, on its worker.
    RegisterDesktopFileUtils();
    // The analytics component: rows queue in the data folder and go to the
    // report host in batches, stepped by the frame loop.
    RegisterDesktopReportHelper();
    // The switches of the reward videos come from the app host; until its
    // answer is in, and whenever it cannot be had, the copy from an earlier
    // start applies.
    NimboUpdater::Fetch();
    auto& scenes = engine::Engine::Get().Scenes();
    scenes.RegisterTemplate(SceneName::SPLASH_SCENE, "Scenes/Splash");
    scenes.RegisterTemplate(SceneName::MAIN_SCENE, "Scenes/MainScene");
    scenes.SetPreloadFilter(SceneName::MAIN_SCENE, &MainScene::PicturesToPreload);
    RegisterRouterScenes();
    // The page manager exists before the first scene so that every scene
    // load, the first included, resets its stack.
    PageManager::GetInstance();
    if (PrefsUtils::IsPrefacePlotFinish()) {
        // A returning launch goes straight to the progress bar and the main
        // scene: the pictures it needs start decoding now, while the splash
        // is built.
        SplashScript::PreloadMainScene();
    }
    if (!scenes.LoadScene(SceneName::SPLASH_SCENE)) {
        return engine::Error{"the first scene could not be loaded"};
    }
    return {};
}

std::vector<std::string> OpenPages() {
    return PageManager::GetInstance().OpenPageNames();
}

}  // namespace oru
