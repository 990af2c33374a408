/*
 * Edits one line of UTF-8 text through a single focus slot that all fields share, so at most one
 * field receives typed text, compositions and keys. The Deliver functions look up the focused
 * field and pass the input on; with no focus, it is dropped. Editing changes the text and the
 * byte-offset caret together, redraws through Show, and only then tells the listeners. The
 * boundary helpers keep the caret from landing inside a multi-byte character.
 */
#include "engine/input_field.h"

#include "engine/ui.h"

namespace engine {

namespace {

// Weak, so a field destroyed while focused leaves no focus behind.
Ref<InputField>& FocusSlot() {
    static Ref<InputField> focused;
    return focused;
}

// In UTF-8 every byte after a character's first has the top bits 10: é is C3 A9, and A9 & C0 is
// 80.
bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The caret shown in the field while it has the focus.
constexpr std::string_view kCaret = "|";

}  // namespace

// In "aé" (61 C3 A9), position 3 steps to 2, finds the continuation byte A9 and goes on to 1.
size_t PreviousCharBoundary(std::string_view utf8, size_t pos) {
    if (pos > utf8.size()) {
        pos = utf8.size();
    }
    if (pos == 0) {
        return 0;
    }
    --pos;
    while (pos > 0 && IsContinuation(static_cast<unsigned char>(utf8[pos]))) {
        --pos;
    }
    return pos;
}

// In "aé", position 1 steps to 2, skips the continuation byte there and returns 3, the size.
size_t NextCharBoundary(std::string_view utf8, size_t pos) {
    if (pos >= utf8.size()) {
        return utf8.size();
    }
    ++pos;
    while (pos < utf8.size() && IsContinuation(static_cast<unsigned char>(utf8[pos]))) {
        ++pos;
    }
    return pos;
}

size_t CharCount(std::string_view utf8) {
    size_t count = 0;
    for (char c : utf8) {
        if (!IsContinuation(static_cast<unsigned char>(c))) {
            ++count;
        }
    }
    return count;
}

// A key missing from the template keeps the current value. The caret is reset because an old
// offset could lie past the end of a new text.
void InputField::Configure(const nlohmann::json& p) {
    interactable = p.value("interactable", interactable);
    raycastTarget = p.value("raycastTarget", raycastTarget);
    characterLimit = p.value("characterLimit", characterLimit);
    _text = p.value("text", _text);
    _caret = _text.size();
    _placeholder = p.value("placeholder", _placeholder);
    _textPath = p.value("textComponent", _textPath);
    _placeholderPath = p.value("placeholderComponent", _placeholderPath);
}

void InputField::Awake() {
    auto textAt = [this](const std::string& path) -> Text* {
        GameObject* object = gameObject().Find(path);
        return object ? object->GetComponent<Text>() : nullptr;
    };
    _textShown = textAt(_textPath);
    _placeholderShown = textAt(_placeholderPath);
    if (Text* shown = _placeholderShown.get()) {
        // The template's own hint, unless one was given.
        if (_placeholder.empty()) {
            _placeholder = shown->text;
        }
    }
    Show();
}

void InputField::OnDisable() {
    Deactivate();
}

void InputField::OnDestroy() {
    // Another field's focus must survive this one's destruction, so the slot is cleared only if it
    // is held here. End-edit listeners are not called on this path.
    if (FocusSlot().get() == this) {
        FocusSlot() = nullptr;
    }
}

void InputField::OnPointerClick(const PointerEvent&) {
    if (interactable) {
        Activate();
    }
}

void InputField::SetText(std::string text, bool notify) {
    _text = std::move(text);
    _caret = _text.size();
    _composition.clear();
    Show();
    if (notify) {
        _onValueChanged.Invoke(_text);
    }
}

void InputField::SetPlaceholder(std::string placeholder) {
    _placeholder = std::move(placeholder);
    Show();
}

std::string InputField::PlaceholderText() const {
    return _placeholder;
}

bool InputField::IsFocused() const {
    return FocusSlot().get() == this;
}

InputField* InputField::Focused() {
    return FocusSlot().get();
}

void InputField::Activate() {
    InputField* previous = Focused();
    if (previous == this) {
        return;
    }
    // The previous field must still hold the slot here, since Deactivate does nothing for an
    // unfocused field. Its end-edit listeners therefore run before this field takes the focus.
    if (previous) {
        previous->Deactivate();
    }
    FocusSlot() = this;
    _caret = _text.size();
    Show();
}

void InputField::Deactivate() {
    if (!IsFocused()) {
        return;
    }
    // Cleared first, so that Show draws no caret and a listener calling Deactivate again returns
    // at once.
    FocusSlot() = nullptr;
    // What the input method had not finished is dropped with the focus.
    _composition.clear();
    Show();
    _onEndEdit.Invoke(_text);
}

void InputField::Insert(std::string_view utf8) {
    _composition.clear();
    std::string typed;
    for (char c : utf8) {
        // The cast keeps bytes from 0x80 up, which a signed char would make negative, so
        // multi-byte characters pass whole.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            typed += c;
        }
    }
    if (characterLimit > 0) {
        const size_t have = CharCount(_text);
        // Comparing first keeps the unsigned subtraction from wrapping when the text is already
        // over the limit. With a limit of 5 and "abcd" present, room is 1, so typing "éa" keeps
        // the two bytes of "é".
        const size_t room = have >= characterLimit ? 0 : characterLimit - have;
        size_t end = 0;
        for (size_t n = 0; n < room && end < typed.size(); ++n) {
            end = NextCharBoundary(typed, end);
        }
        typed.resize(end);
    }
    if (typed.empty()) {
        // The composition was cleared above and must vanish from the display, but the text is
        // unchanged, so no value listener is called.
        Show();
        return;
    }
    _text.insert(_caret, typed);
    _caret += typed.size();
    Changed();
}

