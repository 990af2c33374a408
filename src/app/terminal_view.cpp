#include "app/terminal_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <unordered_map>

#include "engine/engine.h"
#include "engine/graphics.h"
#include "engine/physics.h"
#include "engine/rig.h"
#include "engine/scene.h"
#include "engine/ui.h"
#include "engine/widgets.h"
#include "numerical/numerical_config.h"
#include "storage/prefs.h"

namespace oru {

namespace {

// What a button without words shows, in a word: by its picture, or for one
// drawn by code (or by a picture below it), by what it is.
const std::map<std::string, std::string>& PictureWords() {
    static const std::map<std::string, std::string> words = {
        {"Drawable/MainScene/memory_button", "回忆"},
        {"Drawable/MainScene/clothes_button", "衣橱"},
        {"Drawable/MainScene/message_bubble", "继续（点一下气泡）"},
        {"Drawable/MainScene/high_five", "击掌"},
        {"Drawable/Splash/disagree", "勾选"},
        {"Drawable/Splash/agree", "取消勾选"},
        {"Drawable/Common/button_close", "关闭"},
        {"Drawable/Common/toggle_on", "开（点一下关闭）"},
        {"Drawable/Common/toggle_off", "关（点一下打开）"},
    };
    return words;
}

const std::map<std::string, std::string>& DrawnWords() {
    static const std::map<std::string, std::string> words = {
        {"ChatButton", "聊天"}, {"Gift", "礼物"},     {"SandClock", "沙漏"},
        {"Bg", "继续"},         {"CheckBox", "勾选"},
    };
    return words;
}

constexpr float kSeen = 0.05f;  // the least opacity that still shows

// The drawing order of this moment: where each graphic comes and how
// opaque it is drawn.
struct Drawn {
    size_t order;
    float alpha;
};
using DrawnMap = std::unordered_map<const engine::Component*, Drawn>;

DrawnMap DrawnNow(std::vector<engine::DrawItem>& items) {
    items = engine::CollectDrawOrder();
    DrawnMap drawn;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto* graphic = dynamic_cast<const engine::Graphic*>(items[i].component);
        const float alpha = items[i].alpha * (graphic ? graphic->color.a : 0.0f);
        drawn[items[i].component] = {i, alpha};
    }
    return drawn;
}

bool Shows(const engine::Component& component, const DrawnMap& drawn) {
    if (!component.IsActiveAndEnabled()) {
        return false;
    }
    auto it = drawn.find(&component);
    if (it == drawn.end() || it->second.alpha < kSeen) {
        return false;
    }
    if (auto* text = dynamic_cast<const engine::Text*>(&component)) {
        return !text->text.empty();
    }
    if (auto* image = dynamic_cast<const engine::RawImage*>(&component)) {
        return image->HasPixels();
    }
    return true;
}

// Whether anything of the object or below it is drawn to be seen.
bool ShowsAnything(const engine::GameObject& object, const DrawnMap& drawn) {
    if (!object.ActiveInHierarchy()) {
        return false;
    }
    for (size_t i = 0; i < object.ComponentCount(); ++i) {
        if (Shows(*object.ComponentAt(i), drawn)) {
            return true;
        }
    }
    for (size_t i = 0; i < object.ChildCount(); ++i) {
        if (ShowsAnything(*object.Child(i), drawn)) {
            return true;
        }
    }
    return false;
}

// The words of the object or of its descendants, as they show.
std::string ShownWords(const engine::GameObject& object, const DrawnMap& drawn) {
    if (!object.ActiveInHierarchy()) {
        return {};
    }
    if (auto* text = object.GetComponent<engine::Text>(); text && Shows(*text, drawn)) {
        return text->text;
    }
    for (size_t i = 0; i < object.ChildCount(); ++i) {
        if (auto words = ShownWords(*object.Child(i), drawn); !words.empty()) {
            return words;
        }
    }
    return {};
}

bool TakesTaps(const engine::GameObject& object) {
    for (size_t i = 0; i < object.ComponentCount(); ++i) {
        const engine::Component* c = object.ComponentAt(i);
        if (c->IsActiveAndEnabled() && c->WantsPointer()) {
            return true;
        }
    }
    return false;
}

bool InsideTapTarget(const engine::GameObject& object) {
    for (auto* up = object.Parent(); up != nullptr; up = up->Parent()) {
        if (TakesTaps(*up)) {
            return true;
        }
    }
    return false;
}

bool OnScreen(engine::Vec2 p) {
    const engine::Engine& engine = engine::Engine::Get();
    return p.x >= 0 && p.y >= 0 && p.x < static_cast<float>(engine.ScreenWidth()) &&
           p.y < static_cast<float>(engine.ScreenHeight());
}

// A point of the object's rectangle where a tap reaches it, by the hit test
// the pointer uses: none when it is covered, off the screen or refused.
std::optional<engine::Vec2> TapPoint(engine::GameObject& object) {
    auto rect = engine::ScreenRectOf(object);
    if (!rect || rect->w <= 0 || rect->h <= 0) {
        return std::nullopt;
    }
    const engine::Input& input = engine::Engine::Get().Pointer();
    auto reaches = [&](engine::Vec2 p) {
        return OnScreen(p) && input.TapTargetAt(p.x, p.y) == &object;
    };
    if (engine::Vec2 centre = rect->Centre(); reaches(centre)) {
        return centre;
    }
    constexpr int kSteps = 8;
    for (int j = 1; j < kSteps; ++j) {
        for (int i = 1; i < kSteps; ++i) {
            const engine::Vec2 p{rect->x + rect->w * static_cast<float>(i) / kSteps,
                                 rect->y + rect->h * static_cast<float>(j) / kSteps};
            if (reaches(p)) {
                return p;
            }
        }
    }
    return std::nullopt;
}

struct Target {
    engine::Ref<engine::GameObject> object;
    engine::Vec2 point;
    std::string label;
    bool seen = false;  // draws something, rather than only catching taps
};

// A word for a button that shows no words of its own.
std::string WordFor(const engine::GameObject& object, const DrawnMap& drawn) {
    std::string word;
    if (auto* image = object.GetComponent<engine::Image>(); image && Shows(*image, drawn)) {
        if (auto it = PictureWords().find(image->sprite); it != PictureWords().end()) {
            word = it->second;
        }
    }
    if (word.empty()) {
        if (auto it = DrawnWords().find(object.Name()); it != DrawnWords().end()) {
            word = it->second;
        }
    }
    // A switch on a row says which row it is.
    if (!word.empty() && object.GetComponent<engine::Toggle>() != nullptr && object.Parent()) {
        const engine::GameObject& row = *object.Parent();
        for (size_t i = 0; i < row.ChildCount(); ++i) {
            const engine::GameObject* sibling = row.Child(i);
            if (sibling == &object) {
                continue;
            }
            if (auto* text = sibling->GetComponent<engine::Text>();
                text && sibling->ActiveInHierarchy() && Shows(*text, drawn)) {
                return text->text + "：" + word;
            }
        }
    }
    return word;
}

std::string LabelOf(const engine::GameObject& object, const DrawnMap& drawn) {
    // A known picture says what the tap does better than the words it
    // carries (the bubble carries her line).
    if (auto* image = object.GetComponent<engine::Image>();
        image && Shows(*image, drawn) && PictureWords().contains(image->sprite)) {
        return WordFor(object, drawn);
    }
    std::string words = ShownWords(object, drawn);
    if (auto it = DrawnWords().find(object.Name()); it != DrawnWords().end() && !words.empty()) {
        // A reading on a picture (the hourglass's time): the thing, then it.
        return it->second + " " + words;
    }
    return words.empty() ? WordFor(object, drawn) : words;
}

std::vector<Target> TapTargets(const DrawnMap& drawn) {
    std::vector<Target> targets;
    engine::ForEachObject([&](engine::GameObject& object) {
        if (!object.ActiveInHierarchy() || !TakesTaps(object)) {
            return;
        }
        auto point = TapPoint(object);
        if (!point) {
            return;
        }
        Target target{engine::Ref<engine::GameObject>(&object), *point, LabelOf(object, drawn),
                      ShowsAnything(object, drawn)};
        targets.push_back(std::move(target));
    });
    // An area that only catches taps stands for the picture it lies over
    // (a tap on the chat button under the answers' cover); one wider than
    // that stands for nothing a person would tap.
    for (auto& target : targets) {
        if (target.seen || !target.label.empty()) {
            continue;
        }
        auto area = engine::ScreenRectOf(*target.object);
        for (const auto& under : targets) {
            if (&under == &target || !under.seen || under.label.empty()) {
                continue;
            }
            auto rect = engine::ScreenRectOf(*under.object);
            if (!area || !rect || !area->Contains(rect->Centre().x, rect->Centre().y) ||
                area->w * area->h > 4 * rect->w * rect->h) {
                continue;
            }
            target.label = under.label;
            break;
        }
    }
    std::erase_if(targets, [](const Target& t) { return t.label.empty(); });
    // As they are read on the screen: from the top, then from the left.
    std::stable_sort(targets.begin(), targets.end(), [](const Target& a, const Target& b) {
        const float rowA = std::floor(a.point.y / 40), rowB = std::floor(b.point.y / 40);
        return rowA != rowB ? rowA < rowB : a.point.x < b.point.x;
    });
    return targets;
}

// Whether a later, opaque picture lies over the whole of the text.
bool Covered(const engine::ScreenRect& text, size_t order,
             const std::vector<engine::DrawItem>& items, const DrawnMap& drawn) {
    for (size_t i = order + 1; i < items.size(); ++i) {
        const engine::Component* image = items[i].component;
        const bool picture = dynamic_cast<const engine::Image*>(image) != nullptr ||
                             dynamic_cast<const engine::RawImage*>(image) != nullptr;
        if (!picture || !Shows(*image, drawn) || drawn.at(image).alpha < 0.9f) {
            continue;
        }
        auto rect = engine::ScreenRectOf(image->gameObject());
        if (rect && rect->w * rect->h > 2 * text.w * text.h && rect->x <= text.x &&
            rect->y <= text.y && rect->x + rect->w >= text.x + text.w &&
            rect->y + rect->h >= text.y + text.h) {
            return true;
        }
    }
    return false;
}

// The words on screen, the ones side by side on one line: the days-met
// block's three texts read "遇见第 1 天".
std::vector<std::string> ShownLines(const std::vector<engine::DrawItem>& items,
                                    const DrawnMap& drawn, std::string* oruLine) {
    struct Piece {
        engine::ScreenRect rect;
        std::string text;
    };
    std::vector<Piece> pieces;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto* text = dynamic_cast<const engine::Text*>(items[i].component);
        if (!text || !Shows(*text, drawn)) {
            continue;
        }
        const engine::GameObject& object = text->gameObject();
        auto rect = engine::ScreenRectOf(object);
        if (!rect || !OnScreen(rect->Centre()) || Covered(*rect, i, items, drawn)) {
            continue;
        }
        if (object.Name() == "MessageText") {
            *oruLine = text->text;
            continue;
        }
        if (InsideTapTarget(object)) {
            continue;
        }
        pieces.push_back({*rect, text->text});
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.rect.Centre().y < b.rect.Centre().y;
    });
    std::vector<std::string> lines;
    for (size_t i = 0; i < pieces.size();) {
        // A row: the pieces whose middles lie within the first one's height.
        const engine::ScreenRect& first = pieces[i].rect;
        size_t end = i + 1;
        while (end < pieces.size() && pieces[end].rect.Centre().y < first.y + first.h) {
            ++end;
        }
        std::vector<Piece> row(pieces.begin() + static_cast<std::ptrdiff_t>(i),
                               pieces.begin() + static_cast<std::ptrdiff_t>(end));
        std::stable_sort(row.begin(), row.end(),
                         [](const Piece& a, const Piece& b) { return a.rect.x < b.rect.x; });
        std::string line = row.front().text;
        for (size_t k = 1; k < row.size(); ++k) {
            const float gap = row[k].rect.x - (row[k - 1].rect.x + row[k - 1].rect.w);
            line += gap > 60 ? "    " : " ";
            line += row[k].text;
        }
        lines.push_back(std::move(line));
        i = end;
    }
    return lines;
}

