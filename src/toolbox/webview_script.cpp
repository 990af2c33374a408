/*
 * Shows a web page as native text rows instead of rendering it. OnCreate checks the address and
 * sends the request, OnLoaded turns the body into a document or notes the failure, and Reveal
 * waits out the minimum loading time before it builds the rows or shows the failure panel. Tapped
 * links go through FollowLink, which closes the page or hands a resolved address to the browser.
 * The flags _loaded and _failed carry the outcome between these steps, so they must be set before
 * Reveal is called.
 */
#include "toolbox/webview_script.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/fonts.h"
#include "engine/graphics.h"
#include "engine/line_break.h"
#include "engine/templates.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine/webview.h"
#include "engine/widgets.h"

namespace oru {

namespace {

const KLog::Tag kTag{"Webview"};

// The text column of the page, in reference units.
constexpr float kSideMargin = 60;
constexpr float kRowWidth = engine::kReferenceWidth - 2 * kSideMargin;

struct RowStyle {
    int fontSize;
    const char* color;
};

RowStyle StyleOf(const engine::HtmlBlock& block) {
    // A link's look wins over its block kind, so a heading that is a link is drawn at 40 in blue,
    // not at heading size.
    if (!block.href.empty()) {
        return {40, "#3B6FD9"};
    }
    switch (block.kind) {
        case engine::HtmlBlock::Kind::Heading:
            return {block.level <= 1 ? 60 : block.level == 2 ? 50 : 44, "#2E2447"};
        case engine::HtmlBlock::Kind::ListItem:
        case engine::HtmlBlock::Kind::Paragraph:
            break;
    }
    return {40, "#4A3B6B"};
}

// Breaks the text with the font's own advance widths, as the row's height must be known before it
// is made. Empty text counts as one line, and the result is rounded up: three lines of 46.5 make
// 139.5 and give 140.
float TextHeight(const std::string& text, float width, int fontSize) {
    engine::Fonts& fonts = engine::Fonts::Instance();
    const auto lines = engine::BreakLines(
        text, width, [&fonts, fontSize](char32_t c) { return fonts.AdvanceWidth(c, fontSize); });
    return std::ceil(static_cast<float>(std::max<size_t>(lines.size(), 1)) *
                     fonts.LineHeight(fontSize));
}

// Only href is lowered, so scheme must be passed in lower case. The colon has to follow at once,
// which keeps "http" from matching an https address.
bool HasScheme(const std::string& href, std::string_view scheme) {
    if (href.size() <= scheme.size() || href[scheme.size()] != ':') {
        return false;
    }
    for (size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(href[i])) != scheme[i]) {
            return false;
        }
    }
    return true;
}

float ReferenceScreenHeight() {
    const float scale = engine::ScreenScale();
    const float height = static_cast<float>(engine::Engine::Get().ScreenHeight());
    // Turns pixels into reference units: 2400 pixels at scale 2 are 1200 units. A scale of zero
    // would divide by zero, so the reference height stands in.
    return scale > 0 ? height / scale : engine::kReferenceHeight;
}

}  // namespace

void BaseWebview::OnCreate() {
    engine::GameObject& root = gameObject();
    engine::Ref<BaseWebview> self(this);
    auto close = [self] {
        if (self) {
            self->finish();
        }
    };
    engine::OnTap(root.Find("BackButton"), close);
    engine::OnTap(root.Find("Title/BackButton"), close);
    engine::OnTap(root.Find("Failure/BackButton"), close);

    if (engine::GameObject* loading = root.Find("Loading")) {
        if (auto* rect = loading->GetComponent<engine::RectTransform>()) {
            // Puts the loading sign 36 percent of the screen height below its anchor, cut to whole
            // units: a height of 2000 gives -720.
            rect->anchoredPosition = {0, -std::trunc(ReferenceScreenHeight() * 0.36f)};
        }
        loading->SetActive(true);
    }
    if (engine::GameObject* failure = root.Find("Failure")) {
        failure->SetActive(false);
    }
    if (engine::GameObject* web = WebViewObject()) {
        if (auto* group = web->GetComponent<engine::CanvasGroup>()) {
            // Starts transparent, so that the fade in Reveal has something to fade from.
            group->alpha = 0;
        }
        web->SetActive(false);
    }
    LayoutContainer();

    _url = GetParam<std::string>(URL, "");
    // Reveal measures from here, so this must be set before the bad-address path below calls it.
    _startTime = engine::Engine::Get().Time();
    if (!engine::WebView::IsAllowedUrl(_url)) {
        KLog::Warning(kTag, "no page at \"{0}\"", _url);
        // No request is sent for a refused address, but the outcome takes the usual way through
        // Reveal, so the loading screen still gets its minimum time.
        _loaded = true;
        _failed = true;
        _failureDetail = "bad address";
        Reveal();
        return;
    }
    _request = engine::WebRequest::Get(_url);
    _request->SetTimeout(REQUEST_TIMEOUT);
    // The handler is attached before the request is sent, so no completion can come too early for
    // it.
    _request->OnComplete([self](engine::WebRequest& request) {
        if (self) {
            self->OnLoaded(request);
        }
    });
    engine::WebClient::Instance().Send(_request);
}

