/*
 * Animates a panel of rewards: it slides in from below, its items land one after another, and on
 * hiding each visible icon flies off to a target while the panel fades upwards.
 * GiftPanelController owns the timeline and starts the items through callbacks. GiftItemController
 * animates one reward and, for the flight, builds a detached copy of its icon, since the panel
 * itself is leaving. Both remember the template's positions as the rest state that the animations
 * return to. PanelAppear resets everything first, so it can follow HidePanel or interrupt a
 * running appearance.
 */
#include "numerical/gift_panel_controller.h"

#include <algorithm>
#include <cmath>

#include "engine/particles.h"
#include "engine/scene.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"GiftPanel"};

using engine::GameObject;
using engine::RectTransform;
using engine::Vec2;
using engine::Vec3;

// A missing key or a value that is not a string leaves `into` as it was, so its previous path
// stays.
void ReadPath(const nlohmann::json& properties, const char* key, std::string& into) {
    if (auto it = properties.find(key); it != properties.end() && it->is_string()) {
        into = it->get<std::string>();
    }
}

// An empty path counts as not configured and gives null without a log line; a path that is set but
// leads nowhere is logged. A found object without a T also gives null.
template <typename T>
T* FindBelow(const GameObject& root, const std::string& path) {
    if (path.empty()) {
        return nullptr;
    }
    GameObject* object = root.Find(path);
    if (object == nullptr) {
        KLog::Warning(kTag, "no {0} below {1}", path, root.Name());
        return nullptr;
    }
    return object->GetComponent<T>();
}

void SetAlpha(engine::Graphic* graphic, float alpha) {
    if (graphic) {
        graphic->color.a = alpha;
    }
}

void CopyGraphic(const engine::Graphic& from, engine::Graphic& to) {
    to.color = from.color;
    to.raycastTarget = from.raycastTarget;
    if (const engine::Material* material = from.MaterialOrNull()) {
        to.material() = *material;
    }
}

// A copy of the UI kinds a reward icon is made of; other kinds stay behind.
void CopyComponent(const engine::Component& from, GameObject& to) {
    if (auto* rect = dynamic_cast<const RectTransform*>(&from)) {
        auto* copy = to.AddComponent<RectTransform>();
        copy->anchorMin = rect->anchorMin;
        copy->anchorMax = rect->anchorMax;
        copy->pivot = rect->pivot;
        copy->anchoredPosition = rect->anchoredPosition;
        copy->sizeDelta = rect->sizeDelta;
    } else if (auto* image = dynamic_cast<const engine::Image*>(&from)) {
        auto* copy = to.AddComponent<engine::Image>();
        CopyGraphic(*image, *copy);
        copy->sprite = image->sprite;
        copy->preserveAspect = image->preserveAspect;
        copy->fillMethod = image->fillMethod;
        copy->fillAmount = image->fillAmount;
    } else if (auto* text = dynamic_cast<const engine::Text*>(&from)) {
        auto* copy = to.AddComponent<engine::Text>();
        CopyGraphic(*text, *copy);
        copy->text = text->text;
        copy->style = text->style;
    } else if (auto* group = dynamic_cast<const engine::CanvasGroup*>(&from)) {
        auto* copy = to.AddComponent<engine::CanvasGroup>();
        copy->alpha = group->alpha;
        copy->blocksRaycasts = group->blocksRaycasts;
        copy->interactable = group->interactable;
    } else if (auto* emitter = dynamic_cast<const engine::ParticleEmitter*>(&from)) {
        auto* copy = to.AddComponent<engine::ParticleEmitter>();
        CopyGraphic(*emitter, *copy);
        copy->sprite = emitter->sprite;
        copy->rate = emitter->rate;
        copy->burst = emitter->burst;
        copy->lifetime = emitter->lifetime;
        copy->speedMin = emitter->speedMin;
        copy->speedMax = emitter->speedMax;
        copy->direction = emitter->direction;
        copy->spread = emitter->spread;
        copy->gravity = emitter->gravity;
        copy->startSize = emitter->startSize;
        copy->endSize = emitter->endSize;
        copy->startColor = emitter->startColor;
        copy->endColor = emitter->endColor;
        copy->maxParticles = emitter->maxParticles;
        copy->looping = emitter->looping;
        copy->duration = emitter->duration;
        copy->playOnAwake = emitter->playOnAwake;
    }
}

