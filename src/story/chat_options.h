#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/tween.h"

namespace oru {

using OnChatOptionItemClick = std::function<void(int index)>;
using OnClickOptionOutSide = std::function<void()>;
using OnDismiss = std::function<void()>;
using OnShow = std::function<void()>;
using OnClickBindView = std::function<void()>;

// The column of answer buttons: items fade in one after the other and fly
// away, the chosen one popping, when the list is dismissed.
class ChatOptionChooseListView : public engine::Component {
  public:
    static constexpr const char* PrefabPath = "Prefabs/MainScene/";
    static constexpr const char* ChatOptionChooseListViewPrefabName = "ChatOptionChooseListView";
    static constexpr const char* ChatOptionChooseListViewContainerName =
        "ChatOptionChooseListViewContainer";
    static constexpr const char* ChatOptionItemViewName = "ChatOptionItemView";

    std::string_view Kind() const override { return "ChatOptionChooseListView"; }
    void Awake() override;
    void Start() override;
    void OnDestroy() override;

    // Makes the option container under `parent` and returns it, handing its
    // list back through `listView`; null without a parent or options.
    static engine::GameObject* Show(engine::GameObject* parent,
                                    const std::vector<std::string>& content,
                                    ChatOptionChooseListView*& listView,
                                    OnChatOptionItemClick itemClick,
                                    OnClickOptionOutSide onClickOptionOutSide, OnDismiss onDismiss,
                                    OnShow onShow, OnClickBindView clickBindView);
    // Runs the fly-away of the container's list; the container is destroyed
    // at its end.
    static void Dismiss(engine::GameObject* container);

    const std::vector<std::string>& Data() const { return _data; }
    // Rebuilds the items for a non-empty list other than the current one.
    void SetData(const std::vector<std::string>& data);
    const OnChatOptionItemClick& itemClick() const { return _itemClick; }
    void SetItemClick(OnChatOptionItemClick itemClick) { _itemClick = std::move(itemClick); }
    int ClickedIndex() const { return _clickedIndex; }
    // Where the last pointer event was, in screen pixels.
    static engine::Vec2 LastTouchPosition();

  private:
    void BuildList();
    void FlyAway();
    std::vector<engine::GameObject*> Items() const;

    OnChatOptionItemClick _itemClick;
    OnClickOptionOutSide _clickOutSide;
    OnDismiss _onDismiss;
    OnShow _onShow;
    OnClickBindView _onClickBindView;
    int _clickedIndex = 0;
    std::vector<std::string> _data;
    std::vector<engine::Vec2> _itemsOriginAnchorPos;
    engine::SequencePtr _dialogAnimSeq;
    engine::SequencePtr _selectedSeq;
    int _pointerListener = 0;
};

// The process-wide keeper of the option list on screen.
class ChatOptionWindow {
  public:
    static ChatOptionWindow& Get();

    // `bindObj` is the chat button the list belongs to: it shows its
    // selected state while the list is up.
    void Show(engine::GameObject* parent, const std::vector<std::string>& content,
              engine::GameObject* bindObj, OnChatOptionItemClick itemClick,
              OnClickOptionOutSide onClickOptionOutSide, OnDismiss onDismiss, OnShow onShow,
              OnClickBindView clickBindView);
    // Starts the fly-away and forgets the list at once.
    void Dismiss();
    engine::GameObject* Container() const { return _chatListViewObj.get(); }
    ChatOptionChooseListView* ListView() const { return _chatOptionListView.get(); }

  private:
    engine::Ref<engine::GameObject> _chatListViewObj;
    engine::Ref<ChatOptionChooseListView> _chatOptionListView;
};

}  // namespace oru
