/*
 * Carries requests from a url and parameters to the caller's callback. SendGet, SendPost and
 * SendForm build and bound a request, StartTransfer sends it and starts a task, and RunTransfer
 * waits, lets Classify sort the outcome and passes that to the handler. Typed calls wrap their
 * callback with Deliver and text calls with TextHandler, so both share this path. The time limit
 * is shared by all instances, while the request type belongs to each one and is read when a POST
 * is built.
 */
#include "business/network/network_imp.h"

#include "business/network/ui_coroutine.h"
#include "engine/coroutine.h"
#include "engine/web.h"
#include "platform/deployment.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {
namespace {

constexpr KLog::Tag kTag{"NetworkImp"};
constexpr const char* kEmptyUrl = "网络请求地址为空";
constexpr const char* kFormType = "application/x-www-form-urlencoded";
constexpr const char* kTextType = "text/plain";

// Read when a GET or form post is built, so a change does not touch requests already under way.
double requestTimeout = NetworkImp::REQUEST_TIMEOUT_SECONDS;

// The bounds every request of the services gets, besides its time limit.
void Bound(engine::WebRequest& request, double seconds) {
    request.SetTimeout(seconds);
    request.SetMaxBodyBytes(NetworkImp::MAX_ANSWER_BYTES);
}

// Sorts a finished request: 200 with a body gives Body, 200 without one gives Empty, and a 404 or
// a lost connection gives Failed. A successful transfer with another status, such as 204, is
// Failed too.
http_detail::Answer Classify(const engine::WebRequest& request, const std::string& url) {
    using http_detail::AnswerKind;
    const engine::WebResult result = request.Result();
    if (result == engine::WebResult::Success && request.Status() == NetworkImp::SUCCESS_CODE) {
        if (request.Body().empty()) {
            KLog::Error(kTag, "url = {0}请求成功 数据解析出错", http_detail::LogUrl(url));
            return {AnswerKind::Empty, {}};
        }
        return {AnswerKind::Body, request.Body()};
    }
    // Chooses only the log line: with an answer from the host there is a status to report,
    // otherwise just the transport error and the url.
    const bool answered =
        result == engine::WebResult::Success || result == engine::WebResult::ProtocolError;
    if (answered) {
        KLog::Error(kTag, "response code{0} mesage{1}", request.Status(), request.ErrorMessage());
    } else {
        KLog::Error(kTag, "url = {0}请求出错{1}", http_detail::LogUrl(url), request.ErrorMessage());
    }
    return {AnswerKind::Failed, {}};
}

// The parameters are taken by value because the coroutine outlives the call that starts it;
// references would dangle after the first suspension.
engine::Task RunTransfer(std::shared_ptr<engine::WebRequest> request, std::string url,
                         http_detail::AnswerHandler handler) {
    co_await engine::WaitDone(request);
    http_detail::Answer answer = Classify(*request, url);
    // The answer holds its own copy of the body, so this reference can be dropped before the
    // handler runs, which may take long or start another transfer.
    request.reset();
    if (handler) {
        handler(std::move(answer));
    }
}

void SetLoginHeaders(engine::WebRequest& request) {
    request.SetHeader(NetworkImp::LOGIN_APPID, Deployment::Get().client_id);
    request.SetHeader(NetworkImp::SID, HttpUtils::getHeaderSid());
    request.SetHeader(NetworkImp::SIG, HttpUtils::getHeaderSig());
}

// Strings go out without quotes, other values as compact JSON, such as true or [1,2]. The replace
// handler keeps dump from throwing on invalid UTF-8 nested in a value.
std::string ValueText(const Params& value) {
    return value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, Params::error_handler_t::replace);
}

// The text counterpart of Deliver. The body is passed on unparsed, so there is no unreadable case;
// callOnFailure decides whether a failure gives nullopt or silence.
http_detail::AnswerHandler TextHandler(bool callOnFailure, TextCallback callback) {
    return [callOnFailure, callback = std::move(callback)](http_detail::Answer answer) {
        if (!callback) {
            return;
        }
        switch (answer.kind) {
            case http_detail::AnswerKind::Failed:
                if (callOnFailure) {
                    callback(std::nullopt);
                }
                return;
            case http_detail::AnswerKind::Empty:
                callback(std::nullopt);
                return;
            case http_detail::AnswerKind::Body:
                callback(std::move(answer.body));
                return;
        }
    };
}

}  // namespace

namespace http_detail {

// "h/a?sid=1" gives "h/a". With neither mark present the search returns npos and the whole url is
// kept.
std::string LogUrl(const std::string& url) {
    return url.substr(0, url.find_first_of("?#"));
}

void LogUnreadable(const std::string& url) {
    KLog::Error(kTag, "url = {0}请求成功 数据解析出错", LogUrl(url));
}

void StartTransfer(std::shared_ptr<engine::WebRequest> request, std::string url,
                   AnswerHandler handler) {
    // Looked up for each transfer and applied before Send, so a newly named bundle already counts
    // for this request.
    const std::string caFile = Prefs::GetString(DESKTOP_EXTRA_CA_FILE, "");
    if (!caFile.empty()) {
        engine::WebClient::Instance().SetExtraCaFile(caFile);
    }
    // Must come before StartTask, whose argument moves the request away. The sending thus happens
    // in the calling frame, and only the wait is left to the task.
    engine::WebClient::Instance().Send(request);
    UiCoroutine::Instance().StartTask(
        RunTransfer(std::move(request), std::move(url), std::move(handler)));
}

}  // namespace http_detail