// Returned inactive, so the copy's hooks run only once it is whole and shown.
GameObject* CopyTree(const GameObject& source, GameObject* parent) {
    GameObject* copy = GameObject::Create(source.Name(), parent);
    copy->SetActive(false);
    copy->transform = source.transform;
    for (size_t i = 0; i < source.ComponentCount(); ++i) {
        const engine::Component* component = source.ComponentAt(i);
        // Destroyed components and children may still be listed, and must not come back to life in
        // the copy.
        if (!component->IsDestroyed()) {
            CopyComponent(*component, *copy);
        }
    }
    for (size_t i = 0; i < source.ChildCount(); ++i) {
        const GameObject& child = *source.Child(i);
        if (!child.IsDestroyed()) {
            // Under the inactive copy, so showing the child runs nothing yet.
            CopyTree(child, copy)->SetActive(child.ActiveSelf());
        }
    }
    return copy;
}

// The layout frame that positions `object`'s children: its own rectangle
// or, without one, the nearest enclosing one (the screen at the top).
struct Frame {
    RectTransform::LayoutRect world;
    // Reference-layout units per local unit: a rectangle 100 wide that shows 150 wide has scale
    // 1.5.
    Vec2 scale{1, 1};
};

Frame FrameOf(const GameObject* object) {
    for (const GameObject* o = object; o; o = o->Parent()) {
        if (auto* rt = o->GetComponent<RectTransform>()) {
            const auto world = rt->WorldRect();
            const auto flat = rt->UnscaledRect();
            return {world,
                    {flat.w != 0 ? world.w / flat.w : 1, flat.h != 0 ? world.h / flat.h : 1}};
        }
    }
    return {engine::RootLayoutRect(), {1, 1}};
}

Vec2 CentreOf(const RectTransform& rect) {
    const auto r = rect.WorldRect();
    return {r.x + r.w / 2, r.y + r.h / 2};
}

// A point of the reference layout in the terms of a child anchored at the
// bottom-left corner of `frame`.
Vec2 ToLocal(const Frame& frame, Vec2 world) {
    // With the frame's left edge at 100 and scale 2, a world x of 300 gives (300 - 100) / 2 = 100.
    return {(world.x - frame.world.x) / (frame.scale.x != 0 ? frame.scale.x : 1),
            (world.y - frame.world.y) / (frame.scale.y != 0 ? frame.scale.y : 1)};
}

}  // namespace

// ---- GiftItemController ----

void GiftItemController::Configure(const nlohmann::json& p) {
    ReadPath(p, "giftItemIconBase", _iconBasePath);
    ReadPath(p, "itemContentRoot", _contentPath);
    ReadPath(p, "flyTarget", _flyTargetPath);
    ReadPath(p, "waveRoot", _waveRootPath);
    offSet = engine::ReadVec2(p, "offSet", offSet);
}

void GiftItemController::Awake() {
    giftItemIconBase = FindBelow<RectTransform>(gameObject(), _iconBasePath);
    itemContentRoot = FindBelow<RectTransform>(gameObject(), _contentPath);
    // The first child of the base counts as the reward icon; without children its animation steps
    // are skipped.
    if (auto* base = giftItemIconBase.get(); base && base->gameObject().ChildCount() > 0) {
        _giftItemIcon = base->gameObject().Child(0);
    }
    if (!_waveRootPath.empty()) {
        waveRoot = gameObject().Find(_waveRootPath);
        if (auto* root = waveRoot.get()) {
            for (size_t i = 0; i < waves.size() && i < root->ChildCount(); ++i) {
                waves[i] = root->Child(i);
            }
        }
    }
    EnsureOrigin();
}

// Records the rest position once. A second reading after GiftItemAppear has pushed the content
// aside would take the shifted place for home. Without content nothing is recorded and the next
// call tries again.
void GiftItemController::EnsureOrigin() {
    if (_originKnown) {
        return;
    }
    if (auto* content = itemContentRoot.get()) {
        _itemOriginPos = content->anchoredPosition;
        _originKnown = true;
    }
}

