#pragma once

#include <string>

#include "engine/coroutine.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

// Texts the app shows in toasts.
struct ToastContent {
    static constexpr const char* NetWorkFail = "网络错误";
    static constexpr const char* UpGradeSuccess = "领取成功，可在衣橱中查看金币";
    static constexpr const char* AdWatchFaile = "激励视频观看异常";
    // After a damaged settings store or database was rebuilt.
    static constexpr const char* ProgressRecovered = "部分进度没能读取，已尽量为你找回";
};

// The component on the toast template. The template's children:
// "ToastBg" (the sliding background, with a horizontal layout), holding
// "StatusImage" and "Content" (a text). "toastWidth" in the template is the
// starting width that the status image and the text add to.
class ToastScript : public engine::Component {
  public:
    // The size the text is measured at; the template's text uses it too.
    static constexpr int FONT_SIZE = 40;
    static constexpr const char* FONT_NAME = "Arial.ttf";

    std::string_view Kind() const override { return "ToastScript"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;

    // Fills in the toast, slides the background in and destroys the toast
    // once its time is up.
    void Show(const std::string& content, bool isSuccess);

    float ToastWidth() const { return _toastWidth; }
    engine::RectTransform* Background() const { return _toastBg.get(); }
    engine::Text* ContentText() const { return _contentText.get(); }
    engine::Image* StatusImage() const { return _statusImage.get(); }

  private:
    engine::Task DestroyLater();

    engine::Ref<engine::Text> _contentText;
    engine::Ref<engine::Image> _statusImage;
    engine::Ref<engine::RectTransform> _toastBg;
    float _toastWidth = 0;
};

// Short notices that slide in over everything, pages included.
class Toast {
  public:
    static constexpr const char* TEMPLATE_PATH = "Prefabs/Common/Toast";
    static constexpr const char* STATUS_PREFIX = "Drawable/Common/";
    static constexpr const char* STATUS_SUCCESS = "toast_success";
    static constexpr const char* STATUS_FAILED = "toast_failed";
    // Seconds: the slide in, the time fully shown, the whole life.
    static constexpr float MOVE_DURATION = 1;
    static constexpr float SHOW_DURATION = 2;
    static constexpr float DURATION = 3;

    // Shows a toast at the top level of the current scene; several may be
    // on screen at once. Null (nothing shown) when the template is missing.
    static ToastScript* Show(const std::string& content, bool isSuccess);

    // Tells the user once that a store was rebuilt from a damaged file and
    // some progress may not have come back. The mark is durable and cleared
    // only when the toast is on screen, so a screen that cannot show it
    // leaves it for the next; a later rebuild sets it again. Null when
    // there was nothing to tell (or no template).
    static ToastScript* ShowRecoveryNoticeOnce();
};

}  // namespace oru