void NetworkImp::SetRequestTimeout(double seconds) {
    // 5 sets five seconds; 0 or -1 brings back the default of 10.
    requestTimeout = seconds > 0 ? seconds : REQUEST_TIMEOUT_SECONDS;
}

double NetworkImp::RequestTimeout() {
    return requestTimeout;
}

std::string NetworkImp::GetUrl(const std::string& url, const std::optional<Params>& params) {
    if (!params) {
        return url;
    }
    // {"a":1} gives "url?a=1&", with the last "&" kept. An empty object, or params that are not an
    // object, leaves just "url?".
    std::string address = url + "?";
    if (params->is_object()) {
        for (const auto& [key, value] : params->items()) {
            address += key + "=" + ValueText(value) + "&";
        }
    }
    return address;
}

void NetworkImp::SendGet(const std::string& url, const std::optional<Params>& params,
                         http_detail::AnswerHandler handler) {
    // HttpConst::Join returns an empty url for an unset host, so such a GET ends here without
    // reaching the handler.
    if (url.empty()) {
        KLog::Error(kTag, kEmptyUrl);
        return;
    }
    const std::string address = GetUrl(url, params);
    auto request = engine::WebRequest::Get(address);
    Bound(*request, requestTimeout);
    http_detail::StartTransfer(std::move(request), address, std::move(handler));
}

void NetworkImp::SendPost(const std::string& url, const Params& params,
                          http_detail::AnswerHandler handler) {
    if (url.empty()) {
        KLog::Error(kTag, kEmptyUrl);
        return;
    }
    std::shared_ptr<engine::WebRequest> request;
    // Picks body and headers together: account requests carry the login headers, shop and wallet
    // ones only Appid, and business ones get no header here.
    switch (_requestType) {
        case TYPE_REQUEST_ACCOUNT:
            request = engine::WebRequest::Post(url, HttpUtils::ParamsToJson(params), kFormType);
            SetLoginHeaders(*request);
            break;
        case TYPE_REQUEST_SHOP:
        case TYPE_REQUEST_WALLET: {
            std::string body = _requestType == TYPE_REQUEST_SHOP
                                   ? HttpUtils::ShopApiRequestEncrypt(params)
                                   : HttpUtils::WalletApiRequestEncrypt(params);
            // Empty text from the encrypt helper means there is no body to send; the request stays
            // null and is caught after the switch.
            if (!body.empty()) {
                request = engine::WebRequest::Post(url, std::move(body), kTextType);
                request->SetHeader(WALLET_APPID, Deployment::Get().client_id);
            }
            break;
        }
        case TYPE_REQUEST_BUSINESS: {
            std::string body = HttpUtils::BusinessApiRequestEncrypt(params);
            if (!body.empty()) {
                request = engine::WebRequest::Post(url, std::move(body), kTextType);
            }
            break;
        }
        // setRequestType accepts any int, so a value outside the four types ends up here and is
        // reported as a failure.
        default:
            KLog::Error(kTag, "unknown request type {0}", _requestType);
            break;
    }
    if (!request) {
        // Nothing fit to send: an unencrypted body must never go out instead.
        if (handler) {
            // The handler runs before SendPost returns, not in a later frame, so a caller must
            // have its state ready before posting.
            handler({http_detail::AnswerKind::Failed, {}});
        }
        return;
    }
    // POSTs keep their own fixed limit; SetRequestTimeout does not affect them.
    Bound(*request, POST_TIMEOUT_SECONDS);
    http_detail::StartTransfer(std::move(request), url, std::move(handler));
}

void NetworkImp::SendForm(const std::string& url, const StringParams& params,
                          http_detail::AnswerHandler handler) {
    if (url.empty()) {
        KLog::Error(kTag, kEmptyUrl);
        return;
    }
    std::vector<engine::FormField> fields;
    fields.reserve(params.size());
    // Keeps the caller's order and any repeated names.
    for (const auto& [name, value] : params) {
        fields.push_back({name, value});
    }
    auto request = engine::WebRequest::PostForm(url, std::move(fields));
    SetLoginHeaders(*request);
    Bound(*request, requestTimeout);
    http_detail::StartTransfer(std::move(request), url, std::move(handler));
}

void NetworkImp::Get(const std::string& url, const std::optional<Params>& params,
                     TextCallback callback) {
    SendGet(url, params, TextHandler(false, std::move(callback)));
}

void NetworkImp::Post(const std::string& url, const Params& params, TextCallback callback) {
    SendPost(url, params, TextHandler(true, std::move(callback)));
}

void NetworkImp::LoadImg(const std::string& url, engine::RawImage* src) {
    // No callback is given, so the only effect is on src. The loader holds it through an
    // engine::Ref and tests that before drawing, since the picture arrives later.
    HttpImageLoader::Instance().LoadImg<engine::Picture>(url, ImageLoaderType::png, nullptr, src);
}

}  // namespace oru