// Where on a character a tap reaches it: the middle of the screen points
// that land on it with nothing of the interface above them.
template <typename OnIt>
std::optional<engine::Vec2> CharacterPoint(OnIt onIt) {
    engine::Engine& engine = engine::Engine::Get();
    const engine::Input& input = engine.Pointer();
    const float w = static_cast<float>(engine.ScreenWidth());
    const float h = static_cast<float>(engine.ScreenHeight());
    constexpr int kColumns = 27, kRows = 48;
    std::vector<engine::Vec2> points;
    engine::Vec2 sum{};
    for (int j = 0; j < kRows; ++j) {
        for (int i = 0; i < kColumns; ++i) {
            const engine::Vec2 p{w * (static_cast<float>(i) + 0.5f) / kColumns,
                                 h * (static_cast<float>(j) + 0.5f) / kRows};
            if (onIt(p) && input.HitTest(p.x, p.y) == nullptr) {
                points.push_back(p);
                sum = {sum.x + p.x, sum.y + p.y};
            }
        }
    }
    if (points.empty()) {
        return std::nullopt;
    }
    const engine::Vec2 mean{sum.x / static_cast<float>(points.size()),
                            sum.y / static_cast<float>(points.size())};
    return *std::min_element(points.begin(), points.end(), [&](engine::Vec2 a, engine::Vec2 b) {
        const float da = (a.x - mean.x) * (a.x - mean.x) + (a.y - mean.y) * (a.y - mean.y);
        const float db = (b.x - mean.x) * (b.x - mean.x) + (b.y - mean.y) * (b.y - mean.y);
        return da < db;
    });
}

