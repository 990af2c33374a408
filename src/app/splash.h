#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/page.h"
#include "engine/coroutine.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "engine/widgets.h"
#include "platform/permission.h"

namespace oru {

// The start-up step: starts the long-lived services in a fixed order, once
// per launch, when its object first becomes active.
class InitScript : public engine::Component {
  public:
    std::string_view Kind() const override { return "InitScript"; }
    void Awake() override;

    static void InitSync();
    static void InitAsync() {}
    static void InitExp();
    // The story package download belongs to the story layer, which sits
    // above the shell; whoever puts the app together hands its start here
    // before the first scene loads. Without one, start-up skips the step.
    static void SetStoryDownloadStart(std::function<void()> start);
};

// The page of the first scene: the agreement on the first launch, a
// progress bar while the main scene loads on every later one.
class SplashScript : public BasePageScript {
  public:
    // Decodes the main scene's pictures on the dispatcher's workers.
    static void PreloadMainScene();
    static constexpr const char* PREFIX = "Drawable/Splash/";
    static constexpr const char* AGREE = "agree";
    static constexpr const char* DISAGREE = "disagree";

    std::string_view Kind() const override { return "SplashScript"; }
    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

    void OnCreate() override;
    void InitFirstGuide();
    void InitLoading();
    void OnClickStart();
    void OnCheckChanged();
    void OnProtocolClicked();
    void CheckAndRequestPermission();
    void OnPermissionRequestFinished();
    static std::pair<bool, std::string> OnFilterTimeButton(
        const std::vector<engine::GameObject*>& objects);

  private:
    engine::Task HideSplashAfterFirstFrame();
    engine::Task StartAfterDelay();

    engine::Ref<engine::GameObject> _startButton;
    engine::Ref<engine::Toggle> _checkBox;
    engine::Ref<engine::Image> _checkBoxImage;
    engine::Ref<engine::GameObject> _protocolText;
    engine::Ref<engine::GameObject> _firstGuideContainer;
    engine::Ref<engine::GameObject> _loadingContainer;
    engine::Ref<engine::Text> _progressText;
    engine::Ref<engine::Slider> _progressBar;
    std::shared_ptr<engine::AsyncOperation> _asyncOperation;
    std::unique_ptr<PermissionManager> _permissionManager;
    bool _starting = false;
};

// The prologue: five lines typed over three pictures, played once.
class PrefacePlotScript : public BasePageScript {
  public:
    static constexpr const char* SRC_PREFIX = "Drawable/Splash/";
    static constexpr const char* STEP_2_NAME = "step2";
    static constexpr const char* STEP_3_NAME = "step3";
    static constexpr double TYPE_INTERVAL = 0.08;

    std::string_view Kind() const override { return "PrefacePlotScript"; }
    void Awake() override;

    void OnCreate() override;
    void OnClick();
    void StartPrint(const std::string& content);
    void OnFinish(const std::string& content);
    void OnStep2();
    void OnStep3();
    void OnStep4();
    void OnStep5();

    const std::array<std::string, 5> aside{
        "下雨了...哎~好累哦~终于可以回家了~",
        "咦？这是什么？",
        "今天我好像没有快递啊，可是...的确放在我门口",
        "什么东西啊，这么大个儿？",
        "什么！什么东西啊！",
    };
    int Step() const { return _step; }
    bool IsPrinting() const { return _isPrinting; }
    bool hasJumped = false;

  private:
    engine::Task Print(std::string content);
    void ShowPicture(const std::string& path);

    int _step = 0;
    bool _isPrinting = false;
    size_t _charIndex = 0;
    bool _isForceStop = false;
    engine::Ref<engine::Text> _contentText;
    engine::Ref<engine::RawImage> _bgImage;
};

}  // namespace oru