void GiftItemController::GiftItemAppear() {
    EnsureOrigin();
    auto* base = giftItemIconBase.get();
    if (base) {
        base->gameObject().SetActive(true);
    }
    if (_sequence) {
        _sequence->Kill();
    }
    _sequence = engine::Tweens::Sequence()->SetTarget(this);

    auto* content = itemContentRoot.get();
    if (content) {
        content->anchoredPosition = {_itemOriginPos.x - 1200, _itemOriginPos.y};
    }
    auto* frameImage = base ? base->gameObject().GetComponent<engine::Image>() : nullptr;
    auto* iconImage = _giftItemIcon ? _giftItemIcon->GetComponent<engine::Image>() : nullptr;
    if (base) {
        // The tweens name just their end values, so the starting scale is set here: 3 shrinks to
        // 0.8 by 0.4 s, then settles at 1 by 0.55 s. The content slides home meanwhile, from 0.1 s
        // to 0.6 s.
        base->gameObject().transform.localScale = {3, 3};
        _sequence->Insert(
            0, engine::DOScale(&base->gameObject(), 0.8f, 0.4f)->SetEase(engine::Ease::InCubic));
        _sequence->Insert(
            0.4f,
            engine::DOScale(&base->gameObject(), 1.0f, 0.15f)->SetEase(engine::Ease::OutQuad));
    }
    SetAlpha(frameImage, 0);
    SetAlpha(iconImage, 0);
    if (frameImage) {
        _sequence->Insert(0, engine::DOFade(frameImage, 1, 0.4f)->SetEase(engine::Ease::InCubic));
    }
    if (iconImage) {
        _sequence->Insert(0, engine::DOFade(iconImage, 1, 0.4f)->SetEase(engine::Ease::InCubic));
    }
    if (content) {
        _sequence->Insert(
            0.1f,
            engine::DOAnchorPos(content, _itemOriginPos, 0.5f)->SetEase(engine::Ease::OutQuint));
    }
}

void GiftItemController::ResetAnim() {
    if (_sequence) {
        // Killed before the values are restored, so a running tween cannot overwrite them.
        _sequence->Kill();
        _sequence = nullptr;
    }
    EnsureOrigin();
    if (auto* content = itemContentRoot.get(); content && _originKnown) {
        content->anchoredPosition = _itemOriginPos;
    }
    if (auto* base = giftItemIconBase.get()) {
        base->gameObject().transform.localScale = {1, 1};
        // FlyIcon hides the base when it sends off the copy; showing it again readies the item for
        // another appearance.
        base->gameObject().SetActive(true);
        SetAlpha(base->gameObject().GetComponent<engine::Image>(), 1);
    }
    if (_giftItemIcon) {
        SetAlpha(_giftItemIcon->GetComponent<engine::Image>(), 1);
    }
}

// Looks the target up afresh on every call. A configured path replaces Pim's root and does not
// fall back to it when nothing is found.
GameObject* GiftItemController::Destination() {
    if (!_flyTargetPath.empty()) {
        flyTarget = engine::FindObject(_flyTargetPath);
    } else {
        flyTarget = engine::FindObject(PIM_ANIM_ROOT);
    }
    return flyTarget.get();
}

