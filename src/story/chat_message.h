#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/coroutine.h"
#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

// Types a text element's content out one UTF-16 code unit at a time, after
// a start delay. Half of a surrogate pair is never shown on its own: an
// emoji appears once both of its units are typed.
class PrinterEffectText : public engine::Component {
  public:
    std::string_view Kind() const override { return "PrinterEffectText"; }
    void Configure(const nlohmann::json& properties) override;
    void Awake() override;

    // Setting the text it already has leaves the typing alone.
    void SetContent(const std::string& content);
    const std::string& Content() const { return _text; }
    bool IsDone() const { return _isDone; }
    // Shows the whole content at once.
    void FinishPrint();
    void ResetText();
    // Starts the content again from the start delay.
    void UpdateText();
    // UTF-16 units of the content shown so far.
    size_t PrintedUnits() const { return _printed; }
    size_t ContentUnits() const { return _unitEnds.empty() ? 0 : _unitEnds.back(); }

    float delayTime = 1.0f;
    float speed = 0.05f;
    bool isLoop = false;

  private:
    void ShowUnits(size_t units);
    void StopDelay();
    void StopPrint();
    engine::Task DelayStep();
    engine::Task PrintStep();

    std::string _text;
    std::u32string _codePoints;
    std::vector<size_t> _unitEnds;  // UTF-16 length after each code point
    size_t _printed = 0;
    engine::Text* _textWidget = nullptr;
    engine::RoutineHandle _delayAsync;
    engine::RoutineHandle _printAsync;
    bool _isDone = false;
};

// The single message bubble of the heroine's lines.
// On the full-screen areas beside the bubble and the answers, which cover
// the characters too. A tap on Pim's collider goes through to Pim, so the
// toolbox stays a tap away while Oru talks. While the chat is frozen every
// tap goes through, so a tap on Oru is hers and the frozen taps keep their
// order (the cool-down line, the cooling-time dialog, the line again)
// whatever line is on screen.
class ChatSideArea : public engine::Component {
  public:
    std::string_view Kind() const override { return "ChatSideArea"; }
    bool IsRaycastLocationValid(float x, float y) const override;
};

class ChatMessageView : public engine::Component {
  public:
    static constexpr const char* PrefabPath = "Prefabs/MainScene/MessageBoxContainer";

    std::string_view Kind() const override { return "ChatMessageView"; }
    void Awake() override;
    void Update() override;

    // Shows `text` in the bubble under `parent`, making the bubble when there
    // is none. A missing handler dismisses the bubble. `moreToCome`: a tap
    // on the finished line goes on to another step, which the bubble's
    // continue mark says once the line is fully shown.
    static void Show(engine::GameObject* parent, const std::string& text,
                     std::function<void()> clickChatMessageAction,
                     std::function<void()> clickMessageView, bool moreToCome = false);
    static void Dismiss();
    // The bubble on screen, or null.
    static engine::GameObject* Current();

    void SetText(const std::string& content);
    void ResetText();
    void SetClickListener(std::function<void()> clickMessageViewListener,
                          std::function<void()> clickOutsideListener);
    PrinterEffectText* Printer() const { return _printerEffectText; }
    // The mark in the bubble's corner that a tap goes on, or null.
    engine::GameObject* ContinueMark() const { return _continueMark.get(); }

  private:
    // A tap first completes the line; only a tap on a complete line counts.
    void OnTap(const std::function<void()>& handler);

    static engine::Ref<engine::GameObject> _current;
    void ShowContinueMark();

    PrinterEffectText* _printerEffectText = nullptr;
    engine::Ref<engine::GameObject> _continueMark;
    bool _moreToCome = false;
    std::string _messageContent;
    std::function<void()> _clickChatMessageOutside;
    std::function<void()> _clickMessageView;
};

// Registers the component kinds of the chat widgets and the main scene's
// story bridge with the component factory, and lets stand-in feature scenes
// post their guide results to the story.
void RegisterChatComponents();

}  // namespace oru
