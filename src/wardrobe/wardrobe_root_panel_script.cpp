/*
 * Runs the wardrobe screen: it fills the grid for the chosen tab, previews a tapped good, and
 * saves or sells the checked goods. A save collects the goods into _goodsOfWannaSave; if some need
 * paying for, the buy dialog and the shop answer first, and OnSaveGoods then works on that same
 * list. The list therefore has to stay as it was collected until the answer arrives. In guide mode
 * the first tab waits for the guide message to end, and saving or going back leads to the main
 * scene with a result for the guide. Callbacks hold a Ref to the screen and test it before use,
 * since they may run after it is gone.
 */
#include "wardrobe/wardrobe_root_panel_script.h"

#include <algorithm>

#include "app/core/scene_router.h"
#include "app/core/small_loading.h"
#include "app/core/toast.h"
#include "app/main_scene_utils.h"
#include "app/scene_router.h"
#include "app/transition_scene.h"
#include "business/logic/business_sdk.h"
#include "business/logic/business_shop_helper.h"
#include "engine/engine.h"
#include "engine/scene.h"
#include "engine/templates.h"
#include "models/audio_manager.h"
#include "net/user_info.h"
#include "platform/klog.h"
#include "platform/notch_utils.h"
#include "storage/prefs.h"
#include "story/chat_message.h"
#include "wardrobe/charge_dialog.h"
#include "wardrobe/goods_catalogue.h"
#include "wardrobe/select_buy_dialog.h"
#include "wardrobe/wardrobe_report.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"WardrobeRootPanelScript"};
constexpr const char* kBackgroundPath = "BgCanvas/Background";
constexpr const char* kCharacterPanelPath = "Models/Human";

// Uses the object's Button if it has one and a plain tap handler otherwise. A missing object is
// logged and skipped, so one gap in the layout does not stop the other buttons from being wired.
void Wire(engine::GameObject* object, std::function<void()> action) {
    if (object == nullptr) {
        KLog::Error(kTag, "a button of the wardrobe is missing from the layout");
        return;
    }
    if (auto* button = object->GetComponent<engine::Button>()) {
        button->AddListener(std::move(action));
    } else {
        engine::OnTap(object, std::move(action));
    }
}

// Dereferences Bean(), so callers test IsValid first. An unowned good with price 0 gives false: it
// skips the dialog and becomes owned on saving.
bool NeedsBuying(const WrappedGoods& goods) {
    return !goods.IsOwned() && goods.Bean()->price > 0;
}

void ReportSaveRows(const GoodsList& goods) {
    const std::string ids = WardrobeReport::GoodsIdsText(goods);
    const std::string prices = WardrobeReport::PricesText(goods);
    WardrobeReport::ReportAll(WardrobeReport::action_save, ids, prices);
    ShopBuyReport::ReportGoodsData(ShopBuyReport::ActionClickSave, goods);
}

// The action is taken by value because a coroutine keeps its parameters in its own frame. With a
// reference, the caller's temporary function would be gone by the time the wait ends.
engine::Task AtEndOfFrame(std::function<void()> action) {
    co_await engine::EndOfFrame();
    action();
}
}  // namespace

void WardrobeRootPanelScript::Start() {
    // Not opened by the page manager: the scene's start is the page's.
    if (!_created) {
        // Set before OnCreate runs; OnDestroy reads it to know whether there is a registration to
        // undo.
        _created = true;
        OnCreate();
    }
}

