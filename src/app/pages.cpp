#include "app/pages.h"

#include "engine/ui.h"
#include "engine/webview.h"

namespace oru {

namespace {
void CloseOnTap(BasePageScript& page, const char* path) {
    if (engine::GameObject* close = page.gameObject().Find(path)) {
        if (auto* button = close->GetComponent<engine::Button>()) {
            engine::Ref<BasePageScript> self(&page);
            button->AddListener([self] {
                if (self) {
                    self->finish();
                }
            });
        }
    }
}
}  // namespace

void NormalWebviewScript::OnCreate() {
    const std::string url = GetParam<std::string>("url", "");
    if (engine::GameObject* address = gameObject().Find("Panel/Address")) {
        if (auto* text = address->GetComponent<engine::Text>()) {
            text->text = url;
        }
    }
    engine::WebView::Open(url);
    CloseOnTap(*this, "Panel/CloseButton");
}

void PlaceholderPage::OnCreate() {
    CloseOnTap(*this, "CloseButton");
}

void PlaceholderPage::OnPageDestroy() {
    auto key = GetParam<std::string>("on_finish_callback", "", true);
    auto callback = key.empty() ? PageCallbacks::Callback{} : PageCallbacks::Take(key);
    BasePageScript::OnPageDestroy();
    if (callback) {
        callback(1);
    }
}

}  // namespace oru
