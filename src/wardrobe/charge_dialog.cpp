/*
 * Sells coin packages in an overlay and pushes each payment from tap to toast, report row and the
 * opener's callback. Show creates or reuses the single live dialog, Start asks the wallet service
 * for the packages, and OnPackages builds one item per package and fits the card to them. An
 * item's answers may come on any thread, so they only raise atomic flags in a shared block. The
 * item's Update turns those flags into result codes for OnChargeResult, or into a verification
 * request whose answer raises flags again. Close hands the last result to the opener. A separate
 * page handles a refusal for lack of coins.
 */
#include "wardrobe/charge_dialog.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/toast.h"
#include "business/logic/business_recharge_helper.h"
#include "business/logic/business_sdk.h"
#include "business/network/http_image_loader.h"
#include "engine/engine.h"
#include "engine/templates.h"
#include "engine/widgets.h"
#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"ChargeDialog"};

// A function-local static is built on first use, so the hook can be set or read during start-up in
// any order. An empty reporter means rows go to the real table.
ChargeReport::Reporter& TheReporter() {
    static ChargeReport::Reporter reporter;
    return reporter;
}

engine::Ref<ChargeDialog>& TheLive() {
    static engine::Ref<ChargeDialog> live;
    return live;
}

// Returns a reference to the pointer so that SetRechargeService can assign through it. The service
// is not owned here and has to stay valid for as long as it is set.
IBusinessRecharge*& TheService() {
    static IBusinessRecharge* service = nullptr;
    return service;
}

// Gives an empty Ref when either the object or its component is missing, so a template lacking a
// child is tolerated as long as the caller tests the Ref before use.
template <typename T>
engine::Ref<T> FindComponent(engine::GameObject& root, std::string_view path) {
    engine::GameObject* object = root.Find(path);
    return object ? engine::Ref<T>(object->GetComponent<T>()) : engine::Ref<T>();
}
}  // namespace

// ---- ChargeReport ----

void ChargeReport::Report(int action, const std::string& itemId, int payWay, int source) {
    if (TheReporter()) {
        TheReporter()(Table, {{"action", action},
                              {"item_type", itemId},
                              {"payment_way", payWay},
                              {"source", source}});
        return;
    }
    Rows().SetAction(action).SetItemId(itemId).SetPayWay(payWay).SetSource(source).report();
}

void ChargeReport::SetReporter(Reporter reporter) {
    TheReporter() = std::move(reporter);
}

// ---- ChargeDialog ----

void ChargeDialog::Show(engine::GameObject* parent, int source,
                        RechargeCallBack onRechargeCallBack) {
    if (parent == nullptr) {
        return;
    }
    // A dialog that is already open is reused: its callback is replaced below without being
    // called, so only the latest opener hears the result. Items already built keep the source they
    // were given.
    ChargeDialog* dialog = Live();
    if (dialog == nullptr) {
        auto made = engine::InstantiateResource(PREFAB_PATH, parent);
        if (!made) {
            KLog::Error(kTag, "the charge dialog template did not load");
            return;
        }
        made.value()->SetName(ChargeDialogPrefabName);
        dialog = made.value()->GetComponent<ChargeDialog>();
        if (dialog == nullptr) {
            KLog::Error(kTag, "the charge dialog template has no ChargeDialog");
            // The object already hangs under the parent but is not recorded as live, so Close
            // could never reach it; it has to be destroyed here.
            engine::GameObject::Destroy(made.value());
            return;
        }
        TheLive() = dialog;
    }
    dialog->_callback = std::move(onRechargeCallBack);
    dialog->_sourceFrom = source;
}

ChargeDialog* ChargeDialog::Live() {
    ChargeDialog* dialog = TheLive().get();
    // A dialog can also be destroyed without Close, for instance along with its parent. The stored
    // Ref then counts as no dialog, and the next Show makes a new one.
    return dialog != nullptr && !dialog->IsDestroyed() ? dialog : nullptr;
}

