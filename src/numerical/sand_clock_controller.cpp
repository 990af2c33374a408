/*
 * Drives an hourglass from three FrozenManager events: start shows it, a time change rewrites its
 * text, finish hides it. Start registers the callbacks and takes the first visibility from the
 * stored frozen state; OnDestroy removes them from that same manager. A tap goes to one opener
 * function shared by the whole process, and until SetOpenDialog has set it a tap only logs a
 * warning.
 */
#include "numerical/sand_clock_controller.h"

#include <cstdio>
#include <utility>

#include "numerical/frozen_manager.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"SandClockController"};

// A function-local static is built on first use, so SetOpenDialog may run before there is any
// clock.
SandClockController::OpenDialog& DialogOpener() {
    static SandClockController::OpenDialog open;
    return open;
}

}  // namespace

void SandClockController::SetOpenDialog(OpenDialog open) {
    DialogOpener() = std::move(open);
}

std::string SandClockController::FormatLeftTime(int leftSeconds) {
    if (leftSeconds < 0) {
        leftSeconds = 0;
    }
    char text[32];
    // Minutes never roll over into hours, so 3725 gives "62:05". Even the largest int gives
    // "35791394:07", which fits the buffer.
    std::snprintf(text, sizeof text, "%02d:%02d", leftSeconds / SECOND_PER_MINUTE,
                  leftSeconds % SECOND_PER_MINUTE);
    return text;
}

void SandClockController::Start() {
    auto& manager = FrozenManager::GetInstance();
    _manager = &manager;
    manager.RegisterFrozenStart(oru::OnFrozenStart(this, &SandClockController::OnFrozenStart));
    manager.RegisterLeftTimeChanged(
        oru::OnFrozenTimeChanged(this, &SandClockController::OnFrozenTimeChanged));
    manager.RegisterFrozenFinish(oru::OnFrozenFinish(this, &SandClockController::OnFrozenFinish));
    if (auto* button = gameObject().GetComponent<engine::Button>()) {
        engine::Ref<SandClockController> self(this);
        button->AddListener([self] {
            if (auto* clock = self.get()) {
                clock->OnClick();
            }
        });
    } else {
        KLog::Warning(kTag, "the hourglass has no button to tap");
    }
    // The callbacks are registered before this, so OnFrozenStart can bring back a clock hidden
    // here.
    if (!PrefsUtils::IsFrozen()) {
        gameObject().SetActive(false);
    }
}

void SandClockController::OnDestroy() {
    // The manager this clock registered with, not a new one: when the whole
    // engine goes down the manager may be gone already.
    if (auto* manager = _manager.get()) {
        // These callbacks are built anew from the object and method pairs used in Start, so the
        // two lists must stay in step.
        manager->UnRegisterFrozenStart(
            oru::OnFrozenStart(this, &SandClockController::OnFrozenStart));
        manager->UnRegisterLeftTimeChanged(
            oru::OnFrozenTimeChanged(this, &SandClockController::OnFrozenTimeChanged));
        manager->UnRegisterFrozenFinish(
            oru::OnFrozenFinish(this, &SandClockController::OnFrozenFinish));
    }
    _manager = nullptr;
}

void SandClockController::OnFrozenStart() {
    gameObject().SetActive(true);
}

void SandClockController::OnFrozenTimeChanged(int leftTime) {
    if (auto* text = TimeText()) {
        text->text = FormatLeftTime(leftTime);
    }
}

void SandClockController::OnFrozenFinish() {
    gameObject().SetActive(false);
}

void SandClockController::OnClick() {
    if (!DialogOpener()) {
        KLog::Warning(kTag, "no cooling-time dialog to open");
        return;
    }
    engine::GameObject* parent = gameObject().Parent();
    DialogOpener()(parent ? parent->Parent() : nullptr);
}

engine::Text* SandClockController::TimeText() const {
    // Inactive children count too, so the text can be updated while the hourglass is hidden.
    return gameObject().GetComponentInChildren<engine::Text>(/*includeInactive=*/true);
}

}  // namespace oru
