#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/color.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

// A tab's two looks of one part: unchecked and checked.
struct Colors {
    engine::Color m_NormalColor = engine::Color::White();
    engine::Color m_CheckedColor = engine::Color::White();
};

// One tab of a TabLayoutUi: its own background image, the child text
// "Text" and the child image "Image" change with the checked state.
// Template properties: "checked", "textColors" and "bgColors" (objects with
// "normal" and "checked" colours), "normalSprite", "checkedSprite".
class CheckableTabUi : public engine::Component {
  public:
    std::string_view Kind() const override { return "CheckableTabUi"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;

    void SetChecked(bool checked);
    bool IsChecked() const { return m_Checked; }
    void SetText(const std::string& text);

    bool m_Checked = false;
    Colors m_TextColors;
    Colors m_BgColors;
    std::string m_NormalSprite;
    std::string m_CheckedSprite;

  private:
    void Init();
    void Apply();

    bool _initialised = false;
    engine::Ref<engine::Text> _text;
    engine::Ref<engine::Image> _image;
    engine::Ref<engine::Image> _background;
    engine::Color _imageColor = engine::Color::White();
};

// A bar of checkable tabs: its direct children that carry a CheckableTabUi,
// in child order, taken when the bar first becomes active. A tap checks the
// tapped tab, unchecks the others and tells the listener.
class TabLayoutUi : public engine::Component {
  public:
    // (index, the tab object's name, whether it was already the checked one)
    using OnTabClick = std::function<void(int index, const std::string& name, bool rechecked)>;

    std::string_view Kind() const override { return "TabLayoutUi"; }
    void Awake() override;

    void SetOnTabClickListener(OnTabClick listener) { _mOnTabClick = std::move(listener); }
    // Checks one tab and unchecks the others without telling the listener.
    void SetChecked(CheckableTabUi* tab);
    void SetChecked(int index);

    CheckableTabUi* CheckedTab() const { return _mCheckedTab.get(); }
    int CheckedIndex() const;
    std::vector<CheckableTabUi*> Tabs() const;

  private:
    void CollectTabs();
    void OnTabClicked(CheckableTabUi* tab);

    bool _collected = false;
    std::vector<engine::Ref<CheckableTabUi>> _mTabs;
    OnTabClick _mOnTabClick;
    engine::Ref<CheckableTabUi> _mCheckedTab;
};

}  // namespace oru
