/*
 * Connects the tips dialog's button and the area around it to taps, by paths taken from the
 * template. Configure has to come before OnCreate, which reads each path once.
 */
#include "memory/album/memory_tips_dialog.h"

#include "storage/prefs.h"

namespace oru {

void MemoryFirstTipsDialog::Configure(const nlohmann::json& properties) {
    // A property that is left out keeps the present path, which starts empty, and OnCreate
    // connects nothing for an empty path.
    _dialogButtonPath = properties.value("dialogButton", _dialogButtonPath);
    _outsideAreaPath = properties.value("outsideArea", _outsideAreaPath);
}

void MemoryFirstTipsDialog::OnCreate() {
    engine::GameObject& root = gameObject();
    engine::Ref<MemoryFirstTipsDialog> self(this);
    if (!_dialogButtonPath.empty()) {
        engine::OnTap(root.Find(_dialogButtonPath), [self] {
            if (self) {
                self->OnClickDialogButton();
            }
        });
    }
    // The area answers every tap, so none reaches the list below.
    if (!_outsideAreaPath.empty()) {
        engine::OnTap(root.Find(_outsideAreaPath), [self] {
            if (self && self->_onClickOutSide) {
                self->_onClickOutSide();
            }
        });
    }
}

void MemoryFirstTipsDialog::OnClickDialogButton() {
    // Only the button stores this flag; a tap outside does not mark the tips as read.
    Prefs::SetBool(PrefsKeys::HAD_SHOW_TIPS_IN_MEMORY_LIST, true);
    finish();
}

}  // namespace oru
