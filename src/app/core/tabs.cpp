/*
 * Keeps a bar of tabs in which checking one tab unchecks the rest. A tap runs the button listener
 * made in CollectTabs, which goes to OnTabClicked, then SetChecked, then the outside listener; a
 * direct SetChecked call stops before that listener. Each tab repaints itself from its own checked
 * flag in Apply. Both classes gather their parts once, on first need, so the public setters also
 * work before Awake.
 */
#include "app/core/tabs.h"

#include <algorithm>

#include "engine/graphics.h"
#include "engine/resources.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"TabLayoutUi"};

// A missing key or a value that is not an object leaves both colours alone. The current colours
// are passed as fallbacks, so a template may give just one of the two.
void ReadColors(const nlohmann::json& properties, const char* key, Colors& colors) {
    auto it = properties.find(key);
    if (it == properties.end() || !it->is_object()) {
        return;
    }
    colors.m_NormalColor = engine::ReadColor(*it, "normal", colors.m_NormalColor);
    colors.m_CheckedColor = engine::ReadColor(*it, "checked", colors.m_CheckedColor);
}

}  // namespace

// ---- CheckableTabUi ----

void CheckableTabUi::Configure(const nlohmann::json& properties) {
    m_Checked = properties.value("checked", m_Checked);
    ReadColors(properties, "textColors", m_TextColors);
    ReadColors(properties, "bgColors", m_BgColors);
    m_NormalSprite = properties.value("normalSprite", m_NormalSprite);
    m_CheckedSprite = properties.value("checkedSprite", m_CheckedSprite);
}

void CheckableTabUi::Awake() {
    Init();
    Apply();
}

// Runs once, from whichever comes first of Awake, SetChecked and SetText. Children added after
// that are not picked up.
void CheckableTabUi::Init() {
    if (_initialised) {
        return;
    }
    _initialised = true;
    const engine::GameObject& self = gameObject();
    if (engine::GameObject* text = self.FindChild("Text")) {
        _text = text->GetComponent<engine::Text>();
    }
    if (engine::GameObject* image = self.FindChild("Image")) {
        _image = image->GetComponent<engine::Image>();
        if (_image) {
            // Apply hides the image by setting its alpha to 0, so the template's colour is kept
            // here to bring it back.
            _imageColor = _image->color;
        }
    }
    _background = self.GetComponent<engine::Image>();
}

void CheckableTabUi::SetChecked(bool checked) {
    m_Checked = checked;
    Init();
    Apply();
}

void CheckableTabUi::SetText(const std::string& text) {
    Init();
    if (_text) {
        _text->text = text;
    }
}

void CheckableTabUi::Apply() {
    if (_text) {
        _text->color = m_Checked ? m_TextColors.m_CheckedColor : m_TextColors.m_NormalColor;
    }
    if (_background) {
        _background->color = m_Checked ? m_BgColors.m_CheckedColor : m_BgColors.m_NormalColor;
    }
    if (_image) {
        const std::string& sprite = m_Checked ? m_CheckedSprite : m_NormalSprite;
        const bool present = !sprite.empty() && engine::Resources::Instance().Resolve(sprite);
        if (present) {
            _image->sprite = sprite;
            // The size is taken from the sprite, so this has to follow the assignment above.
            _image->SetNativeSize();
            _image->color = _imageColor;
        } else {
            // An empty or unresolvable sprite name makes the image transparent; the object itself
            // stays active.
            _image->sprite.clear();
            _image->color = _imageColor.WithAlpha(0);
        }
    }
}

// ---- TabLayoutUi ----

void TabLayoutUi::Awake() {
    CollectTabs();
}

void TabLayoutUi::CollectTabs() {
    if (_collected) {
        return;
    }
    // Set before the loop so that buttons get their listener once, although both SetChecked
    // overloads call this too.
    _collected = true;
    const engine::GameObject& bar = gameObject();
    engine::Ref<TabLayoutUi> self(this);
    for (size_t i = 0; i < bar.ChildCount(); ++i) {
        engine::GameObject* child = bar.Child(i);
        auto* tab = child->GetComponent<CheckableTabUi>();
        if (!tab) {
            continue;
        }
        auto* button = child->GetComponent<engine::Button>();
        if (!button) {
            button = child->AddComponent<engine::Button>();
        }
        engine::Ref<CheckableTabUi> tabRef(tab);
        // The Refs are tested when the tap comes, so a bar or tab that is gone by then is not
        // called.
        button->AddListener([self, tabRef] {
            if (self && tabRef) {
                self->OnTabClicked(tabRef.get());
            }
        });
        _mTabs.emplace_back(tab);
        // With several tabs configured as checked, the first in child order counts as the checked
        // one.
        if (tab->IsChecked() && !_mCheckedTab) {
            _mCheckedTab = tab;
        }
    }
}

void TabLayoutUi::OnTabClicked(CheckableTabUi* tab) {
    const auto it =
        std::find_if(_mTabs.begin(), _mTabs.end(),
                     [tab](const engine::Ref<CheckableTabUi>& t) { return t.get() == tab; });
    if (!tab || it == _mTabs.end()) {
        return;
    }
    // Positions count tabs, not children: in tab, divider, tab the second tab has index 1.
    const int index = static_cast<int>(it - _mTabs.begin());
    // Has to be read before SetChecked, which makes the tapped tab the checked one and would turn
    // this true for every tap.
    const bool rechecked = _mCheckedTab.get() == tab;
    SetChecked(tab);
    if (_mOnTabClick) {
        // The listener may replace itself or rebuild the bar; keep what the call needs.
        const OnTabClick listener = _mOnTabClick;
        const std::string name = tab->gameObject().Name();
        listener(index, name, rechecked);
    }
}

void TabLayoutUi::SetChecked(CheckableTabUi* tab) {
    CollectTabs();
    const auto tabs = Tabs();
    // Null or a foreign tab changes nothing, so the tab checked before stays checked.
    if (!tab || std::find(tabs.begin(), tabs.end(), tab) == tabs.end()) {
        KLog::Warning(kTag, "SetChecked with a tab that is not in the bar");
        return;
    }
    for (CheckableTabUi* t : tabs) {
        t->SetChecked(t == tab);
    }
    _mCheckedTab = tab;
}

void TabLayoutUi::SetChecked(int index) {
    CollectTabs();
    // The sign is tested before the cast, as -1 would become a huge size_t. A slot whose tab is
    // gone is refused like an index out of range.
    if (index < 0 || static_cast<size_t>(index) >= _mTabs.size() || !_mTabs[index]) {
        KLog::Error(kTag, "TabLayoutUi SetChecked index:{0} 越界", index);
        return;
    }
    SetChecked(_mTabs[index].get());
}

int TabLayoutUi::CheckedIndex() const {
    for (size_t i = 0; i < _mTabs.size(); ++i) {
        // The first test keeps an empty slot from matching an empty _mCheckedTab, so the result is
        // -1 when no tab is checked.
        if (_mTabs[i] && _mTabs[i] == _mCheckedTab) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Leaves out empty slots, so positions here can differ from CheckedIndex: with slots A, empty, C,
// tab C is at 1 here but has index 2.
std::vector<CheckableTabUi*> TabLayoutUi::Tabs() const {
    std::vector<CheckableTabUi*> tabs;
    for (const auto& tab : _mTabs) {
        if (tab) {
            tabs.push_back(tab.get());
        }
    }
    return tabs;
}

}  // namespace oru