void ChargeDialog::Close() {
    ChargeDialog* dialog = Live();
    if (dialog == nullptr) {
        return;
    }
    // The live slot is emptied and everything needed later is taken out of the dialog before it is
    // destroyed. The callback may then call Show again and get a fresh dialog, and the report
    // below does not touch the old one.
    TheLive() = nullptr;
    RechargeCallBack callback = std::move(dialog->_callback);
    const bool success = dialog->_chargeSuccess;
    const int source = dialog->_sourceFrom;
    engine::GameObject::Destroy(&dialog->gameObject());
    if (callback) {
        callback(success);
    }
    ChargeReport::Report(ChargeReport::ActionClose, ChargeReport::Rows::NoItem,
                         ChargeReport::ActionPayWayNone, source);
}

void ChargeDialog::SetRechargeService(IBusinessRecharge* service) {
    TheService() = service;
}

IBusinessRecharge& ChargeDialog::RechargeService() {
    // Looked up on every call, so a service swapped in while the dialog is open serves the next
    // request.
    return TheService() != nullptr ? *TheService() : BusinessSDK::Get().RechargeHelper();
}

void ChargeDialog::Awake() {
    engine::GameObject& root = gameObject();
    _grid = root.Find(GRID_PATH);
    _titlePanel = root.Find(TITLE_PATH);
    _loading = root.Find(LOADING_PATH);
    _closeButton = root.GetComponent<engine::Button>();
    _closeIcon = root.Find(CLOSE_ICON_PATH);
    if (!_grid) {
        KLog::Error(kTag, "the charge dialog has no package grid");
    }
    // Nothing to promise before the packages are in.
    if (_titlePanel) {
        _titlePanel->SetActive(false);
    }
}

void ChargeDialog::Start() {
    if (_closeButton) {
        _closeButton->AddListener([] { ChargeDialog::Close(); });
    }
    engine::OnTap(_closeIcon.get(), [] { ChargeDialog::Close(); });
    // The list may arrive after the dialog was closed; the Ref is then empty and the answer is
    // dropped.
    engine::Ref<ChargeDialog> self(this);
    RechargeService().GetRechargeList(COIN_TYPE, [self](std::vector<ProductBean> packages) {
        if (self) {
            self->OnPackages(packages);
        }
    });
    ChargeReport::Report(ChargeReport::ActionShow, ChargeReport::Rows::NoItem,
                         ChargeReport::ActionPayWayNone, _sourceFrom);
}

void ChargeDialog::Update() {
    // The spinner turns clockwise, a turn a second, while the list is awaited.
    if (_loading && _loading->ActiveInHierarchy()) {
        constexpr float kDegreesPerSecond = 360;
        float& turn = _loading->transform.localRotation;
        // Subtracting turns it clockwise, and fmod keeps the angle small so a long wait costs no
        // float precision. At -350 with a 0.05 s frame, -368 becomes -8.
        turn = std::fmod(
            turn - kDegreesPerSecond * static_cast<float>(engine::Engine::Get().DeltaTime()),
            360.0f);
    }
}

void ChargeDialog::OnPackages(const std::vector<ProductBean>& packages) {
    if (_loading) {
        _loading->SetActive(false);
    }
    if (packages.empty() || !_grid) {
        // With no packages the spinner is gone, the banner stays hidden as Awake left it, and the
        // card keeps its template size.
        return;
    }
    bool anyBonus = false;
    engine::Ref<ChargeDialog> self(this);
    for (const ProductBean& bean : packages) {
        anyBonus = anyBonus || bean.extraGive > 0;
        auto made = engine::InstantiateResource(ITEM_PREFAB_PATH, _grid.get());
        if (!made) {
            KLog::Error(kTag, "the charge item template did not load");
            return;
        }
        auto* item = made.value()->GetComponent<ChargeCoinItem>();
        if (item == nullptr) {
            KLog::Error(kTag, "the charge item template has no ChargeCoinItem");
            continue;
        }
        item->SetData(
            bean,
            [self](int code, const ProductBean& paid) {
                if (self) {
                    self->OnChargeResult(code, paid);
                }
            },
            _sourceFrom);
    }
    if (_titlePanel) {
        _titlePanel->SetActive(anyBonus);
    }
    FitPanel(packages.size(), anyBonus);
}