void GiftItemController::FlyIcon() {
    auto* base = giftItemIconBase.get();
    if (!base) {
        KLog::Warning(kTag, "{0} has no icon to fly", gameObject().Name());
        return;
    }
    GameObject& source = base->gameObject();
    // Above the panel, which leaves the screen meanwhile; an item placed
    // less deep uses its top-most ancestor.
    GameObject* host = &gameObject();
    for (int i = 0; i < 4 && host->Parent(); ++i) {
        host = host->Parent();
    }
    const auto sourceWorld = base->WorldRect();
    const auto sourceFlat = base->UnscaledRect();
    GameObject* copy = CopyTree(source, host);
    source.SetActive(false);
    _flyIconGO = copy;

    // Same place and size on screen, now in the host's terms.
    const Frame frame = FrameOf(host);
    auto* rect = copy->GetComponent<RectTransform>();
    if (!rect) {
        rect = copy->AddComponent<RectTransform>();
    }
    // ToLocal counts from the frame's bottom-left corner, so both anchors go there; the centred
    // pivot makes the position mean the icon's centre and lets it shrink around that point.
    rect->anchorMin = {0, 0};
    rect->anchorMax = {0, 0};
    rect->pivot = {0.5f, 0.5f};
    rect->sizeDelta = {sourceFlat.w, sourceFlat.h};
    rect->anchoredPosition =
        ToLocal(frame, {sourceWorld.x + sourceWorld.w / 2, sourceWorld.y + sourceWorld.h / 2});
    // The host's own scale is divided out because the copy inherits it: an icon 100 wide showing
    // 150 wide under a host of scale 1.5 gets 150 / 100 / 1.5 = 1.
    copy->transform.localScale = {
        sourceFlat.w != 0 ? sourceWorld.w / sourceFlat.w / frame.scale.x : 1,
        sourceFlat.h != 0 ? sourceWorld.h / sourceFlat.h / frame.scale.y : 1};
    copy->SetActive(true);

    const Vec2 start = rect->anchoredPosition;
    // Without a destination the end stays at the start, and the icon shrinks on the spot.
    Vec2 end = start;
    GameObject* destination = Destination();
    if (auto* destRect = destination ? destination->GetComponent<RectTransform>() : nullptr) {
        end = ToLocal(frame, CentreOf(*destRect));
        end.x += offSet.x;
    } else {
        KLog::Warning(kTag, "{0}: nowhere to fly, the icon fades where it is", gameObject().Name());
    }

    // The middle point bends the flight off the straight line.
    Vec2 d{start.x - end.x, start.y - end.y};
    const float length = std::hypot(d.x, d.y);
    // A flight of no length keeps d at zero; the sideways shift below is then zero too and the
    // middle point equals the start.
    if (length > 0) {
        d = {d.x / length, d.y / length};
    }
    // At right angles to the flight. From (0, 0) to (500, 0), d is (-1, 0) and n is (0, 1); with f
    // 0.3 and shift 120 the middle point is (150, 120).
    const Vec2 n{d.y, -d.x};
    std::uniform_real_distribution<float> fraction(0.2f, 0.4f);
    std::uniform_real_distribution<float> bend(100, 180);
    const float f = fraction(_random);
    const float shift = bend(_random);
    const Vec3 middle{start.x + (end.x - start.x) * f + n.x * shift,
                      start.y + (end.y - start.y) * f + n.y * shift, 0};

    // The tween callbacks run over later frames, when the copy may already be destroyed; they hold
    // Refs and test them instead of using the raw pointers.
    engine::Ref<GameObject> copyRef(copy);
    engine::Ref<RectTransform> rectRef(rect);
    auto path = engine::Tweens::Path(
                    [rectRef] {
                        auto* r = rectRef.get();
                        return r ? Vec3{r->anchoredPosition.x, r->anchoredPosition.y, 0} : Vec3{};
                    },
                    [rectRef](Vec3 p) {
                        if (auto* r = rectRef.get()) {
                            r->anchoredPosition = {p.x, p.y};
                        }
                    },
                    {middle, Vec3{end.x, end.y, 0}}, FLY_SECONDS, engine::PathType::CatmullRom, 10)
                    ->SetEase(engine::Ease::InCubic)
                    ->SetTarget(copy);
    engine::Ref<GameObject> destinationRef(destination);
    // Bound to the copy and separate from _sequence, so killing the item's or the panel's sequence
    // does not cut the flight short.
    auto flight = engine::Tweens::Sequence()->SetTarget(copy);
    flight->Append(path);
    // Runs alongside the path. The exponential ease holds the size almost unchanged for the first
    // half, so the icon vanishes close to the target.
    flight->Join(engine::DOScale(copy, 0.0f, FLY_SECONDS)->SetEase(engine::Ease::InExpo));
    flight->AppendCallback([copyRef, destinationRef] {
        if (auto* target = destinationRef.get()) {
            engine::Tweens::Kill(target);
            // Two yoyo loops go to BOUNCE_SCALE and back, 0.2 s in all.
            engine::DOScale(target, BOUNCE_SCALE, 0.1f)->SetLoops(2, engine::LoopType::Yoyo);
        }
        if (auto* object = copyRef.get()) {
            if (auto* sparkles = object->GetComponentInChildren<engine::ParticleEmitter>(true)) {
                sparkles->Play();
            }
        }
    });
    // Leaves the sparkles a second to play before their object is destroyed.
    flight->AppendInterval(1);
    flight->AppendCallback([copyRef] {
        if (auto* object = copyRef.get()) {
            GameObject::Destroy(object);
        }
    });
}