void BaseWebview::OnPageDestroy() {
    // A request still under way is aborted, as nobody is left to show its result; a finished one
    // is just let go.
    if (_request && !_request->IsDone()) {
        _request->Abort();
    }
    _request.reset();
    BasePageScript::OnPageDestroy();
}

engine::GameObject* BaseWebview::WebViewObject() const {
    return gameObject().Find("WebView");
}

void BaseWebview::OnLoaded(engine::WebRequest& request) {
    _loaded = true;
    const long status = request.Status();
    // A completed transfer is not enough: a 404 arrives as an answer too, so the status must lie
    // between 200 and 299.
    if (request.Result() == engine::WebResult::Success && status >= 200 && status < 300) {
        _document = engine::HtmlToText(request.Body());
    } else {
        _failed = true;
        // The request's own message is preferred; without one the detail is built from the code,
        // such as "status 404".
        _failureDetail = request.ErrorMessage().empty() ? "status " + std::to_string(status)
                                                        : request.ErrorMessage();
        KLog::Warning(kTag, "{0} did not load: {1}", _url, _failureDetail);
    }
    Reveal();
}

// Shows the outcome once the loading screen has had its minimum time.
void BaseWebview::Reveal() {
    const double elapsed = engine::Engine::Get().Time() - _startTime;
    if (elapsed < MIN_LOADING_TIME) {
        engine::Ref<BaseWebview> self(this);
        // Queues itself for the time still missing and measures again on return, so a call that
        // comes slightly early waits once more. A page closed in between leaves self empty.
        engine::Dispatcher::Instance().QueueOnMainThread(
            [self] {
                if (self) {
                    self->Reveal();
                }
            },
            MIN_LOADING_TIME - elapsed);
        return;
    }
    if (engine::GameObject* loading = gameObject().Find("Loading")) {
        loading->SetActive(false);
    }
    if (_failed) {
        ShowFailure();
        return;
    }
    // The rows are made while the container is still inactive, so it appears with its content in
    // place.
    BuildRows();
    if (engine::GameObject* web = WebViewObject()) {
        web->SetActive(true);
        if (auto* group = web->GetComponent<engine::CanvasGroup>()) {
            engine::DOFade(group, 1, FADE_DURATION);
        }
    }
    _state = State::Shown;
}

void BaseWebview::BuildRows() {
    engine::GameObject* content = gameObject().Find("WebView/ScrollView/Viewport/Content");
    if (content == nullptr) {
        return;
    }
    if (engine::GameObject* title = gameObject().Find("Title/Text")) {
        if (auto* text = title->GetComponent<engine::Text>()) {
            // A document without a title leaves the template's title text standing.
            if (!_document.title.empty()) {
                text->text = _document.title;
            }
        }
    }
    engine::Ref<BaseWebview> self(this);
    for (size_t i = 0; i < _document.blocks.size(); ++i) {
        const engine::HtmlBlock& block = _document.blocks[i];
        const RowStyle style = StyleOf(block);
        // List items move right by 40 per level: level 2 gives an indent of 80 and a text width of
        // kRowWidth - 80, the same width the height is measured with.
        const float indent = block.kind == engine::HtmlBlock::Kind::ListItem
                                 ? 40.0f * static_cast<float>(block.level)
                                 : 0;
        const float width = kRowWidth - indent;
        // Only link text takes raycasts; plain text lets touches through.
        nlohmann::json text = {{"kind", "Text"},
                               {"text", block.text},
                               {"fontSize", style.fontSize},
                               {"color", style.color},
                               {"alignment", "UpperLeft"},
                               {"raycastTarget", !block.href.empty()}};
        nlohmann::json row = {
            {"name", "Row" + std::to_string(i)},
            {"rect",
             {{"anchorMin", {0, 1}},
              {"anchorMax", {0, 1}},
              {"pivot", {0, 1}},
              {"size", {kRowWidth, TextHeight(block.text, width, style.fontSize)}}}},
            {"children",
             {{{"name", "Text"},
               {"rect",
                {{"anchorMin", {0, 0}},
                 {"anchorMax", {1, 1}},
                 {"pos", {indent / 2, 0}},
                 {"size", {-indent, 0}}}},
               {"components", {text}}}}}};
        // The image has zero alpha and is there to be hit, so the whole link row takes the tap and
        // not just its letters.
        if (!block.href.empty()) {
            row["components"] = {{{"kind", "Image"}, {"color", "#00000000"}}, {{"kind", "Button"}}};
        }
        auto made = engine::Instantiate(row, content);
        if (!made) {
            // One bad row is logged and left out; the rows after it are still built.
            KLog::Error(kTag, "row {0}: {1}", i, made.error().message);
            continue;
        }
        if (!block.href.empty()) {
            // The handler keeps its own copy, so it does not depend on _document staying
            // unchanged.
            std::string href = block.href;
            engine::OnTap(made.value(), [self, href] {
                if (self) {
                    self->FollowLink(href);
                }
            });
        }
    }
}