// Resizes the card around the grid: the height that is not grid is measured first, the grid is set
// to the height of its rows, and the two are added up again. It relies on a fixed column count,
// since constraintCount says nothing about columns otherwise.
void ChargeDialog::FitPanel(size_t count, bool banner) {
    if (!_grid || _grid->Parent() == nullptr) {
        return;
    }
    auto* panel = _grid->Parent()->GetComponent<engine::RectTransform>();
    auto* gridRect = _grid->GetComponent<engine::RectTransform>();
    auto* grid = _grid->GetComponent<engine::GridLayoutGroup>();
    if (panel == nullptr || gridRect == nullptr || grid == nullptr ||
        grid->constraint != engine::GridLayoutGroup::Constraint::FixedColumnCount) {
        return;
    }
    // The card takes the rows of packages it holds, up to MAX_ROWS, so a
    // short list does not float in an empty card.
    const size_t columns = static_cast<size_t>(grid->constraintCount);
    // Division rounded up: with 3 columns, 4 packages need (4 + 2) / 3 = 2 rows. The minimum of
    // one row also keeps the unsigned rows - 1 below from wrapping around.
    const auto rowsOf = [&](size_t n) { return std::max<size_t>(1, (n + columns - 1) / columns); };
    const auto heightOf = [&](size_t rows) {
        return static_cast<float>(rows) * grid->cellSize.y +
               static_cast<float>(rows - 1) * grid->spacing.y;
    };
    // Must be read before either height is changed.
    float chrome = panel->sizeDelta.y - gridRect->sizeDelta.y;
    // Without the banner the packages take its place. Both hang from the
    // card's top edge.
    auto* titleRect = _titlePanel ? _titlePanel->GetComponent<engine::RectTransform>() : nullptr;
    if (!banner && titleRect != nullptr) {
        // The banner's top is its position plus half its height, while the grid's position is
        // already its top. A banner at -60 and 80 high has its top at -20; a grid at -110 then
        // moves up 90 and the card gets 90 shorter.
        const float bannerTop = titleRect->anchoredPosition.y + titleRect->sizeDelta.y / 2;
        const float gridTop = gridRect->anchoredPosition.y;
        if (bannerTop > gridTop) {
            gridRect->anchoredPosition.y = bannerTop;
            chrome -= bannerTop - gridTop;
        }
    }
    const size_t rows = std::min(rowsOf(count), MAX_ROWS);
    gridRect->sizeDelta.y = heightOf(rows);
    panel->sizeDelta.y = chrome + gridRect->sizeDelta.y;
}

// Keeps only the latest outcome: a success followed by a cancelled payment makes Close pass false.
// Cancel and failure show the same toast but are reported as different actions.
void ChargeDialog::OnChargeResult(int code, const ProductBean& bean) {
    const std::string itemId = std::to_string(bean.id);
    switch (code) {
        case RESULT_SUCCESS:
            _chargeSuccess = true;
            Toast::Show(SUCCESS_TOAST + std::to_string(bean.coinNum), true);
            ChargeReport::Report(ChargeReport::ActionPaySuccess, itemId,
                                 ChargeReport::ActionPayWayWeiXin, _sourceFrom);
            break;
        case RESULT_CANCEL:
        case RESULT_FAIL:
            _chargeSuccess = false;
            Toast::Show(FAIL_TOAST, false);
            ChargeReport::Report(code == RESULT_CANCEL ? ChargeReport::ActionPayCancel
                                                       : ChargeReport::ActionPayFailure,
                                 itemId, ChargeReport::ActionPayWayWeiXin, _sourceFrom);
            break;
        default:
            break;
    }
}

// ---- ChargeCoinItem ----

std::string ChargeCoinItem::PriceText(int64_t fen) {
    // Remainders of a negative amount are negative too, and would put minus signs among the
    // decimals.
    if (fen < 0) {
        return "￥0";  // the wallet sells nothing below nought
    }
    std::string text = "￥" + std::to_string(fen / 100);
    const int cents = static_cast<int>(fen % 100);
    if (cents != 0) {
        // Tens and units are written separately so that 605 gives ".05" and 650 gives ".5" with no
        // trailing zero.
        text += "." + std::to_string(cents / 10);
        if (cents % 10 != 0) {
            text += std::to_string(cents % 10);
        }
    }
    return text;
}

