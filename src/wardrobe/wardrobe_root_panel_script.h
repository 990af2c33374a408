#pragma once

#include <string>
#include <vector>

#include "app/core/event_manager.h"
#include "app/core/page.h"
#include "app/core/tabs.h"
#include "engine/object.h"
#include "engine/ui.h"
#include "models/model_skins.h"
#include "story/story_events.h"
#include "wardrobe/goods_list_adapter.h"
#include "wardrobe/goods_model.h"

namespace oru {

class SmallLoadingController;

// The page of "ClothesScene", placed in the scene and set up when the
// scene starts: Oru in front of her background, the coin balance, three
// tabs of goods over a grid, and saving, which first buys what is not
// owned yet. Scene parameters: "guide" = 1 (opened by the clothes guide of
// the story) and "isFromMainScene" (opened from the main screen).
//
// It sits on the foreground canvas, whose children it finds by name:
// "BackButton", "CoinPanel" (with "CoinAmountText"), "SaveButton",
// "BottomAreaPanel" (holding "TabBar" and "GoodsScrollView" with its
// "Viewport/Content" grid) and "Loading". Oru ("Models/Human/oru", with her
// skin controller) and "BgCanvas/Background" are other roots of the scene.
class WardrobeRootPanelScript : public BasePageScript {
  public:
    static constexpr const char* GUIDE_MESSAGE =
        "这里你能为我挑选各种装扮, 我也期待变成你喜欢的样子~";
    static constexpr const char* SAVE_MESSAGE = "嗯，保存成功啦。\n我的心里现在暖暖的呢。";
    static constexpr const char* BUY_FAILED = "购买失败，请稍后再试";
    static constexpr const char* COIN_NOT_ENOUGH_PAGE = "UiCoinNotEnoughDialog";
    static constexpr const char* GUIDE_ACTION = StoryEventConstants::Action::ActionClothesGuide;
    using GuideState = StoryEventConstants::EventState::ClothesGuide;
    // The tabs in their order.
    static constexpr int TAB_CLOTHES = 0;
    static constexpr int TAB_HAIR_STYLE = 1;
    static constexpr int TAB_BG = 2;

    std::string_view Kind() const override { return "WardrobeRootPanelScript"; }
    void Start() override;
    void OnCreate() override;
    void OnDestroy() override;

    void OnTabClick(int index, const std::string& name, bool rechecked);
    void OnItemClick(int index, const std::shared_ptr<WrappedGoods>& goods);
    void OnClickSave();
    void OnClickBack();
    void OnClickCoinPanel();
    void OnBuyConfirmed(const std::vector<GoodsItemBean>& selected);
    void OnBuyCancelled();
    void OnShopResult(bool requestSuccess, bool buySuccess,
                      const std::vector<GoodsItemBean>& bought);
    void OnRechargeResult(bool rechargeSuccess);
    void OnCoinRefresh(const EventParams* params);

    bool IsGuide() const { return _isGuide; }
    bool IsFromMainScene() const { return _isFromMainScene; }
    int CurrentTab() const { return _currentTab; }
    GoodsModel& Model() { return _goodsModel; }
    GoodsListAdapter* Adapter() const { return _adapter.get(); }
    ModelSkinController* SkinController() const { return _skinController.get(); }
    engine::Image* Background() const { return _background.get(); }
    engine::Text* CoinAmountText() const { return _coinAmountText.get(); }
    engine::GameObject* LoadingObject() const { return _loading.get(); }
    const GoodsList& GoodsOfWannaSave() const { return _goodsOfWannaSave; }
    // How many times the way back to the main scene was started.
    int MainSceneLoads() const { return _mainSceneLoads; }

  private:
    void ShowCoins();
    void SelectFirstTab();
    void ShowGuideMessage();
    void EndGuideMessage();
    void OnSaveGoods();
    void NotifyGuide();
    void LoadMainScene(std::function<void()> task);
    void ShowLoading(bool show);
    void OpenCoinNotEnough();
    void OpenChargeDialog(int source);
    engine::GameObject* ForegroundCanvas() { return &gameObject(); }

    engine::Ref<engine::GameObject> _backButton;
    engine::Ref<engine::GameObject> _coinPanel;
    engine::Ref<engine::Text> _coinAmountText;
    engine::Ref<engine::GameObject> _characterPanel;
    engine::Ref<TabLayoutUi> _tabLayout;
    engine::Ref<engine::GameObject> _goodsScrollView;
    engine::Ref<engine::GameObject> _goodsScrollViewContent;
    engine::Ref<engine::GameObject> _saveButton;
    engine::Ref<engine::GameObject> _bottomAreaPanel;
    engine::Ref<engine::Image> _background;
    engine::Ref<engine::GameObject> _loading;
    engine::Ref<GoodsListAdapter> _adapter;
    engine::Ref<ModelSkinController> _skinController;
    GoodsModel _goodsModel;
    GoodsList _goodsOfWannaSave;
    bool _isGuide = false;
    bool _isFromMainScene = false;
    bool _created = false;
    bool _leaving = false;
    int _currentTab = -1;
    int _mainSceneLoads = 0;
};

// Makes the wardrobe's component kinds known to view templates.
void RegisterWardrobeComponents();

}  // namespace oru
