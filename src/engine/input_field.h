#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/object.h"
#include "engine/widgets.h"

namespace engine {

// The keys a text field answers, numbered as SDL numbers its key codes, so
// a window's key and a scripted one are the same number.
namespace keys {
inline constexpr int Backspace = 8;
inline constexpr int Return = 13;
inline constexpr int Delete = 127;
inline constexpr int Right = 0x4000004F;
inline constexpr int Left = 0x40000050;
inline constexpr int Home = 0x4000004A;
inline constexpr int End = 0x4000004D;
}  // namespace keys

// A one-line text field. A tap gives it the focus; while it has the focus it
// takes typed text (UTF-8, from the window's text input or a script), the
// input method's unfinished composition (shown at the caret, not yet part of
// the text), Backspace, Delete, the arrows, Home, End and Enter (which ends
// the editing and gives the focus up).
//
// Template: "text", "placeholder" (shown while the field is empty),
// "characterLimit" (in characters, 0 for none), "textComponent" and
// "placeholderComponent" (paths below the field to a Text, by default
// "Text" and "Placeholder").
class InputField : public Component {
  public:
    std::string_view Kind() const override { return "InputField"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;
    void OnDisable() override;
    void OnDestroy() override;
    bool WantsPointer() const override { return interactable; }
    bool IsRaycastTarget() const override { return raycastTarget; }
    void OnPointerClick(const PointerEvent& event) override;

    const std::string& GetText() const { return _text; }
    // Puts the caret at the end and drops any composition; listeners hear
    // it only with `notify`.
    void SetText(std::string text, bool notify = false);
    const std::string& Placeholder() const { return _placeholder; }
    void SetPlaceholder(std::string placeholder);
    // What the placeholder object shows, or the configured placeholder.
    std::string PlaceholderText() const;

    // A byte offset into the text, always at a character boundary.
    size_t CaretPosition() const { return _caret; }
    const std::string& Composition() const { return _composition; }

    bool IsFocused() const;
    void Activate();
    void Deactivate();
    // The field that has the focus, or null.
    static InputField* Focused();

    // Typed text at the caret; it ends any composition. Control characters
    // are dropped and the character limit cut at a character's boundary.
    void Insert(std::string_view utf8);
    // The input method's text being composed; empty when it ends.
    void SetComposition(std::string_view utf8);
    // True when the field used the key.
    bool PressKey(int key);

    int AddValueChangedListener(std::function<void(const std::string&)> listener) {
        return _onValueChanged.Add(std::move(listener));
    }
    // Enter, or the focus given up.
    int AddEndEditListener(std::function<void(const std::string&)> listener) {
        return _onEndEdit.Add(std::move(listener));
    }

    bool interactable = true;
    bool raycastTarget = true;
    size_t characterLimit = 0;

  private:
    void Changed();
    void Show();

    std::string _text;
    std::string _placeholder;
    std::string _composition;
    size_t _caret = 0;
    std::string _textPath = "Text";
    std::string _placeholderPath = "Placeholder";
    Ref<Text> _textShown;
    Ref<Text> _placeholderShown;
    ListenerList<const std::string&> _onValueChanged;
    ListenerList<const std::string&> _onEndEdit;
};

// Where typed text arrives, from the window's events or a script: the
// focused field, if any, gets it. DeliverKeyToField is true when a field
// used the key (the key is not the app's then).
void DeliverTypedText(std::string_view utf8);
void DeliverComposition(std::string_view utf8);
bool DeliverKeyToField(int key);

// The index of the character boundary before `pos` (0 at the start).
size_t PreviousCharBoundary(std::string_view utf8, size_t pos);
size_t NextCharBoundary(std::string_view utf8, size_t pos);
size_t CharCount(std::string_view utf8);

}  // namespace engine
