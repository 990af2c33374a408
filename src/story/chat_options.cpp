/*
 * Shows a column of answer buttons, reports which one was tapped and animates the column away.
 * ChatOptionWindow holds the list on screen and either updates it or has
 * ChatOptionChooseListView::Show make a new container. BuildList matches the items to the data and
 * fades them in; a tap records its index before calling the handler, and FlyAway later reads that
 * index to pop the chosen item. Dismissing a list only starts this animation: the container is
 * destroyed when it ends, and the caller's dismiss callback runs from OnDestroy.
 */
#include "story/chat_options.h"

#include <string>
#include <utility>

#include "engine/animator.h"
#include "engine/engine.h"
#include "engine/particles.h"
#include "engine/templates.h"
#include "engine/ui.h"
#include "engine/widgets.h"
#include "platform/klog.h"

namespace oru {

namespace {

const KLog::Tag kTag{"ChatOptionChooseListView"};

// How far the items rise when they appear and sink when they leave.
constexpr float kItemOffset = 70;

// Written by each list's pointer listener and shared by all lists, so it keeps its value after a
// list is gone. It stays zero until a first event arrives while a list is listening.
engine::Vec2 g_lastTouch{};

// Reading, writing and tweening all use the anchored position when the item has a rect transform,
// else the local position. The three must agree, since origins read here are written back by
// SetPosition.
engine::Vec2 PositionOf(engine::GameObject& item) {
    if (auto* rect = item.GetComponent<engine::RectTransform>()) {
        return rect->anchoredPosition;
    }
    return item.transform.localPosition;
}

void SetPosition(engine::GameObject& item, engine::Vec2 position) {
    if (auto* rect = item.GetComponent<engine::RectTransform>()) {
        rect->anchoredPosition = position;
    } else {
        item.transform.localPosition = position;
    }
}

engine::TweenPtr MoveTo(engine::GameObject& item, engine::Vec2 position, float duration) {
    if (auto* rect = item.GetComponent<engine::RectTransform>()) {
        return engine::DOAnchorPos(rect, position, duration);
    }
    return engine::DOLocalMove(&item, position, duration);
}

engine::Image* ItemImage(engine::GameObject& item) {
    return item.GetComponent<engine::Image>();
}

engine::Text* ItemText(engine::GameObject& item) {
    auto* child = item.FindChild("Text");
    return child ? child->GetComponent<engine::Text>() : nullptr;
}

// Fades the item's picture and label together, joined at `at`.
void InsertFade(const engine::SequencePtr& seq, float at, engine::GameObject& item, float to,
                float duration) {
    if (auto* image = ItemImage(item)) {
        seq->Insert(at, engine::DOFade(image, to, duration)->SetEase(engine::Ease::Linear));
    }
    if (auto* text = ItemText(item)) {
        seq->Insert(at, engine::DOFade(text, to, duration)->SetEase(engine::Ease::Linear));
    }
}

// The child is picked by its place in the container, so the order of the children matters. With
// too few children, or a child without a button, the action is left unwired and nothing is logged.
void WireButton(engine::GameObject* container, size_t child, std::function<void()> action) {
    if (!container || container->ChildCount() <= child) {
        return;
    }
    if (auto* button = container->Child(child)->GetComponent<engine::Button>()) {
        button->AddListener(std::move(action));
    }
}

void SetChatButtonSelected(const engine::Ref<engine::GameObject>& bindObj, bool selected) {
    // The bound button may be destroyed while a callback still holds its reference; then there is
    // nothing to mark.
    if (auto* bound = bindObj.get()) {
        if (auto* animator = bound->GetComponentInChildren<engine::Animator>(true)) {
            animator->SetBool("isSelected", selected);
        }
    }
}

}  // namespace

// ---- ChatOptionChooseListView ----

engine::Vec2 ChatOptionChooseListView::LastTouchPosition() {
    return g_lastTouch;
}

engine::GameObject* ChatOptionChooseListView::Show(engine::GameObject* parent,
                                                   const std::vector<std::string>& content,
                                                   ChatOptionChooseListView*& listView,
                                                   OnChatOptionItemClick itemClick,
                                                   OnClickOptionOutSide onClickOptionOutSide,
                                                   OnDismiss onDismiss, OnShow onShow,
                                                   OnClickBindView clickBindView) {
    // Cleared first, so every early return leaves the caller with null.
    listView = nullptr;
    if (!parent || content.empty()) {
        return nullptr;
    }
    auto made = engine::InstantiateResource(
        std::string(PrefabPath) + ChatOptionChooseListViewContainerName, parent);
    if (!made) {
        KLog::Error(kTag, "cannot make the option list: {0}", made.error().message);
        return nullptr;
    }
    engine::GameObject* container = made.value();
    engine::GameObject* listObj = container->FindChild(ChatOptionChooseListViewPrefabName);
    if (!listObj) {
        KLog::Error(kTag, "the option container has no {0}", ChatOptionChooseListViewPrefabName);
        engine::GameObject::Destroy(container);
        return nullptr;
    }
    auto* list = listObj->GetComponent<ChatOptionChooseListView>();
    if (!list) {
        list = listObj->AddComponent<ChatOptionChooseListView>();
    }
    list->SetItemClick(std::move(itemClick));
    // Builds the items right away; Start builds them again from the same data. _onShow has to be
    // stored before Start, the one place that runs it.
    list->SetData(content);
    list->_clickOutSide = std::move(onClickOptionOutSide);
    list->_onDismiss = std::move(onDismiss);
    list->_onShow = std::move(onShow);
    list->_onClickBindView = std::move(clickBindView);
    listView = list;
    return container;
}

void ChatOptionChooseListView::Dismiss(engine::GameObject* container) {
    if (!container) {
        return;
    }
    engine::GameObject* listObj = container->FindChild(ChatOptionChooseListViewPrefabName);
    auto* list = listObj ? listObj->GetComponent<ChatOptionChooseListView>() : nullptr;
    if (!list) {
        // Without a list there is nothing to animate, so the container goes at once.
        engine::GameObject::Destroy(container);
        KLog::Info(kTag, "--- dismiss chat option list view ---");
        return;
    }
    list->FlyAway();
}

void ChatOptionChooseListView::Awake() {
    // Every pointer event counts, not just taps on the items. OnDestroy needs the returned number
    // to remove the listener.
    _pointerListener =
        engine::Engine::Get().Pointer().AddListener([](const engine::PointerEvent& event) {
            g_lastTouch = {event.x, event.y};
        });
}

void ChatOptionChooseListView::Start() {
    // Items made by SetData are reused here: they go back to their origins and the fade-in starts
    // again from the beginning.
    BuildList();
    engine::GameObject* container = gameObject().Parent();
    WireButton(container, 1, [this] {
        // A copy runs, because the callback may destroy this list and the member with it.
        auto run = _clickOutSide;
        if (run) {
            run();
        }
    });
    WireButton(container, 2, [this] {
        auto run = _onClickBindView;
        if (run) {
            run();
        }
    });
    auto run = _onShow;
    if (run) {
        run();
    }
}

void ChatOptionChooseListView::OnDestroy() {
    if (_pointerListener && engine::Engine::Exists()) {
        engine::Engine::Get().Pointer().RemoveListener(_pointerListener);
    }
    _pointerListener = 0;
    // Moved out so that it runs at most once. It is tied to destruction rather than to the
    // fly-away, so a container destroyed directly reports it too.
    auto run = std::move(_onDismiss);
    if (run) {
        run();
    }
}

std::vector<engine::GameObject*> ChatOptionChooseListView::Items() const {
    std::vector<engine::GameObject*> items;
    for (size_t i = 0; i < gameObject().ChildCount(); ++i) {
        // A destroyed child can still be listed under its parent; skipping it keeps the item
        // indexes in step with _data.
        if (auto* child = gameObject().Child(i); !child->IsDestroyed()) {
            items.push_back(child);
        }
    }
    return items;
}

void ChatOptionChooseListView::SetData(const std::vector<std::string>& data) {
    if (data.empty() || data == _data) {
        return;
    }
    _data = data;
    BuildList();
}

void ChatOptionChooseListView::BuildList() {
    auto items = Items();
    // Existing items are reused and only the difference is made or destroyed: going from three
    // options to two destroys the last item.
    while (items.size() > _data.size()) {
        engine::GameObject::Destroy(items.back());
        items.pop_back();
    }
    while (items.size() < _data.size()) {
        auto made = engine::InstantiateResource(std::string(PrefabPath) + ChatOptionItemViewName,
                                                &gameObject());
        if (!made) {
            KLog::Error(kTag, "cannot make an option item: {0}", made.error().message);
            // The items made so far are kept, so the list may show fewer options than _data holds.
            break;
        }
        items.push_back(made.value());
    }

    // The layout places the items once; after that the animations own their
    // positions, so the group must not put them back every frame.
    if (auto* layout = gameObject().GetComponent<engine::LayoutGroup>()) {
        layout->SetEnabled(true);
        layout->Rebuild();
        layout->SetEnabled(false);
        // The positions just laid out replace all recorded origins.
        _itemsOriginAnchorPos.clear();
    }
    // Without a layout, an item keeps the origin it had when first recorded,
    // so a rebuild does not take a risen item's place as its origin.
    _itemsOriginAnchorPos.resize(std::min(_itemsOriginAnchorPos.size(), items.size()));
    // Only items without a recorded origin are read: with two recorded and three items, just the
    // third is added.
    for (size_t i = _itemsOriginAnchorPos.size(); i < items.size(); ++i) {
        _itemsOriginAnchorPos.push_back(PositionOf(*items[i]));
    }

    for (size_t i = 0; i < items.size(); ++i) {
        engine::GameObject& item = *items[i];
        SetPosition(item, _itemsOriginAnchorPos[i]);
        item.transform.localScale = {1, 1};
        item.SetActive(false);
        if (auto* image = ItemImage(item)) {
            image->color = image->color.WithAlpha(0);
        }
        if (auto* text = ItemText(item)) {
            text->color = text->color.WithAlpha(0);
            text->text = i < _data.size() ? _data[i] : std::string();
        }
        if (auto* button = item.GetComponent<engine::Button>()) {
            // A reused item still has its listener from the last build; without this, one tap
            // would run the handler twice.
            button->RemoveAllListeners();
            const int index = static_cast<int>(i);
            button->AddListener([this, index] {
                // Recorded before the handler runs, since the handler may dismiss the list and
                // FlyAway reads the index straight away.
                _clickedIndex = index;
                auto run = _itemClick;
                if (run) {
                    run(index);
                }
            });
        }
    }

    if (_dialogAnimSeq) {
        // The last fade-in may still be running on the same items and would go on changing their
        // alpha.
        _dialogAnimSeq->Kill();
    }
    _dialogAnimSeq = engine::Tweens::Sequence()->SetTarget(&gameObject());
    for (size_t i = 0; i < items.size(); ++i) {
        engine::GameObject& item = *items[i];
        item.SetActive(true);
        const engine::Vec2 origin = _itemsOriginAnchorPos[i];
        // The raised place is set at once and only the fade is animated: an origin y of -100 puts
        // the item at -30. Fades start 0.1 seconds apart, so the third runs from 0.2 to 0.7.
        SetPosition(item, {origin.x, origin.y + kItemOffset});
        InsertFade(_dialogAnimSeq, 0.1f * static_cast<float>(i), item, 1, 0.5f);
    }
}

void ChatOptionChooseListView::FlyAway() {
    engine::GameObject* container = gameObject().Parent();
    if (container) {
        if (auto* particleObj = container->Find("DialogSelectParticle")) {
            if (auto* particle = particleObj->GetComponent<engine::ParticleEmitter>()) {
                particle->RestartAt(g_lastTouch);
            }
        }
    }

    auto items = Items();
    // An index outside the current items counts as no choice, which can happen after the list has
    // shrunk.
    engine::GameObject* clicked =
        _clickedIndex >= 0 && static_cast<size_t>(_clickedIndex) < items.size()
            ? items[static_cast<size_t>(_clickedIndex)]
            : nullptr;

    if (_dialogAnimSeq) {
        _dialogAnimSeq->Kill();
    }
    _dialogAnimSeq = engine::Tweens::Sequence()->SetTarget(&gameObject());
    for (size_t i = 0; i < items.size(); ++i) {
        // The chosen item is left to _selectedSeq, so two sequences do not fade it at once.
        if (items[i] == clicked) {
            continue;
        }
        engine::GameObject& item = *items[i];
        const float at = 0.05f * static_cast<float>(i);
        InsertFade(_dialogAnimSeq, at, item, 0, 0.5f);
        const engine::Vec2 from = PositionOf(item);
        // Sinking by kItemOffset takes a raised item back to its origin height, from -30 to -100
        // in the example of BuildList. Starts are 0.05 seconds apart and each move lasts 0.5, so a
        // seventh item ends at 0.8, just when the container is destroyed.
        _dialogAnimSeq->Insert(at, MoveTo(item, {from.x, from.y - kItemOffset}, 0.5f));
    }

    // Held by reference because the container may be destroyed in some other way before the
    // sequence ends.
    engine::Ref<engine::GameObject> containerRef(container);
    auto finish = [containerRef] {
        if (auto* done = containerRef.get()) {
            engine::GameObject::Destroy(done);
        }
        KLog::Info(kTag, "--- dismiss chat option list view ---");
    };
    if (_selectedSeq) {
        _selectedSeq->Kill();
    }
    _selectedSeq = engine::Tweens::Sequence()->SetTarget(&gameObject());
    if (clicked) {
        // The item shrinks for 0.1 seconds, then grows for 0.7 while it fades, 0.8 in all.
        _selectedSeq->Append(engine::DOScale(clicked, 0.9f, 0.1f)->SetEase(engine::Ease::OutQuad));
        _selectedSeq->Append(engine::DOScale(clicked, 1.5f, 0.7f));
        InsertFade(_selectedSeq, 0.1f, *clicked, 0, 0.7f);
    } else {
        // Waits as long as the pop would take, so the other items have time to leave before the
        // container is destroyed.
        _selectedSeq->AppendInterval(0.8f);
    }
    _selectedSeq->AppendCallback(std::move(finish));
}

// ---- ChatOptionWindow ----

ChatOptionWindow& ChatOptionWindow::Get() {
    static ChatOptionWindow window;
    return window;
}

namespace {

OnChatOptionItemClick WrapItemClick(OnChatOptionItemClick itemClick,
                                    engine::Ref<engine::GameObject> bindObj) {
    return [itemClick = std::move(itemClick), bindObj](int index) {
        // Deselected before the caller's handler, so a selected state the handler sets is not
        // undone afterwards.
        SetChatButtonSelected(bindObj, false);
        if (itemClick) {
            itemClick(index);
        }
    };
}

}  // namespace

void ChatOptionWindow::Show(engine::GameObject* parent, const std::vector<std::string>& content,
                            engine::GameObject* bindObj, OnChatOptionItemClick itemClick,
                            OnClickOptionOutSide onClickOptionOutSide, OnDismiss onDismiss,
                            OnShow onShow, OnClickBindView clickBindView) {
    // A tap beside the list leaves it open: the caller's handler is not used.
    (void)onClickOptionOutSide;
    engine::Ref<engine::GameObject> bound(bindObj);
    auto* list = _chatOptionListView.get();
    // A live list is reused with the new options and item handler. The parent and the other
    // callbacks of this call are ignored; those from the Show that made the list stay in force.
    if (_chatListViewObj && list) {
        if (!content.empty() && content != list->Data()) {
            list->SetData(content);
        }
        // Replaced even when the options are the same, so a tap reaches the latest caller.
        list->SetItemClick(WrapItemClick(std::move(itemClick), bound));
        return;
    }
    ChatOptionChooseListView* made = nullptr;
    engine::GameObject* container = ChatOptionChooseListView::Show(
        parent, content, made, WrapItemClick(std::move(itemClick), bound), [] {},
        [onDismiss = std::move(onDismiss)] {
            if (onDismiss) {
                onDismiss();
            }
        },
        [bound, onShow = std::move(onShow)] {
            // Called from the list's Start, so the button is marked before the caller's onShow
            // runs.
            SetChatButtonSelected(bound, true);
            if (onShow) {
                onShow();
            }
        },
        [clickBindView = std::move(clickBindView)] {
            if (clickBindView) {
                clickBindView();
            }
        });
    // Both are null when the list could not be made, so the next Show tries again.
    _chatListViewObj = container;
    _chatOptionListView = made;
}

void ChatOptionWindow::Dismiss() {
    if (auto* container = _chatListViewObj.get()) {
        ChatOptionChooseListView::Dismiss(container);
    }
    // The old list is still flying away at this point, so a Show within about 0.8 seconds makes a
    // second container beside it, and the old onDismiss may come after the new onShow.
    _chatListViewObj = nullptr;
    _chatOptionListView = nullptr;
}

}  // namespace oru
