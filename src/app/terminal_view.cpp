#include "app/terminal_view.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>

#include "engine/rig.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "engine/widgets.h"
#include "numerical/numerical_config.h"
#include "storage/prefs.h"

namespace oru {

namespace {

// Labels of buttons that show a picture rather than a word; an empty label
// leaves the button out (areas that only catch taps beside something).
const std::map<std::string, std::string>& IconLabels() {
    static const std::map<std::string, std::string> labels = {
        {"ChatButton", "聊天"},
        {"MemoryButton", "回忆"},
        {"ClothesEntrance", "衣橱"},
        {"MessageBox", "继续（点一下气泡）"},
        {"Bg", "继续"},
        {"CheckBox", "勾选同意"},
        {"GuideHighFive", "击掌"},
        {"SandClock", "沙漏"},
        {"Gift", "礼物"},
        {"Image", ""},
        {"Mask", ""},
        {"BindView", ""},
        {"OutSide", ""},
        {"ChatOptionChooseListViewContainer", ""},
    };
    return labels;
}

bool Visible(const engine::GameObject& object) {
    return object.ActiveInHierarchy() && engine::ScreenRectOf(object).has_value();
}

// The first text of the object or of its descendants.
std::string LabelOf(const engine::GameObject& object) {
    if (auto* text = object.GetComponent<engine::Text>(); text && !text->text.empty()) {
        return text->text;
    }
    if (auto* text = object.GetComponentInChildren<engine::Text>(); text && !text->text.empty()) {
        return text->text;
    }
    return {};
}

bool InsideButton(const engine::GameObject& object) {
    for (auto* up = object.Parent(); up != nullptr; up = up->Parent()) {
        if (up->GetComponent<engine::Button>() || up->GetComponent<engine::Toggle>()) {
            return true;
        }
    }
    return false;
}

}  // namespace

engine::TerminalView DescribeForTerminal() {
    engine::TerminalView view;
    std::set<std::string> seen;
    engine::ForEachObject([&](engine::GameObject& object) {
        if (!Visible(object)) {
            return;
        }
        if (auto* text = object.GetComponent<engine::Text>()) {
            const bool isLine = object.Name() == "MessageText";
            if (!text->text.empty() && (isLine || !InsideButton(object)) &&
                seen.insert(object.Path()).second) {
                view.lines.push_back(isLine ? "欧露：" + text->text : text->text);
            }
        }
        if (object.GetComponent<engine::Button>() != nullptr ||
            object.GetComponent<engine::Toggle>() != nullptr) {
            std::string label;
            auto icon = IconLabels().find(object.Name());
            if (icon != IconLabels().end()) {
                label = icon->second;
            } else {
                label = LabelOf(object);
                if (label.empty()) {
                    label = object.Name();
                }
            }
            if (label.empty()) {
                return;
            }
            engine::Ref<engine::GameObject> target(&object);
            view.actions.push_back({label, [target] {
                                        if (auto* o = target.get()) {
                                            engine::TerminalFrontEnd::Tap(*o);
                                        }
                                    }});
        }
    });
    // The gauge and the hourglass of the main scene.
    if (engine::FindObject("MainForegroundCanvas") != nullptr) {
        if (PrefsUtils::IsFrozen()) {
            const int left = PrefsUtils::GetFrozenLeftTime();
            char clock[16];
            std::snprintf(clock, sizeof clock, "%02d:%02d", left / 60, left % 60);
            view.lines.push_back(std::string("冷却中 ") + clock);
        } else {
            // Stored values may be anything a damaged or edited store holds:
            // the share is worked out in 64 bits so it cannot wrap.
            const int fullTimes = PrefsUtils::GetMemoryFullTimes();
            const int threshold = NumericalConfig::GetInstance().GetMemoryThreshold(
                fullTimes < std::numeric_limits<int>::max() ? fullTimes + 1 : fullTimes);
            const int64_t share =
                threshold > 0 ? static_cast<int64_t>(PrefsUtils::GetMemoryValue()) * 100 / threshold
                              : 100;
            const int percent = static_cast<int>(std::clamp<int64_t>(share, 0, 100));
            view.lines.push_back("回忆度 " + std::to_string(percent) + "%");
        }
        if (auto* oru = engine::FindObject("Models/Human/oru"); oru && Visible(*oru)) {
            engine::Ref<engine::GameObject> target(oru);
            view.actions.push_back({"摸摸欧露", [target] {
                                        // The middle of her figure, where the rig has pictures.
                                        if (auto* o = target.get()) {
                                            engine::TerminalFrontEnd::Tap(*o);
                                        }
                                    }});
        }
    }
    return view;
}

}  // namespace oru
