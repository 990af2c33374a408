#pragma once

#include <memory>
#include <string>

#include "app/core/page.h"
#include "engine/html_text.h"
#include "engine/web.h"

namespace oru {

// A web page shown inside the app: fetched over HTTP, read as text and laid
// out in a scroll view once the loading screen has been up for at least
// MIN_LOADING_TIME, so a fast page does not flash past. A link with the
// "oru" scheme is the page's message to the app and closes it; other links
// go to the system's browser. A page that cannot be had says so, with a way
// back.
//
// Template children: "BackButton"; "Loading"; "WebView" (hidden until
// shown, with a CanvasGroup) holding "ScrollView/Viewport/Content";
// "Failure" (hidden) holding "Message" and "BackButton".
class BaseWebview : public BasePageScript {
  public:
    static constexpr const char* URL = "url";
    static constexpr double MIN_LOADING_TIME = 1.5;
    static constexpr float FADE_DURATION = 0.4f;
    static constexpr const char* LINK_SCHEME = "oru";
    static constexpr const char* FAILURE_MESSAGE = "页面加载失败，请检查网络后重试";
    static constexpr double REQUEST_TIMEOUT = 15;

    enum class State { Loading, Shown, Failed };

    std::string_view Kind() const override { return "BaseWebview"; }
    void OnCreate() override;
    void OnPageDestroy() override;

    State GetState() const { return _state; }
    // The answer (or the failure) is in, shown or not.
    bool HasAnswer() const { return _loaded; }
    const std::string& Url() const { return _url; }
    const engine::HtmlDocument& Document() const { return _document; }
    // Follows a link of the page as a tap on it does.
    void FollowLink(const std::string& href);
    // `href` read against the page's own address; empty when it leads
    // nowhere a browser could go.
    static std::string ResolveLink(const std::string& base, const std::string& href);

  protected:
    // Sizes the web view's container before the page loads.
    virtual void LayoutContainer() {}
    engine::GameObject* WebViewObject() const;

  private:
    void OnLoaded(engine::WebRequest& request);
    void Reveal();
    void BuildRows();
    void ShowFailure();

    std::string _url;
    double _startTime = 0;
    State _state = State::Loading;
    bool _loaded = false;
    bool _failed = false;
    std::string _failureDetail;
    engine::HtmlDocument _document;
    std::shared_ptr<engine::WebRequest> _request;
};

// The web page under a title bar that shows the page's title.
class NormalWebview : public BaseWebview {
  public:
    std::string_view Kind() const override { return "NormalWebview"; }

  protected:
    void LayoutContainer() override;
};

void RegisterWebviewComponents();

}  // namespace oru