void InputField::SetComposition(std::string_view utf8) {
    // Replaces the whole earlier composition; text and caret stay as they are until Insert.
    _composition = utf8;
    Show();
}

bool InputField::PressKey(int key) {
    if (!_composition.empty() && key != keys::Return) {
        // The input method edits its own composition with these keys.
        return true;
    }
    switch (key) {
        case keys::Backspace:
            if (_caret > 0) {
                const size_t from = PreviousCharBoundary(_text, _caret);
                _text.erase(from, _caret - from);
                _caret = from;
                Changed();
            }
            return true;
        case keys::Delete:
            if (_caret < _text.size()) {
                _text.erase(_caret, NextCharBoundary(_text, _caret) - _caret);
                Changed();
            }
            return true;
        case keys::Left:
            _caret = PreviousCharBoundary(_text, _caret);
            Show();
            return true;
        case keys::Right:
            _caret = NextCharBoundary(_text, _caret);
            Show();
            return true;
        case keys::Home:
            _caret = 0;
            Show();
            return true;
        case keys::End:
            _caret = _text.size();
            Show();
            return true;
        case keys::Return:
            // Insert clears the composition before reading its argument, so it is handed a copy.
            // The field keeps the focus; a further Enter ends the editing.
            if (!_composition.empty()) {
                // Enter while composing takes the composition as typed.
                Insert(std::string(_composition));
                return true;
            }
            Deactivate();
            return true;
        default:
            return false;
    }
}

void InputField::Changed() {
    Show();
    _onValueChanged.Invoke(_text);
}

void InputField::Show() {
    const bool focused = IsFocused();
    const bool empty = _text.empty() && _composition.empty();
    Text* placeholder = _placeholderShown.get();
    if (Text* shown = _textShown.get()) {
        // With text "abc", caret 1 and composition "x", a focused field shows "ax|bc".
        std::string line = _text.substr(0, _caret) + _composition;
        // An empty field's caret stands before the hint, in the hint's line:
        // drawn on its own it would sit over the hint's first character.
        if (focused && !(empty && placeholder)) {
            line += kCaret;
        }
        line += _text.substr(_caret);
        shown->text = std::move(line);
    }
    if (placeholder) {
        placeholder->text = focused ? std::string(kCaret) + _placeholder : _placeholder;
        // A composition counts as content, so the hint hides as soon as composing starts, before
        // any text is committed.
        placeholder->gameObject().SetActive(empty);
    }
}

void DeliverTypedText(std::string_view utf8) {
    if (InputField* field = InputField::Focused()) {
        field->Insert(utf8);
    }
}

void DeliverComposition(std::string_view utf8) {
    if (InputField* field = InputField::Focused()) {
        field->SetComposition(utf8);
    }
}

bool DeliverKeyToField(int key) {
    InputField* field = InputField::Focused();
    // Without a focused field the result is false, leaving the key to the caller.
    return field != nullptr && field->PressKey(key);
}

}  // namespace engine