// ---- GiftPanelController ----

void GiftPanelController::Configure(const nlohmann::json& p) {
    ReadPath(p, "blackMask", _maskPath);
    ReadPath(p, "giftPanel", _panelPath);
}

void GiftPanelController::Awake() {
    blackMask = FindBelow<engine::Image>(gameObject(), _maskPath);
    giftPanel = FindBelow<RectTransform>(gameObject(), _panelPath);
    if (auto* mask = blackMask.get()) {
        // The template's alpha is the goal of the fade in PanelAppear, which first sets the mask
        // to 0, so it has to be read before that.
        _blackMaskOriginAlpha = mask->color.a;
    }
    if (auto* panel = giftPanel.get()) {
        _panelOriginPos = panel->anchoredPosition;
        _panelGroup = panel->gameObject().GetComponent<engine::CanvasGroup>();
    }
    // The rewards of the template, in hierarchy order; hidden ones are not offered.
    _giftItems.clear();
    const GameObject* root = giftPanel ? &giftPanel->gameObject() : &gameObject();
    std::vector<const GameObject*> pending{root};
    while (!pending.empty()) {
        const GameObject* object = pending.back();
        pending.pop_back();
        // A hidden object takes its whole subtree out of the walk. The root is exempt, as the
        // panel may be hidden in the template while its rewards are still on offer.
        if (object != root && !object->ActiveSelf()) {
            continue;
        }
        if (auto* item = object->GetComponent<GiftItemController>()) {
            _giftItems.emplace_back(item);
        }
        // Pushed last to first, because the stack hands back the latest entry: children A, B, C
        // are pushed as C, B, A and visited as A, B, C.
        for (size_t i = object->ChildCount(); i-- > 0;) {
            pending.push_back(object->Child(i));
        }
    }
    // The spacing CentreItems works with, taken from the template's first two rewards: items at x
    // -150 and 150 give 300. With fewer than two the preset pitch stays.
    if (_giftItems.size() >= 2) {
        auto* first = _giftItems[0]->gameObject().GetComponent<RectTransform>();
        auto* second = _giftItems[1]->gameObject().GetComponent<RectTransform>();
        if (first && second) {
            _itemPitch = std::abs(second->anchoredPosition.x - first->anchoredPosition.x);
        }
    }
    FindPimAnimator();
}

// Called in Awake and again in HidePanel, so an animator that did not exist at first can still be
// found; while one is held, no search is made.
void GiftPanelController::FindPimAnimator() {
    if (pimAnimator) {
        return;
    }
    if (GameObject* pim = engine::FindObject(GiftItemController::PIM_ANIM_ROOT)) {
        pimAnimator = pim->GetComponent<engine::Animator>();
    }
}

void GiftPanelController::DropItem(size_t index) {
    if (index >= _giftItems.size()) {
        KLog::Warning(kTag, "no reward {0} to drop", index);
        return;
    }
    if (auto* item = _giftItems[index].get()) {
        item->gameObject().SetActive(false);
    }
    _giftItems.erase(_giftItems.begin() + static_cast<std::ptrdiff_t>(index));
    CentreItems();
}

void GiftPanelController::CentreItems() {
    // The index at the centre of the row. With a pitch of 300, three items land at -300, 0 and
    // 300, and two at -150 and 150; an empty list skips the loop.
    const float middle = (static_cast<float>(_giftItems.size()) - 1) / 2;
    for (size_t i = 0; i < _giftItems.size(); ++i) {
        auto* item = _giftItems[i].get();
        auto* rect = item ? item->gameObject().GetComponent<RectTransform>() : nullptr;
        if (rect) {
            rect->anchoredPosition.x = (static_cast<float>(i) - middle) * _itemPitch;
        }
    }
}

