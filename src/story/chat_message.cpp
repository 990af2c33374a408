/*
 * Types the heroine's lines into a single bubble and turns taps on it into the caller's next step.
 * ChatMessageView::Show makes or reuses the bubble held in _current and hands the text to a
 * PrinterEffectText, which waits in DelayStep and then types in PrintStep. The view reads the
 * printer's done flag on every frame for the continue mark and again on each tap, so one flag
 * decides both whether the mark shows and whether a tap completes the line or reaches a handler.
 */
#include "story/chat_message.h"

#include "storage/prefs.h"

#include "app/chat_button.h"
#include "app/transition_scene.h"
#include "models/controllers/model_components.h"
#include "models/model_touch.h"
#include "story/main_scene_story_controller.h"
#include "story/story_events.h"

#include <utility>

#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/physics.h"
#include "engine/templates.h"
#include "platform/klog.h"
#include "story/chat_options.h"

namespace oru {

namespace {

const KLog::Tag kTag{"ChatMessageView"};

}  // namespace

// ---- PrinterEffectText ----

void PrinterEffectText::Configure(const nlohmann::json& properties) {
    delayTime = properties.value("delayTime", delayTime);
    speed = properties.value("speed", speed);
    isLoop = properties.value("isLoop", isLoop);
}

void PrinterEffectText::Awake() {
    _textWidget = gameObject().GetComponent<engine::Text>();
    if (_textWidget && !_textWidget->text.empty()) {
        // Clearing _text first keeps SetContent from returning early when the widget already holds
        // the same string, so typing starts either way.
        _text.clear();
        SetContent(_textWidget->text);
        return;
    }
    UpdateText();
}

void PrinterEffectText::SetContent(const std::string& content) {
    if (content == _text) {
        return;
    }
    _text = content;
    _codePoints = engine::DecodeUtf8(_text);
    _unitEnds.clear();
    // A code point from 0x10000 up takes two UTF-16 units, so "a" followed by an emoji gives the
    // ends 1 and 3, and ContentUnits is 3.
    size_t units = 0;
    for (char32_t c : _codePoints) {
        units += c >= 0x10000 ? 2 : 1;
        _unitEnds.push_back(units);
    }
    UpdateText();
}

void PrinterEffectText::ShowUnits(size_t units) {
    // Counted even without a widget, so PrintedUnits still follows the typing.
    _printed = units;
    if (!_textWidget) {
        return;
    }
    std::string shown;
    // The ends only grow, so the loop can stop at the first one past `units`. With ends 1 and 3,
    // two units show just the "a" and three show both.
    for (size_t i = 0; i < _codePoints.size() && _unitEnds[i] <= units; ++i) {
        engine::AppendUtf8(shown, _codePoints[i]);
    }
    _textWidget->text = std::move(shown);
    // Laid out as the whole line, so what is typed stays where it will end.
    _textWidget->layoutText = _text;
}

void PrinterEffectText::StopDelay() {
    // Engine::Get is not called when the engine no longer exists; the handle is dropped either
    // way.
    if (_delayAsync && engine::Engine::Exists()) {
        engine::Engine::Get().Steps().Stop(_delayAsync);
    }
    _delayAsync = {};
}

void PrinterEffectText::StopPrint() {
    if (_printAsync && engine::Engine::Exists()) {
        engine::Engine::Get().Steps().Stop(_printAsync);
    }
    _printAsync = {};
}

void PrinterEffectText::UpdateText() {
    // A restart during the delay replaces the pending one, so the new content gets the full delay.
    StopDelay();
    _isDone = false;
    _delayAsync = engine::StartStep(this, DelayStep());
}

engine::Task PrinterEffectText::DelayStep() {
    co_await engine::WaitSeconds(delayTime);
    // This step is about to end by itself; forgetting its handle keeps a later StopDelay from
    // stopping a finished routine.
    _delayAsync = {};
    ShowUnits(0);
    // A print from before the restart may still be running, and two loops would write different
    // counts to the same widget.
    StopPrint();
    _printAsync = engine::StartStep(this, PrintStep());
}

engine::Task PrinterEffectText::PrintStep() {
    size_t i = 0;
    while (true) {
        if (i >= ContentUnits()) {
            // Empty content ends here even when looping. A looping line with content never becomes
            // done by itself; only FinishPrint makes it so.
            if (!isLoop || ContentUnits() == 0) {
                _isDone = true;
                _printAsync = {};
                co_return;
            }
            i = 0;
            ShowUnits(0);
        }
        ShowUnits(i + 1);
        // The wait follows the last unit too: 20 units at the default speed are done about 1
        // second after typing begins, not when the last one appears.
        co_await engine::WaitSeconds(speed);
        ++i;
    }
}

void PrinterEffectText::FinishPrint() {
    if (_isDone) {
        return;
    }
    // Both steps stop before the full text goes up; otherwise the pending one would cut it back to
    // its own count.
    StopDelay();
    StopPrint();
    ShowUnits(ContentUnits());
    _isDone = true;
}

void PrinterEffectText::ResetText() {
    // Forgetting the text lets SetContent type the same line again. A print still running finds
    // zero units at its next turn and ends as done.
    _text.clear();
    _codePoints.clear();
    _unitEnds.clear();
    ShowUnits(0);
}

// ---- ChatMessageView ----

engine::Ref<engine::GameObject> ChatMessageView::_current;

engine::GameObject* ChatMessageView::Current() {
    return _current.get();
}

void ChatMessageView::Show(engine::GameObject* parent, const std::string& text,
                           std::function<void()> clickChatMessageAction,
                           std::function<void()> clickMessageView, bool moreToCome) {
    if (!parent) {
        return;
    }
    // Only a new bubble uses `parent`; a live one stays where it was made.
    if (!_current) {
        auto made = engine::InstantiateResource(PrefabPath, parent);
        if (!made) {
            KLog::Error(kTag, "cannot make the message bubble: {0}", made.error().message);
            return;
        }
        _current = made.value();
        // Behind the layer's own buttons: its tap-beside area must not cover
        // the chat button and the other entrances.
        _current->SetSiblingIndex(0);
    }
    auto* view = _current->GetComponent<ChatMessageView>();
    if (!view) {
        view = _current->AddComponent<ChatMessageView>();
    }
    // Kept in the view as well, because the printer is looked up in Awake: if that has not run
    // yet, Awake passes the text on.
    view->_messageContent = text;
    view->_moreToCome = moreToCome;
    // The order turns round here: Show takes the tap-beside handler first, SetClickListener the
    // bubble's own. Both are replaced even when the text is unchanged and its typing goes on.
    view->SetClickListener(std::move(clickMessageView), std::move(clickChatMessageAction));
    if (view->_printerEffectText) {
        view->_printerEffectText->SetContent(text);
    }
    view->ShowContinueMark();
}

void ChatMessageView::Dismiss() {
    if (auto* bubble = _current.get()) {
        engine::GameObject::Destroy(bubble);
    }
    // Cleared at once, so the next Show makes a new bubble rather than reusing one that is being
    // destroyed.
    _current = nullptr;
}

void ChatMessageView::Awake() {
    if (auto* text = gameObject().Find("MessageBox/MessageText")) {
        _printerEffectText = text->GetComponent<PrinterEffectText>();
        if (!_printerEffectText) {
            _printerEffectText = text->AddComponent<PrinterEffectText>();
        }
    }
    if (_printerEffectText && !_messageContent.empty()) {
        _printerEffectText->SetContent(_messageContent);
    }
    _continueMark = gameObject().Find("MessageBox/ContinueMark");
    ShowContinueMark();
    if (auto* outside = gameObject().FindChild("Image")) {
        if (auto* button = outside->GetComponent<engine::Button>()) {
            // The member is read at the time of the tap, so handlers set by a later Show apply
            // without wiring the button again.
            button->AddListener([this] { OnTap(_clickChatMessageOutside); });
        }
    }
    if (auto* box = gameObject().FindChild("MessageBox")) {
        if (auto* button = box->GetComponent<engine::Button>()) {
            button->AddListener([this] { OnTap(_clickMessageView); });
        }
    }
}

void ChatMessageView::Update() {
    ShowContinueMark();
}

// Only on a whole line: while it types a tap completes it, which goes on
// to nothing.
void ChatMessageView::ShowContinueMark() {
    if (auto* mark = _continueMark.get()) {
        const bool show = _moreToCome && _printerEffectText && _printerEffectText->IsDone() &&
                          !_printerEffectText->Content().empty();
        if (mark->ActiveSelf() != show) {
            mark->SetActive(show);
        }
    }
}

void ChatMessageView::OnTap(const std::function<void()>& handler) {
    // This covers the start delay as well: a tap before the first letter shows the whole line.
    if (_printerEffectText && !_printerEffectText->IsDone()) {
        _printerEffectText->FinishPrint();
        return;
    }
    // The handler may dismiss this bubble or show another line: run a copy.
    auto run = handler;
    if (run) {
        run();
    }
}

void ChatMessageView::SetText(const std::string& content) {
    _messageContent = content;
    if (_printerEffectText) {
        _printerEffectText->SetContent(content);
    }
}

void ChatMessageView::ResetText() {
    _messageContent.clear();
    if (_printerEffectText) {
        _printerEffectText->ResetText();
    }
}

void ChatMessageView::SetClickListener(std::function<void()> clickMessageViewListener,
                                       std::function<void()> clickOutsideListener) {
    _clickMessageView =
        clickMessageViewListener ? std::move(clickMessageViewListener) : [] { Dismiss(); };
    _clickChatMessageOutside =
        clickOutsideListener ? std::move(clickOutsideListener) : [] { Dismiss(); };
}

bool ChatSideArea::IsRaycastLocationValid(float x, float y) const {
    // The frozen check comes first, so no collider is looked up while the chat is frozen.
    return !PrefsUtils::IsFrozen() && !engine::Physics::OverlapPoint(x, y);
}

void RegisterChatComponents() {
    engine::ComponentFactory::Register<ChatSideArea>("ChatSideArea");
    engine::ComponentFactory::Register<PrinterEffectText>("PrinterEffectText");
    engine::ComponentFactory::Register<ChatMessageView>("ChatMessageView");
    engine::ComponentFactory::Register<ChatOptionChooseListView>("ChatOptionChooseListView");
    engine::ComponentFactory::Register<MainSceneStoryController>("MainSceneStoryController");
    engine::ComponentFactory::Register<ChatButtonController>("ChatButtonController");
    RegisterModelComponents();
    // Feature scenes that stand in for later ones still answer the tour.
    SetGuideResultSender([](const std::string& action, int state) {
        // The manager is fetched when a result arrives, not at registration.
        StoryEventManager::GetInstance().SendMessage(action, state, true);
    });
}

}  // namespace oru