void WardrobeRootPanelScript::OnCreate() {
    EventManager::Instance().RegisterEvent(
        EventID::CoinRefresh, EventCallBack::Of(this, &WardrobeRootPanelScript::OnCoinRefresh));
    GlobalAudioController::GetInstance().PlaSecondPageBgm();
    // Without parameters both flags are false, which makes this the ordinary screen whose back
    // button leads to the toolbox scene.
    _isGuide = MSceneManager::GetParam<int>("guide", 0) == 1;
    _isFromMainScene = MSceneManager::GetParam<bool>("isFromMainScene", false);
    _goodsModel.InitAllData();
    WardrobeReport::ReportAll(WardrobeReport::action_show, "", WardrobeReport::NO_PRICE);

    engine::GameObject& root = gameObject();
    _backButton = engine::Ref<engine::GameObject>(root.Find("BackButton"));
    _coinPanel = engine::Ref<engine::GameObject>(root.Find("CoinPanel"));
    if (auto* amount = root.Find("CoinPanel/CoinAmountText")) {
        _coinAmountText = engine::Ref<engine::Text>(amount->GetComponent<engine::Text>());
    }
    _saveButton = engine::Ref<engine::GameObject>(root.Find("SaveButton"));
    _bottomAreaPanel = engine::Ref<engine::GameObject>(root.Find("BottomAreaPanel"));
    if (auto* tabs = root.Find("BottomAreaPanel/TabBar")) {
        _tabLayout = engine::Ref<TabLayoutUi>(tabs->GetComponent<TabLayoutUi>());
    }
    _goodsScrollView =
        engine::Ref<engine::GameObject>(root.Find("BottomAreaPanel/GoodsScrollView"));
    _goodsScrollViewContent = engine::Ref<engine::GameObject>(
        root.Find("BottomAreaPanel/GoodsScrollView/Viewport/Content"));
    if (_goodsScrollViewContent) {
        _adapter = engine::Ref<GoodsListAdapter>(
            _goodsScrollViewContent->GetComponent<GoodsListAdapter>());
    }
    _loading = engine::Ref<engine::GameObject>(root.Find("Loading"));
    // The heroine and the background are looked up through the scene by path, not below this
    // panel's root as the widgets above are.
    _characterPanel = engine::Ref<engine::GameObject>(engine::FindObject(kCharacterPanelPath));
    if (_characterPanel) {
        _skinController = engine::Ref<ModelSkinController>(
            _characterPanel->GetComponentInChildren<ModelSkinController>(true));
    }
    if (auto* bg = engine::FindObject(kBackgroundPath)) {
        _background = engine::Ref<engine::Image>(bg->GetComponent<engine::Image>());
    }
    // This is logged and setup goes on; the grid, tabs and heroine are tested again wherever they
    // are used.
    if (!_adapter || !_tabLayout || !_skinController || !_background) {
        KLog::Error(kTag, "the wardrobe's layout lacks its grid, tabs, heroine or background");
    }

    // With y at 0 and a notch of 80 the panel ends at -80. The shift is relative, so running it
    // twice would move the panel twice.
    if (NotchUtils::HasNotch() && _coinPanel) {
        if (auto* rect = _coinPanel->GetComponent<engine::RectTransform>()) {
            rect->anchoredPosition.y -= static_cast<float>(NotchUtils::GetNotchHeight());
        }
    }
    // Shows the stored balance at once; later changes arrive through OnCoinRefresh.
    ShowCoins();

    engine::Ref<WardrobeRootPanelScript> self(this);
    if (_adapter) {
        _adapter->SetOnItemClick([self](int index, std::shared_ptr<WrappedGoods> goods) {
            if (self) {
                self->OnItemClick(index, goods);
            }
        });
    }
    Wire(_backButton.get(), [self] {
        if (self) {
            self->OnClickBack();
        }
    });
    Wire(_coinPanel.get(), [self] {
        if (self) {
            self->OnClickCoinPanel();
        }
    });
    Wire(_saveButton.get(), [self] {
        if (self) {
            self->OnClickSave();
        }
    });
    ChatMessageView::Dismiss();
    ShowLoading(false);
    if (_tabLayout) {
        _tabLayout->SetOnTabClickListener(
            [self](int index, const std::string& name, bool rechecked) {
                if (self) {
                    self->OnTabClick(index, name, rechecked);
                }
            });
    }
    ShowGoodsPicture(_background.get(), BgHelper::GetPreferredBgUri());

    if (!_isGuide) {
        // Puts the first tab off to the end of the frame, so the grid is filled after OnCreate has
        // finished.
        engine::StartStep(this, AtEndOfFrame([self] {
                              if (self) {
                                  self->SelectFirstTab();
                              }
                          }));
        return;
    }
    // No tab is chosen on this path; EndGuideMessage does that once the message is over. The
    // stored flag is cleared on showing, not on success, so leaving halfway does not set it again.
    ShowGuideMessage();
    PrefsUtils::SetNeedShowClothesGuide(false);
    ClothesGuideFlowReport::Report(ClothesGuideFlowReport::ValueShow);
}

// If OnCreate was not run through Start there is nothing to undo here. The callback is built from
// the same object and method as at registration, so that it names the same entry.
void WardrobeRootPanelScript::OnDestroy() {
    if (!_created) {
        return;
    }
    EventManager::Instance().UnregisterEvent(
        EventID::CoinRefresh, EventCallBack::Of(this, &WardrobeRootPanelScript::OnCoinRefresh));
    GlobalAudioController::GetInstance().StopBgm();
}