void ChargeCoinItem::Awake() {
    engine::GameObject& root = gameObject();
    _icon = FindComponent<engine::Image>(root, "Icon");
    _fetchedIcon = FindComponent<engine::RawImage>(root, "Icon/Picture");
    _coinText = FindComponent<engine::Text>(root, "CoinText");
    _priceText = FindComponent<engine::Text>(root, "PayButton/PriceText");
    _payButton = root.Find("PayButton");
    _bonusTag = root.Find("BonusTag");
    _bonusText = FindComponent<engine::Text>(root, "BonusTag/Text");
    // Hidden until a picture has been fetched, so that an empty image does not cover the packaged
    // icon.
    if (_fetchedIcon) {
        _fetchedIcon->gameObject().SetActive(false);
    }
    engine::Ref<ChargeCoinItem> self(this);
    engine::OnTap(_payButton.get(), [self] {
        if (self) {
            self->GoToPay();
        }
    });
}

void ChargeCoinItem::SetData(const ProductBean& bean, ChargeDialog::ResultHandler handler,
                             int source) {
    // A copy, because the list the package came from does not outlast the callback that delivered
    // it, while payments and their reports need the package later.
    _bean = bean;
    _hasBean = true;
    _handler = std::move(handler);
    _sourceFrom = source;
    Show();
}

void ChargeCoinItem::Show() {
    if (_priceText) {
        _priceText->text = PriceText(_bean.price);
    }
    if (_coinText) {
        _coinText->text = std::to_string(_bean.coinNum);
    }
    if (_bonusTag) {
        _bonusTag->SetActive(_bean.extraGive != 0);
    }
    if (_bonusText) {
        _bonusText->text = BONUS_PREFIX + std::to_string(_bean.extraGive);
    }
    if (!_bean.icon.empty() && _fetchedIcon) {
        engine::Ref<ChargeCoinItem> self(this);
        HttpImageLoader::Instance().LoadImg<engine::Picture>(
            _bean.icon, ImageLoaderType::png,
            [self](engine::Picture, const std::string&) {
                if (self && self->_fetchedIcon) {
                    self->_fetchedIcon->gameObject().SetActive(true);
                    // The packaged pile stays underneath only while nothing
                    // better has come.
                    if (self->_icon) {
                        // Only the Image component is switched off. The fetched picture is a child
                        // of this object, so deactivating the whole object would hide it as well.
                        self->_icon->SetEnabled(false);
                    }
                }
            },
            _fetchedIcon.get());
    }
}

void ChargeCoinItem::GoToPay() {
    // The tap listener is in place from Awake, before SetData has supplied a package, hence the
    // first test.
    if (!_hasBean || _flags->isChargeLoading) {
        return;
    }
    // Set before the call: if the service answers at once, the answer clears the flag, whereas
    // setting it afterwards would leave the item locked.
    _flags->isChargeLoading = true;
    // The callback holds the shared flags and not the item, so an answer on another thread, or
    // after the item is gone, still has valid memory to write to.
    std::shared_ptr<Flags> flags = _flags;
    ChargeDialog::RechargeService().Recharge(
        _bean.id, [flags](RechargeResult result) { flags->OnRechargeResult(&result); });
    ChargeReport::Report(ChargeReport::ActionClickItem, std::to_string(_bean.id),
                         ChargeReport::ActionPayWayWeiXin, _sourceFrom);
}

void ChargeCoinItem::OnApplicationFocus(bool hasFocus) {
    // Back from WeChat: whatever became of that payment, the item may be
    // tapped again.
    if (hasFocus) {
        // Only the lock on new payments is lifted. Outcome flags are left alone, so an answer that
        // comes later is still passed on by Update.
        _flags->isChargeLoading = false;
    }
}

// Sorts the service's answer into flags for Update to pick up. A payment is not announced as
// successful here: isRechargeSuccess is raised only by OnVerified, once the order has been
// checked.
void ChargeCoinItem::Flags::OnRechargeResult(const RechargeResult* result) {
    isChargeLoading = false;
    if (result == nullptr) {
        isRechargeFail = true;
        return;
    }
    if (result->isRechargeSuccess) {
        if (result->RechargeErrorCode == NEED_VERIFY_ORDER) {
            {
                // The order's details are written before needVerifyOrder is raised, so when Update
                // sees the flag they are complete. The lock keeps Update from reading the strings
                // halfway through a write.
                std::lock_guard lock(orderLock);
                currentOrderId = result->orderId;
                currentProductIdWithInt = result->productIdWithInt;
                currentOrderMessage = result->message;
            }
            needVerifyOrder = true;
        }
        return;
    }
    if (result->RechargeErrorCode == CANCEL_RECHARGE) {
        isRechargeCancel = true;
    } else {
        isRechargeFail = true;
    }
}

