/*
 * Fills the about page with the build's version and the deployment's group number, and wires its
 * three buttons. OnCreate finds each child by its template path, and every tap handler holds a Ref
 * that it tests first, so a tap on a page that is gone does nothing. The group number and the
 * policy address are read from Deployment at the moment of the tap.
 */
#include "toolbox/about_script.h"

#include "app/core/toast.h"
#include "engine/clipboard.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "platform/deployment.h"
#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"AboutScript"};

void SetText(engine::GameObject& root, const char* path, const std::string& text) {
    engine::GameObject* object = root.Find(path);
    // A path that finds nothing, or an object without a Text component, is passed over quietly.
    if (auto* label = object ? object->GetComponent<engine::Text>() : nullptr) {
        label->text = text;
    }
}
}  // namespace

void AboutScript::OnCreate() {
    engine::GameObject& root = gameObject();
    engine::Ref<AboutScript> self(this);
    engine::OnTap(root.Find("Panel/BackButton"), [self] {
        if (self) {
            self->finish();
        }
    });
    engine::OnTap(root.Find("Panel/ContactButton"), [self] {
        if (self) {
            self->OnClickContact();
        }
    });
    engine::OnTap(root.Find("Panel/ProtocolText"), [self] {
        if (self) {
            self->OnClickProtocol();
        }
    });
    SetText(root, "Panel/Version", std::string("版本 ") + ORU_VERSION);
    SetText(root, "Panel/ContactButton/Number",
            std::string(TOAST_PREFIX) + Deployment::Get().user_group);
}

void AboutScript::OnClickContact() {
    // Only the bare number goes to the clipboard; the prefix seen in the label is added for
    // display alone.
    const std::string& number = Deployment::Get().user_group;
    if (auto copied = engine::Clipboard::SetText(number); !copied) {
        // Saying it was copied when it was not would send the user off to
        // paste nothing; the number stays on the page to be noted instead.
        KLog::Warning(kTag, "--- {0}", copied.error().message);
        Toast::Show(COPY_FAILED, false);
        return;
    }
    Toast::Show(std::string(TOAST_PREFIX) + number + TOAST_SUFFIX, true);
}

void AboutScript::OnClickProtocol() {
    PageManager::GetInstance().OpenPage("UiNormalWebview",
                                        PageParams{{"url", Deployment::Get().privacy_url}});
}

void RegisterAboutComponents() {
    engine::ComponentFactory::Register<AboutScript>("AboutScript");
}

}  // namespace oru