void WardrobeRootPanelScript::ShowCoins() {
    if (_coinAmountText) {
        _coinAmountText->text = std::to_string(PrefsUtils::GetCurrentCoins());
    }
}

void WardrobeRootPanelScript::OnCoinRefresh(const EventParams*) {
    ShowCoins();
}

void WardrobeRootPanelScript::SelectFirstTab() {
    if (!_tabLayout) {
        return;
    }
    _tabLayout->SetChecked(TAB_CLOTHES);
    auto* tab = _tabLayout->CheckedTab();
    // Calls the handler directly with rechecked false, which gets past its early return and fills
    // the grid. This also sends the clothes tab's click row although nobody tapped it.
    OnTabClick(TAB_CLOTHES, tab ? tab->gameObject().Name() : std::string(), false);
}

// Hides the goods and the save button while the message is up. The back button stays, so
// OnClickBack has to cope with a guide that has not got as far as the goods.
void WardrobeRootPanelScript::ShowGuideMessage() {
    if (_bottomAreaPanel) {
        _bottomAreaPanel->SetActive(false);
    }
    if (_saveButton) {
        _saveButton->SetActive(false);
    }
    engine::Ref<WardrobeRootPanelScript> self(this);
    auto end = [self] {
        if (self) {
            self->EndGuideMessage();
        }
    };
    // The same handler serves as both callbacks, so either one brings the controls back.
    ChatMessageView::Show(ForegroundCanvas(), GUIDE_MESSAGE, end, end);
}

void WardrobeRootPanelScript::EndGuideMessage() {
    if (_bottomAreaPanel) {
        _bottomAreaPanel->SetActive(true);
    }
    if (_saveButton) {
        _saveButton->SetActive(true);
    }
    engine::Ref<WardrobeRootPanelScript> self(this);
    // The panel was inactive until just now, so the tab is chosen at the end of the frame, after
    // it has been switched on.
    engine::StartStep(this, AtEndOfFrame([self] {
                          if (self) {
                              self->SelectFirstTab();
                          }
                      }));
    ChatMessageView::Dismiss();
}

// A tap on the tab already shown changes nothing and sends no row. An unknown index returns before
// _currentTab or the grid is touched.
void WardrobeRootPanelScript::OnTabClick(int index, const std::string&, bool rechecked) {
    if (rechecked) {
        return;
    }
    GoodsList list;
    int action = 0;
    switch (index) {
        case TAB_CLOTHES:
            list = _goodsModel.GetClothesSuitList(true);
            action = WardrobeReport::action_click_tab_clothes;
            break;
        case TAB_HAIR_STYLE:
            list = _goodsModel.GetHairStyleList(true);
            action = WardrobeReport::action_click_tab_hair_style;
            break;
        case TAB_BG:
            list = _goodsModel.GetBgList(true);
            action = WardrobeReport::action_click_tab_bg;
            break;
        default:
            return;
    }
    _currentTab = index;
    if (_adapter) {
        _adapter->SetData(list);
        _adapter->NotifyDataChanged();
    }
    WardrobeReport::ReportAll(action, "", WardrobeReport::NO_PRICE);
}

// Tapping the good that is already checked does nothing, so a tap can move the choice but not
// clear it. Goods marked as coming soon cannot be chosen or previewed.
void WardrobeRootPanelScript::OnItemClick(int, const std::shared_ptr<WrappedGoods>& goods) {
    if (!WrappedGoods::IsValid(goods) || goods->Bean()->isComingSoon || goods->IsChecked() ||
        !_adapter) {
        return;
    }
    // Makes the choice single within the list on show: with A checked, a tap on B leaves A false
    // and B true. Lists of other tabs are not walked, so a save can gather goods from several
    // tabs.
    for (const auto& other : _adapter->Data()) {
        if (other) {
            other->SetChecked(other == goods);
        }
    }
    _adapter->NotifyDataChanged();
    ShopBuyReport::ReportGoods(ShopBuyReport::ActionPreView, *goods);
    const GoodsItemBean& bean = *goods->Bean();
    // This is a preview: the skin or picture changes on screen, and storing waits for OnSaveGoods.
    // A good of another category, such as a hair style, is checked and reported without a change
    // to the scene here.
    if (bean.category == GoodsType::ClothesSuit) {
        if (_skinController) {
            _skinController->SetSkin(GoodsCatalogue::SkinValueOf(bean.product_id));
        }
    } else if (bean.category == GoodsType::Bg) {
        ShowGoodsPicture(_background.get(), GoodsCatalogue::BgPictureOf(bean.product_id));
    }
}