bool Below(const engine::GameObject* object, const engine::GameObject& root) {
    for (; object != nullptr; object = object->Parent()) {
        if (object == &root) {
            return true;
        }
    }
    return false;
}

void AddCharacterTaps(engine::TerminalView& view) {
    if (auto* oru = engine::FindObject("Models/Human/oru"); oru && oru->ActiveInHierarchy()) {
        auto* rig = oru->GetComponent<engine::RigModel>();
        if (!rig) {
            rig = oru->GetComponentInChildren<engine::RigModel>();
        }
        if (rig && rig->IsActiveAndEnabled()) {
            if (auto point = CharacterPoint(
                    [rig](engine::Vec2 p) { return !rig->Raycast(p.x, p.y).empty(); })) {
                view.actions.push_back(
                    {"摸摸欧露", [p = *point] { engine::TerminalFrontEnd::TapAt(p); }});
            }
        }
    }
    if (auto* pim = engine::FindObject("Models/Human/PimRoot"); pim && pim->ActiveInHierarchy()) {
        if (auto point = CharacterPoint([pim](engine::Vec2 p) {
                auto hit = engine::Physics::Raycast(p.x, p.y);
                return hit && Below(hit->object, *pim);
            })) {
            view.actions.push_back(
                {"点一下 Pim（工具箱）", [p = *point] { engine::TerminalFrontEnd::TapAt(p); }});
        }
    }
}