void BaseWebview::ShowFailure() {
    _state = State::Failed;
    if (engine::GameObject* failure = gameObject().Find("Failure")) {
        failure->SetActive(true);
        if (engine::GameObject* message = failure->Find("Message")) {
            if (auto* text = message->GetComponent<engine::Text>()) {
                // The reader sees a fixed message; the particular cause stays in _failureDetail.
                text->text = FAILURE_MESSAGE;
            }
        }
    }
}

void BaseWebview::FollowLink(const std::string& href) {
    // Tested first because ResolveLink turns down schemes other than http and https. Such a link
    // closes the page, and its text is only logged.
    if (HasScheme(href, LINK_SCHEME)) {
        KLog::Info(kTag, "the page asks: {0}", href);
        finish();
        return;
    }
    const std::string target = ResolveLink(_url, href);
    if (target.empty()) {
        KLog::Warning(kTag, "link \"{0}\" leads nowhere", href);
        return;
    }
    engine::WebView::Open(target);
}

// Makes a link absolute against the page's address; an empty result means there is nothing to
// open. A link to a fragment of the same page is one such case.
std::string BaseWebview::ResolveLink(const std::string& base, const std::string& href) {
    if (href.empty() || href[0] == '#') {
        return {};
    }
    if (HasScheme(href, "http") || HasScheme(href, "https")) {
        return engine::WebView::IsAllowedUrl(href) ? href : std::string{};
    }
    // A colon marks a scheme only before the first slash or question mark: "mailto:x" is refused,
    // "a/b:c" is a path. A missing mark gives npos, the largest value, so it never wins the min.
    if (href.find(':') != std::string::npos &&
        href.find(':') < std::min(href.find('/'), href.find('?'))) {
        return {};  // another scheme: nothing the browser should be handed
    }
    const size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos) {
        return {};
    }
    if (href.rfind("//", 0) == 0) {
        // A link starting with two slashes takes over the page's scheme; the + 1 keeps the colon.
        return base.substr(0, schemeEnd + 1) + href;
    }
    // The search starts after "://" so that it finds the path's slash. With no path it gives npos,
    // and substr then takes the whole base as origin.
    const size_t pathStart = base.find('/', schemeEnd + 3);
    const std::string origin = base.substr(0, pathStart);
    if (href[0] == '/') {
        return origin + href;
    }
    std::string path = pathStart == std::string::npos ? "/" : base.substr(pathStart);
    // Query and fragment go first, or a slash inside them would be taken for the last one of the
    // path.
    path = path.substr(0, path.find_first_of("?#"));
    // Replaces the last path segment: from "/a/b.html?x=1" the link "c.html" leads to "/a/c.html".
    return origin + path.substr(0, path.rfind('/') + 1) + href;
}

void NormalWebview::LayoutContainer() {
    engine::GameObject* title = gameObject().Find("Title");
    engine::GameObject* web = WebViewObject();
    if (title == nullptr || web == nullptr) {
        return;
    }
    auto* titleRect = title->GetComponent<engine::RectTransform>();
    auto* webRect = web->GetComponent<engine::RectTransform>();
    if (titleRect == nullptr || webRect == nullptr) {
        return;
    }
    // The container fills the screen below the title bar.
    const float titleHeight = titleRect->sizeDelta.y;
    // Both anchors sit on one point at the bottom centre, so sizeDelta is the real size: a screen
    // of 2000 with a title of 120 leaves 1880.
    webRect->anchorMin = {0.5f, 0};
    webRect->anchorMax = {0.5f, 0};
    webRect->pivot = {0.5f, 0};
    webRect->anchoredPosition = {0, 0};
    webRect->sizeDelta = {engine::kReferenceWidth, ReferenceScreenHeight() - titleHeight};
}

void RegisterWebviewComponents() {
    engine::ComponentFactory::Register<BaseWebview>("BaseWebview");
    engine::ComponentFactory::Register<NormalWebview>("NormalWebview");
}

}  // namespace oru