void WardrobeRootPanelScript::OnClickSave() {
    // Kept in a member because the dialog and the shop answer later, and their handlers need the
    // whole list, not just the part to be paid for.
    _goodsOfWannaSave = _goodsModel.GetAllCheckedItem();
    if (_goodsOfWannaSave.empty()) {
        return;
    }
    // An owned outfit and an unowned background at 30 put just the background into the dialog; the
    // outfit waits in _goodsOfWannaSave. If nothing needs paying for, the save happens at once.
    std::vector<GoodsItemBean> toBuy;
    for (const auto& goods : _goodsOfWannaSave) {
        if (WrappedGoods::IsValid(goods) && NeedsBuying(*goods)) {
            toBuy.push_back(*goods->Bean());
        }
    }
    if (!toBuy.empty()) {
        engine::Ref<WardrobeRootPanelScript> self(this);
        SelectBuyDialog::ShowDialog(
            toBuy,
            [self](const std::vector<GoodsItemBean>& selected) {
                if (self) {
                    self->OnBuyConfirmed(selected);
                }
            },
            [self] {
                if (self) {
                    self->OnBuyCancelled();
                }
            });
        WardrobeReport::ReportWindow(WardrobeReport::window_show, "", WardrobeReport::NO_PRICE);
    } else {
        OnSaveGoods();
        ClothesGuideFlowReport::Report(ClothesGuideFlowReport::ValueSuccessful);
    }
    ReportSaveRows(_goodsOfWannaSave);
}

// Pays for the goods the dialog hands back, while the rows below describe the whole list to be
// saved. With three goods collected and one unticked, two ids go to the shop and three into the
// rows. The loading sign stays up until OnShopResult.
void WardrobeRootPanelScript::OnBuyConfirmed(const std::vector<GoodsItemBean>& selected) {
    ShowLoading(true);
    std::vector<std::string> ids;
    ids.reserve(selected.size());
    for (const GoodsItemBean& bean : selected) {
        ids.push_back(bean.product_id);
    }
    engine::Ref<WardrobeRootPanelScript> self(this);
    // The lambda copies `selected`, since the reference need not outlive this call and the shop
    // may answer later.
    BusinessSDK::Get().ShopHelper().StartShopPay(
        ids, [self, selected](bool requestSuccess, bool buySuccess) {
            if (self) {
                self->OnShopResult(requestSuccess, buySuccess, selected);
            }
        });
    const GoodsList& saving = _goodsOfWannaSave;
    ShopBuyReport::ReportGoodsData(ShopBuyReport::ActionClickBuy, saving);
    WardrobeReport::ReportWindow(WardrobeReport::window_click_buy,
                                 WardrobeReport::GoodsIdsText(saving),
                                 WardrobeReport::PricesText(saving));
}

// Sends the rows and nothing more: goods stay checked and unsaved, and the next tap on save
// collects them afresh.
void WardrobeRootPanelScript::OnBuyCancelled() {
    ShopBuyReport::ReportGoodsData(ShopBuyReport::ActionBuyCancel, _goodsOfWannaSave);
    WardrobeReport::ReportWindow(WardrobeReport::window_click_cancel,
                                 WardrobeReport::GoodsIdsText(_goodsOfWannaSave),
                                 WardrobeReport::PricesText(_goodsOfWannaSave));
}