std::string GaugeLine() {
    if (PrefsUtils::IsFrozen()) {
        const int left = PrefsUtils::GetFrozenLeftTime();
        char clock[16];
        std::snprintf(clock, sizeof clock, "%02d:%02d", left / 60, left % 60);
        return std::string("冷却中 ") + clock;
    }
    // Stored values may be anything a damaged or edited store holds: the
    // share is worked out in 64 bits so it cannot wrap.
    const int fullTimes = PrefsUtils::GetMemoryFullTimes();
    const int threshold = NumericalConfig::GetInstance().GetMemoryThreshold(
        fullTimes < std::numeric_limits<int>::max() ? fullTimes + 1 : fullTimes);
    const int64_t share =
        threshold > 0 ? static_cast<int64_t>(PrefsUtils::GetMemoryValue()) * 100 / threshold : 100;
    const int percent = static_cast<int>(std::clamp<int64_t>(share, 0, 100));
    return "回忆度 " + std::to_string(percent) + "%";
}

}  // namespace

engine::TerminalView DescribeForTerminal() {
    // Her line as last shown: the bubble goes when the answers come, and
    // the answers are read under the question they answer.
    static std::string lastOruLine;

    engine::TerminalView view;
    std::vector<engine::DrawItem> items;
    const DrawnMap drawn = DrawnNow(items);
    std::string oruLine;
    view.lines = ShownLines(items, drawn, &oruLine);
    const bool main = engine::FindObject("MainForegroundCanvas") != nullptr;
    if (main) {
        view.lines.push_back(GaugeLine());
    }
    auto* options = engine::FindObject("ChatOptionChooseListViewContainer");
    const bool answering = options && options->ActiveInHierarchy();
    if (!oruLine.empty()) {
        lastOruLine = oruLine;
    } else if (!answering) {
        lastOruLine.clear();
    }
    if (!lastOruLine.empty()) {
        view.lines.push_back("欧露：" + lastOruLine);
    }
    for (auto& target : TapTargets(drawn)) {
        view.actions.push_back({target.label, [object = target.object, p = target.point] {
                                    if (object.get() != nullptr) {
                                        engine::TerminalFrontEnd::TapAt(p);
                                    }
                                }});
    }
    if (main) {
        AddCharacterTaps(view);
    }
    return view;
}

}  // namespace oru
