/*
 * Builds a toast from its template, sizes it to its text, slides it in from the left and destroys
 * it after a fixed time. Toast::Show makes the object and passes the content to its ToastScript,
 * which looked up its parts in Awake. From then on the script owns the timer that ends the toast.
 */
#include "app/core/toast.h"

#include "app/core/resources_mgr.h"
#include "app/core/screen_utils.h"
#include "engine/engine.h"
#include "engine/tween.h"
#include "engine/widgets.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {
template <typename T>
T* Find(const engine::GameObject& root, std::string_view path) {
    // Gives null when either the path or the component is missing; Show tests each part and skips
    // what is not there.
    engine::GameObject* o = root.Find(path);
    return o ? o->GetComponent<T>() : nullptr;
}
}  // namespace

void ToastScript::Configure(const nlohmann::json& properties) {
    if (auto it = properties.find("toastWidth"); it != properties.end() && it->is_number()) {
        _toastWidth = it->get<float>();
    }
}

void ToastScript::Awake() {
    const engine::GameObject& root = gameObject();
    _toastBg = Find<engine::RectTransform>(root, "ToastBg");
    _statusImage = Find<engine::Image>(root, "ToastBg/StatusImage");
    _contentText = Find<engine::Text>(root, "ToastBg/Content");
}

void ToastScript::Show(const std::string& content, bool isSuccess) {
    if (_statusImage) {
        _statusImage->sprite = std::string(Toast::STATUS_PREFIX) +
                               (isSuccess ? Toast::STATUS_SUCCESS : Toast::STATUS_FAILED);
    }
    const float textWidth = TextUtils::GetTextWidth(content, FONT_NAME, FONT_SIZE, 0);
    if (_contentText) {
        _contentText->text = content;
        // One line, exactly as wide as measured, so the layout fits it.
        _contentText->style.wrap = false;
        if (auto* rect = _contentText->gameObject().GetComponent<engine::RectTransform>()) {
            rect->sizeDelta.x = textWidth;
        }
    }
    if (_toastBg) {
        if (auto* layout = _toastBg->gameObject().GetComponent<engine::HorizontalLayoutGroup>()) {
            // The sum builds up in the member, on top of the template's width, so Show is for one
            // call per toast. With 40 from the template, spacing 10, left padding 20, text 200 and
            // an image 50 wide, it ends at 320.
            _toastWidth += layout->spacing + layout->padding.left;
        }
    }
    _toastWidth += textWidth;
    if (_statusImage) {
        if (auto* rect = _statusImage->gameObject().GetComponent<engine::RectTransform>()) {
            _toastWidth += rect->Size().x;
        }
    }
    if (_toastBg) {
        _toastBg->sizeDelta.x = _toastWidth;
        // Starts one full width left of its resting place, at -320 for a width of 320, and slides
        // to 0 with y unchanged.
        _toastBg->anchoredPosition.x = -_toastWidth;
        engine::DOAnchorPos(_toastBg.get(), {0, _toastBg->anchoredPosition.y},
                            Toast::MOVE_DURATION);
    }
    engine::StartStep(this, DestroyLater());
}

engine::Task ToastScript::DestroyLater() {
    // Counted from Show, so the slide is part of this time.
    co_await engine::WaitSeconds(Toast::DURATION);
    engine::GameObject::Destroy(&gameObject());
}

ToastScript* Toast::Show(const std::string& content, bool isSuccess) {
    engine::GameObject* toast = ResourcesMgr::GetInstance().LoadAsset(TEMPLATE_PATH, true, nullptr);
    if (!toast) {
        return nullptr;
    }
    auto* script = toast->GetComponent<ToastScript>();
    if (!script) {
        KLog::Error(KLog::Tag{"Toast"}, "{0} has no ToastScript", TEMPLATE_PATH);
        // Only the script's own timer removes a toast, so an object without the script would stay
        // on screen.
        engine::GameObject::Destroy(toast);
        return nullptr;
    }
    script->Show(content, isSuccess);
    return script;
}

ToastScript* Toast::ShowRecoveryNoticeOnce() {
    if (!PrefsUtils::IsNeedShowRecoveryNotice()) {
        return nullptr;
    }
    ToastScript* toast = Show(ToastContent::ProgressRecovered, false);
    if (toast) {
        PrefsUtils::SetNeedShowRecoveryNotice(false);
    }
    return toast;
}

}  // namespace oru