// Answers the verification that Update started. The message matters only when the order was not
// verified, where it tells a cancelled payment from a failed one.
void ChargeCoinItem::Flags::OnVerified(bool verified, const std::string& message) {
    if (verified) {
        isRechargeSuccess = true;
    } else if (message == WeiXinRechargeCancel) {
        isRechargeCancel = true;
    } else {
        isRechargeFail = true;
    }
}

// Carries outcomes from the answering threads over to the handler. Each exchange reads and clears
// its flag in one step, so a raised flag is reported once and one raised in between is not lost.
void ChargeCoinItem::Update() {
    auto report = [this](int code) {
        if (_handler) {
            _handler(code, _bean);
        }
    };
    if (_flags->isRechargeFail.exchange(false)) {
        report(ChargeDialog::RESULT_FAIL);
    }
    if (_flags->isRechargeSuccess.exchange(false)) {
        report(ChargeDialog::RESULT_SUCCESS);
    }
    if (_flags->isRechargeCancel.exchange(false)) {
        report(ChargeDialog::RESULT_CANCEL);
    }
    // Comes after the outcome checks, so even a verification answered immediately is reported on
    // the next Update.
    if (_flags->needVerifyOrder.exchange(false)) {
        std::string orderId, message;
        int productId = 0;
        {
            // Held just for the copying; the service is called with the lock released, so it never
            // waits on or blocks an answer being stored.
            std::lock_guard lock(_flags->orderLock);
            orderId = _flags->currentOrderId;
            productId = _flags->currentProductIdWithInt;
            message = _flags->currentOrderMessage;
        }
        std::shared_ptr<Flags> flags = _flags;
        ChargeDialog::RechargeService().VerifyOrder(
            orderId, productId, message,
            [flags](bool verified, std::string answer) { flags->OnVerified(verified, answer); });
    }
}

// ---- CoinNotEnoughDialog ----

void CoinNotEnoughDialog::OnCreate() {
    engine::Ref<CoinNotEnoughDialog> self(this);
    // Wraps a member function as a tap handler that does nothing once the page is gone.
    auto onTap = [self](void (CoinNotEnoughDialog::*action)()) {
        return [self, action] {
            if (self) {
                (self.get()->*action)();
            }
        };
    };
    engine::GameObject& root = gameObject();
    engine::OnTap(root.Find("Mask"), onTap(&CoinNotEnoughDialog::OnClickCancel));
    engine::OnTap(root.Find("Panel/CancelButton"), onTap(&CoinNotEnoughDialog::OnClickCancel));
    engine::OnTap(root.Find("Panel/ChargeButton"), onTap(&CoinNotEnoughDialog::OnClickCharge));
}

void CoinNotEnoughDialog::SetClickChargeCallBack(ClickChargeCallBack callback) {
    _clickCharge = std::move(callback);
}

// Closes the page without calling the charge callback.
void CoinNotEnoughDialog::OnClickCancel() {
    finish();
}

void CoinNotEnoughDialog::OnClickCharge() {
    // Copied to a local because finish() may take the page and its members with it. The page
    // closes first, so whatever the callback opens does not have to share the screen with it.
    ClickChargeCallBack callback = _clickCharge;
    finish();
    if (callback) {
        callback();
    }
}

// Has to run before the templates are instantiated: without it they cannot produce these
// components, and Show would log an error and open nothing.
void RegisterChargeComponents() {
    engine::ComponentFactory::Register<ChargeDialog>("ChargeDialog");
    engine::ComponentFactory::Register<ChargeCoinItem>("ChargeCoinItem");
    engine::ComponentFactory::Register<CoinNotEnoughDialog>("CoinNotEnoughDialog");
}

}  // namespace oru