void WardrobeRootPanelScript::OnShopResult(bool requestSuccess, bool buySuccess,
                                           const std::vector<GoodsItemBean>& bought) {
    ShowLoading(false);
    // Taken before the list is trimmed, so the window row for a success still names the unticked
    // goods, while the shop row lists those that were kept.
    const std::string ids = WardrobeReport::GoodsIdsText(_goodsOfWannaSave);
    const std::string prices = WardrobeReport::PricesText(_goodsOfWannaSave);
    if (requestSuccess && buySuccess) {
        // A good unticked in the dialog was neither bought nor is it worn:
        // its category keeps the choice stored before.
        for (size_t i = _goodsOfWannaSave.size(); i > 0; --i) {
            const auto& goods = _goodsOfWannaSave[i - 1];
            if (!WrappedGoods::IsValid(goods) || !NeedsBuying(*goods)) {
                continue;
            }
            const bool wasBought =
                std::any_of(bought.begin(), bought.end(), [&goods](const GoodsItemBean& b) {
                    return b.product_id == goods->Bean()->product_id;
                });
            if (!wasBought) {
                _goodsOfWannaSave.erase(_goodsOfWannaSave.begin() + static_cast<long>(i - 1));
            }
        }
        // Has to follow the trimming: it marks goods as owned, after which NeedsBuying would be
        // false for them and an unticked good would stay in the list.
        OnSaveGoods();
        ShopBuyReport::ReportGoodsData(ShopBuyReport::ActionBuySuccess, _goodsOfWannaSave);
        ClothesGuideFlowReport::Report(ClothesGuideFlowReport::ValueSuccessful);
        WardrobeReport::ReportWindow(WardrobeReport::window_buy_success, ids, prices);
    } else if (requestSuccess) {
        OpenCoinNotEnough();
        ShopBuyReport::ReportGoodsData(ShopBuyReport::ActionBuyCoinNotEnough, _goodsOfWannaSave);
        WardrobeReport::ReportWindow(WardrobeReport::window_buy_failure, ids, prices);
        ClothesGuideFlowReport::Report(ClothesGuideFlowReport::ValueFailed);
    } else {
        Toast::Show(BUY_FAILED, false);
        ShopBuyReport::ReportGoodsData(ShopBuyReport::ActionBuyFailure, _goodsOfWannaSave);
        WardrobeReport::ReportWindow(WardrobeReport::window_buy_failure, ids, prices);
    }
}

void WardrobeRootPanelScript::OnSaveGoods() {
    // The list can be empty here when the goods all needed paying for and none were bought. It
    // then ends without a message or an answer to the guide.
    if (_goodsOfWannaSave.empty()) {
        KLog::Debug(kTag, "需要保存的数据为空");
        return;
    }
    UserInfo::RequestInfo();
    for (const auto& goods : _goodsOfWannaSave) {
        if (!WrappedGoods::IsValid(goods)) {
            continue;
        }
        const GoodsItemBean& bean = *goods->Bean();
        // Ownership and the category's current choice are stored separately, so a good can stay
        // owned after another is chosen. SetOwned updates the copy in memory too, so the next save
        // does not ask for payment again.
        GoodsModel::SaveOwnedGoods(bean.category, bean.product_id);
        GoodsModel::SavePreferenceOfGoods(bean.category, bean.product_id);
        goods->SetOwned(true);
    }
    // Must come before SaveSkin, because NotifyGuide compares the stored skin with the one worn.
    // If "a" is stored and "b" worn, the guide hears of a change; after saving, both would be "b"
    // and it would hear of none.
    if (_isGuide) {
        NotifyGuide();
    }
    if (_skinController) {
        _skinController->SaveSkin();
    }
    // Redraws the grid so that it can show the goods just marked as owned.
    if (_adapter) {
        _adapter->NotifyDataChanged();
    }
    if (!_isGuide) {
        ChatMessageView::Show(ForegroundCanvas(), SAVE_MESSAGE, nullptr, nullptr);
        return;
    }
    // The guide heard the outcome above, before the skin was stored; a
    // second word now could only say "unchanged", so it is not sent.
    if (_skinController) {
        _skinController->SaveSkin();
    }
}

// Only the skin decides the result: a guide save that changes just the background reports no
// change. Without a skin controller there is nothing to compare, and it reports success.
void WardrobeRootPanelScript::NotifyGuide() {
    int state = GuideState::ChangeSuccessful;
    if (_skinController && _skinController->GetSavedSkin() == _skinController->Skin()) {
        state = GuideState::NoChange;
    }
    // The state is captured by value because the task may run after this method has returned and
    // the new skin has been stored.
    LoadMainScene([state] { SendGuideResult(GUIDE_ACTION, state); });
}

// The task may be null when there is nothing to tell the main scene. If the screen is already
// leaving, the new task is dropped and the first one stands. _mainSceneLoads counts the loads
// really started.
void WardrobeRootPanelScript::LoadMainScene(std::function<void()> task) {
    // A second way out while the transition gets going would start another.
    if (_leaving) {
        return;
    }
    _leaving = true;
    ++_mainSceneLoads;
    TransitionManager::GetInstance().LoadMainScene(Camera(), std::move(task));
}

