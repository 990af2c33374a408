#include "app/pages.h"

#include "engine/ui.h"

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

void PlaceholderPage::OnCreate() {
    CloseOnTap(*this, "CloseButton");
}

void PlaceholderPage::OnPageDestroy() {
    auto key = GetParam<std::string>("on_finish_callback", "", true);
    // The callback is taken out before the base class destroys the page's object, and runs last,
    // from a local variable.
    auto callback = key.empty() ? PageCallbacks::Callback{} : PageCallbacks::Take(key);
    BasePageScript::OnPageDestroy();
    if (callback) {
        callback(1);
    }
}

}  // namespace oru