// The panel runs one sequence at a time. Killing the old one also drops its callbacks that are
// still to come, such as the reveals of items not yet shown.
engine::SequencePtr GiftPanelController::NewSequence() {
    if (_sequence) {
        _sequence->Kill();
    }
    _sequence = engine::Tweens::Sequence()->SetTarget(this);
    return _sequence;
}

void GiftPanelController::ResetAnim() {
    if (auto* panel = giftPanel.get()) {
        panel->gameObject().SetActive(false);
    }
    if (auto* mask = blackMask.get()) {
        mask->gameObject().SetActive(false);
    }
    for (const auto& ref : _giftItems) {
        if (auto* item = ref.get()) {
            // Reset first and then hidden: the item returns to its rest state, and PanelAppear's
            // callbacks show the items again one by one.
            item->ResetAnim();
            item->gameObject().SetActive(false);
        }
    }
    if (_sequence) {
        _sequence->Kill();
        _sequence = nullptr;
    }
}

void GiftPanelController::PanelAppear() {
    ResetAnim();
    auto sequence = NewSequence();
    if (auto* mask = blackMask.get()) {
        mask->gameObject().SetActive(true);
        mask->color.a = 0;
        sequence->Insert(0, engine::DOFade(mask, _blackMaskOriginAlpha, 0.8f));
    }
    if (auto* group = _panelGroup.get()) {
        // HidePanel fades the group to 0; without this the next appearance would stay invisible.
        group->alpha = 1;
    }
    if (auto* panel = giftPanel.get()) {
        panel->gameObject().SetActive(true);
        // Enters from PANEL_DROP below its home; HidePanel sends it the same distance above.
        panel->anchoredPosition = {_panelOriginPos.x, _panelOriginPos.y - PANEL_DROP};
        sequence->Insert(
            0, engine::DOAnchorPos(panel, _panelOriginPos, 0.8f)->SetEase(engine::Ease::OutQuart));
    }
    for (size_t i = 0; i < _giftItems.size(); ++i) {
        engine::Ref<GiftItemController> item = _giftItems[i];
        // Item 0 starts at 0.3 s, item 1 at 0.6 s, item 2 at 0.9 s. The callback holds its own
        // Ref, so it does not reach into _giftItems.
        sequence->InsertCallback(0.3f + 0.3f * static_cast<float>(i), [item] {
            if (auto* it = item.get()) {
                it->gameObject().SetActive(true);
                it->GiftItemAppear();
            }
        });
    }
}

void GiftPanelController::HidePanel() {
    // The icons are copied before the fade begins, and skipped when not visible, as with items
    // whose reveal was still due.
    for (const auto& ref : _giftItems) {
        if (auto* item = ref.get(); item && item->gameObject().ActiveInHierarchy()) {
            item->FlyIcon();
        }
    }
    auto sequence = NewSequence();
    if (auto* mask = blackMask.get()) {
        sequence->Insert(0, engine::DOFade(mask, 0, 0.8f));
    }
    // Gone before the rising card crosses what lies above it.
    if (auto* group = _panelGroup.get()) {
        sequence->Insert(0, engine::DOFade(group, 0, 0.4f)->SetEase(engine::Ease::OutQuad));
    }
    if (auto* panel = giftPanel.get()) {
        sequence->Insert(
            0, engine::DOAnchorPos(panel, {_panelOriginPos.x, _panelOriginPos.y + PANEL_DROP}, 0.8f)
                   ->SetEase(engine::Ease::OutQuart));
    }
    // Counted from the start of hiding, so 0.5 s after the panel's last tween ends at 0.8 s.
    sequence->InsertCallback(1.3f, [this] {
        FindPimAnimator();
        auto* pim = pimAnimator.get();
        if (!pim) {
            KLog::Warning(kTag, "no Pim to bounce");
            return;
        }
        for (const char* trigger : {"Additive_Bounce", "Emotion_Levelup"}) {
            if (pim->HasParameter(trigger)) {
                pim->SetTrigger(trigger);
            } else {
                KLog::Debug(kTag, "Pim's state machine has no trigger {0}", trigger);
            }
        }
    });
}

}  // namespace oru