void WardrobeRootPanelScript::OnClickBack() {
    // A second tap while the screen is on its way out changes nothing.
    if (_leaving) {
        return;
    }
    // Tested before _isFromMainScene, since a guide needs its answer even when both flags are set.
    // _leaving is left to LoadMainScene: setting it here would make that call return at once, and
    // the screen would stay.
    if (_isGuide) {
        LoadMainScene([] { SendGuideResult(GUIDE_ACTION, GuideState::NoChange); });
        ClothesGuideFlowReport::Report(ClothesGuideFlowReport::ValueFailed);
        WardrobeReport::ReportAll(WardrobeReport::action_back, "", WardrobeReport::NO_PRICE);
        return;
    }
    if (_isFromMainScene) {
        LoadMainScene(nullptr);
        return;
    }
    // This way out does not pass through LoadMainScene, so it has to set the flag itself to block
    // a second tap.
    _leaving = true;
    MSceneManager::LoadScene(SceneName::TOOLBOX_SCENE);
    WardrobeReport::ReportAll(WardrobeReport::action_back, "", WardrobeReport::NO_PRICE);
}

void WardrobeRootPanelScript::OnClickCoinPanel() {
    OpenChargeDialog(ChargeSource::SourceCoinBalance);
    WardrobeReport::ReportAll(WardrobeReport::action_click_recharge, "", WardrobeReport::NO_PRICE);
}

// Does not touch the coin text, which is written by ShowCoins when the screen is created and on
// CoinRefresh.
void WardrobeRootPanelScript::OnRechargeResult(bool rechargeSuccess) {
    if (rechargeSuccess) {
        UserInfo::RequestInfo();
        return;
    }
    KLog::Debug(kTag, "the recharge did not succeed");
}

void WardrobeRootPanelScript::ShowLoading(bool show) {
    if (!_loading) {
        return;
    }
    // The argument true includes inactive children, which is needed because the sign is usually
    // still switched off when it is about to be shown.
    auto* controller = _loading->GetComponentInChildren<SmallLoadingController>(true);
    if (show) {
        // The object is switched on before Appear, so the controller starts on an active object.
        _loading->SetActive(true);
        if (controller != nullptr) {
            controller->Appear();
        }
        return;
    }
    // Hide runs before the object is switched off, and just when it is visible; the call from
    // OnCreate may find it already inactive.
    if (controller != nullptr && _loading->ActiveInHierarchy()) {
        controller->Hide();
    }
    _loading->SetActive(false);
}

void WardrobeRootPanelScript::OpenCoinNotEnough() {
    // The cast gives null both when no page opened and when the page is of another type, so one
    // test covers both.
    auto* page = dynamic_cast<CoinNotEnoughDialog*>(
        PageManager::GetInstance().OpenPage(COIN_NOT_ENOUGH_PAGE));
    if (page == nullptr) {
        KLog::Error(kTag, "the not-enough-coins page did not open");
        return;
    }
    engine::Ref<WardrobeRootPanelScript> self(this);
    page->SetClickChargeCallBack([self] {
        if (self) {
            self->OpenChargeDialog(ChargeSource::SourceBuyGoods);
        }
    });
}

// Shared by the coin panel and the not-enough-coins page; `source` tells the dialog which of them
// asked, and the result comes back to OnRechargeResult in both cases.
void WardrobeRootPanelScript::OpenChargeDialog(int source) {
    engine::Ref<WardrobeRootPanelScript> self(this);
    ChargeDialog::Show(ForegroundCanvas(), source, [self](bool rechargeSuccess) {
        if (self) {
            self->OnRechargeResult(rechargeSuccess);
        }
    });
}

// Has to run before a layout that names these components is built. The screen also looks for
// TabLayoutUi and ModelSkinController, which are not registered here.
void RegisterWardrobeComponents() {
    engine::ComponentFactory::Register<WardrobeRootPanelScript>("WardrobeRootPanelScript");
    engine::ComponentFactory::Register<GoodsListAdapter>("GoodsListAdapter");
    engine::ComponentFactory::Register<SelectBuyDialog>("SelectBuyDialog");
    engine::ComponentFactory::Register<SelectGoodsItem>("SelectGoodsItem");
}

}  // namespace oru
