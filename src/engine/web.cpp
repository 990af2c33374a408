#include "engine/web.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/run_log.h"
#include "engine/shared_library.h"
#include "engine/text.h"

namespace engine {

namespace {

constexpr const char* kTag = "WebClient";

// curl is loaded when the first request needs it rather than at start: it
// brings a TLS stack and a library per protocol it speaks. The header still
// gives the types and constants; the calls go through this table, bound once
// from whichever thread first needs it. The two variadic calls keep their
// variadic type, which is what the library exports.
#define ORU_CURL_CALLS(X)  \
    X(global_init)         \
    X(easy_init)           \
    X(easy_cleanup)        \
    X(easy_setopt)         \
    X(easy_getinfo)        \
    X(easy_escape)         \
    X(easy_strerror)       \
    X(free)                \
    X(slist_append)        \
    X(slist_free_all)      \
    X(multi_init)          \
    X(multi_cleanup)       \
    X(multi_add_handle)    \
    X(multi_remove_handle) \
    X(multi_perform)       \
    X(multi_info_read)     \
    X(multi_poll)          \
    X(multi_strerror)

struct CurlCalls {
#define ORU_CURL_SLOT(name) decltype(&::curl_##name) name = nullptr;
    ORU_CURL_CALLS(ORU_CURL_SLOT)
#undef ORU_CURL_SLOT
};

void EndTransfersAtExit();
std::unique_ptr<WebClient>& ClientSlot();

ErrorOr<CurlCalls> BindCurl() {
    const SharedLibrary library = TRY(SharedLibrary::Open("libcurl.so.4"));
    CurlCalls calls;
#define ORU_CURL_BIND(name) TRY(library.Bind(calls.name, "curl_" #name));
    ORU_CURL_CALLS(ORU_CURL_BIND)
#undef ORU_CURL_BIND
    if (calls.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return Error{"curl could not be initialised"};
    }
    // The TLS library registers its exit cleanup inside global_init; this
    // runs before it, so transfers still open at exit are ended while their
    // TLS state is intact.
    std::atexit(EndTransfersAtExit);
    return calls;
}

// The loaded library, or why there is none (logged once).
const ErrorOr<CurlCalls>& CurlLibrary() {
    static const LibraryCalls<CurlCalls> calls([] {
        auto bound = BindCurl();
        if (!bound) {
            Log::Error(kTag, bound.error().message + "; web requests will fail");
        }
        return bound;
    }());
    return calls.Get();
}

// The bound library. Only called where curl state exists already (a handle
// to free, a transfer to move), which only a loaded library can have made.
const CurlCalls& Curl() {
    return CurlLibrary().value();
}

struct EasyDeleter {
    void operator()(CURL* easy) const { Curl().easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { Curl().multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct CurlFree {
    void operator()(char* text) const { Curl().free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using SlistHandle = std::unique_ptr<curl_slist, SlistDeleter>;
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;
using CurlString = std::unique_ptr<char, CurlFree>;
using Clock = std::chrono::steady_clock;

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

const char* MethodName(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Head:
            return "HEAD";
        case HttpMethod::Post:
            return "POST";
    }
    return "?";
}

// The URL as it may appear in the log: no query, fragment or user info,
// since those can carry tokens and passwords.
std::string LoggableUrl(const std::string& url) {
    std::string text = url.substr(0, url.find_first_of("?#"));
    const size_t scheme = text.find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t hostEnd = std::min(text.find('/', hostStart), text.size());
    const size_t at = text.rfind('@', hostEnd);
    if (at != std::string::npos && at >= hostStart) {
        text.erase(hostStart, at + 1 - hostStart);
    }
    return text;
}

CURLcode LoadExtraCa(CURL*, void* sslContext, void* user) {
    const auto* path = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (!store || X509_STORE_load_locations(store, path->c_str(), nullptr) != 1) {
        ERR_clear_error();
        Log::Warning(kTag, "the extra CA file " + *path + " could not be loaded");
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return LowerAscii(x) < LowerAscii(y);
    });
}

struct WebRequest::Impl {
    // What to send.
    std::string url;
    HttpMethod method = HttpMethod::Get;
    HeaderMap headers;
    std::string body;
    std::string contentType;
    double timeout = kDefaultTimeoutSeconds;
    double stallTimeout = 0;
    int64_t maxBodyBytes = kDefaultMaxBodyBytes;
    std::function<void(WebRequest&)> callback;
    std::string filePath;  // non-empty for downloads
    bool IsDownload() const { return !filePath.empty(); }
    std::string PartPath() const { return filePath + ".part"; }

    // Set while the request belongs to a client, from Send until it completes.
    WebClient::Impl* client = nullptr;
    bool sent = false;
    bool done = false;
    uint64_t sendIndex = 0;  // the order of sending, while a run is recorded or replayed

    // The live transfer; all released as soon as the transfer ends.
    EasyHandle easy;
    SlistHandle requestHeaders;
    FileHandle file;
    std::string caFile;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool fileWriteFailed = false;
    int64_t bodyBytes = 0;  // answer bytes taken so far
    bool tooLarge = false;
    Clock::time_point lastActivity;  // the send, or the latest bytes to arrive
    bool inHeaderBlock = false;
    std::string lastHeaderName;

    // What came back. `result` is only shown once `done`.
    WebResult result = WebResult::InProgress;
    long status = 0;
    std::string responseBody;
    HeaderMap responseHeaders;
    std::string errorMessage;
    double progress = -1;
    int64_t bytesReceived = 0;

    void OnHeaderLine(std::string_view line);
    // Ends the transfer with `outcome`: frees the curl state and settles the
    // download file. The request is marked done later, by Pump.
    void EndTransfer(WebResult outcome, std::string message);
};

void WebRequest::Impl::OnHeaderLine(std::string_view line) {
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response starts (after a redirect or a 100 Continue): only the
        // headers of the last one are kept.
        responseHeaders.clear();
        lastHeaderName.clear();
        inHeaderBlock = true;
        return;
    }
    if (!inHeaderBlock) {
        return;
    }
    if (Trim(line).empty()) {
        inHeaderBlock = false;
        return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !lastHeaderName.empty()) {
        // Folded continuation of the previous header.
        std::string& value = responseHeaders[lastHeaderName];
        value.append(" ").append(Trim(line));
        return;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return;
    }
    std::string name(Trim(line.substr(0, colon)));
    const std::string_view value = Trim(line.substr(colon + 1));
    auto [it, inserted] = responseHeaders.try_emplace(name, value);
    if (!inserted) {
        it->second.append(", ").append(value);
    }
    lastHeaderName = std::move(name);
}

void WebRequest::Impl::EndTransfer(WebResult outcome, std::string message) {
    easy.reset();
    requestHeaders.reset();
    if (IsDownload()) {
        std::error_code ec;
        if (file) {
            bool written = std::fflush(file.get()) == 0 && !std::ferror(file.get());
            written = std::fclose(file.release()) == 0 && written;
            if (outcome == WebResult::Success && !written) {
                outcome = WebResult::FileError;
                message = "could not write " + PartPath();
            }
        }
        if (outcome == WebResult::Success) {
            std::filesystem::rename(PartPath(), filePath, ec);
            if (ec) {
                outcome = WebResult::FileError;
                message = "could not rename " + PartPath() + ": " + ec.message();
            }
        }
        if (outcome != WebResult::Success) {
            std::filesystem::remove(PartPath(), ec);
        }
    }
    if (outcome == WebResult::Success) {
        progress = 1;
    } else if (outcome == WebResult::TooLarge) {
        // What arrived before the cut is no answer; let its memory go now.
        std::string().swap(responseBody);
    }
    result = outcome;
    errorMessage = std::move(message);
}

WebRequest::WebRequest() : _impl(std::make_unique<Impl>()) {}
WebRequest::~WebRequest() = default;

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
    std::shared_ptr<WebRequest> request(new WebRequest());
    request->_impl->url = std::move(url);
    return request;
}

std::shared_ptr<WebRequest> WebRequest::Head(std::string url) {
    auto request = Get(std::move(url));
    request->_impl->method = HttpMethod::Head;
    return request;
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, std::string body,
                                             std::string contentType) {
    auto request = Get(std::move(url));
    request->_impl->method = HttpMethod::Post;
    request->_impl->body = std::move(body);
    request->_impl->contentType = std::move(contentType);
    return request;
}

std::shared_ptr<WebRequest> WebRequest::PostForm(std::string url, std::vector<FormField> fields) {
    // Without curl the body stays empty; sending then fails with the reason.
    const auto& curl = CurlLibrary();
    std::string body;
    EasyHandle escaper(curl ? curl->easy_init() : nullptr);
    auto escape = [&](const std::string& text) {
        CurlString escaped(
            escaper ? curl->easy_escape(escaper.get(), text.data(), static_cast<int>(text.size()))
                    : nullptr);
        if (escaped) {
            body.append(escaped.get());
        }
    };
    for (const FormField& field : fields) {
        if (!body.empty()) {
            body.push_back('&');
        }
        escape(field.name);
        body.push_back('=');
        escape(field.value);
    }
    return Post(std::move(url), std::move(body), "application/x-www-form-urlencoded");
}

std::shared_ptr<WebRequest> WebRequest::Download(std::string url, std::string filePath) {
    auto request = Get(std::move(url));
    Impl& r = *request->_impl;
    r.filePath = std::move(filePath);
    r.timeout = 0;
    r.stallTimeout = kDefaultStallSeconds;
    r.maxBodyBytes = kDefaultMaxDownloadBytes;
    return request;
}

void WebRequest::SetHeader(const std::string& name, const std::string& value) {
    _impl->headers[name] = value;
}

void WebRequest::SetTimeout(double seconds) {
    _impl->timeout = seconds > 0 ? seconds : 0;
}

void WebRequest::SetStallTimeout(double seconds) {
    _impl->stallTimeout = seconds > 0 ? seconds : 0;
}

void WebRequest::SetMaxBodyBytes(int64_t bytes) {
    if (bytes > 0) {
        _impl->maxBodyBytes = bytes;
    }
}

void WebRequest::OnComplete(std::function<void(WebRequest&)> callback) {
    _impl->callback = std::move(callback);
}

const std::string& WebRequest::Url() const {
    return _impl->url;
}
HttpMethod WebRequest::Method() const {
    return _impl->method;
}
bool WebRequest::IsDone() const {
    return _impl->done;
}
WebResult WebRequest::Result() const {
    return _impl->done ? _impl->result : WebResult::InProgress;
}
long WebRequest::Status() const {
    return _impl->status;
}
const std::string& WebRequest::Body() const {
    return _impl->responseBody;
}
const HeaderMap& WebRequest::ResponseHeaders() const {
    return _impl->responseHeaders;
}

std::string WebRequest::ResponseHeader(const std::string& name) const {
    auto it = _impl->responseHeaders.find(name);
    return it == _impl->responseHeaders.end() ? std::string() : it->second;
}

const std::string& WebRequest::ErrorMessage() const {
    return _impl->errorMessage;
}
double WebRequest::Progress() const {
    return _impl->progress;
}
int64_t WebRequest::BytesReceived() const {
    return _impl->bytesReceived;
}

struct WebClient::Impl {
    MultiHandle multi;
    // Transfers curl is working on, by easy handle.
    std::unordered_map<CURL*, std::shared_ptr<WebRequest>> active;
    // Requests whose transfer has ended (or never started) and that the next
    // Pump completes. Both containers own their requests, so a request lives
    // at least until its callback has returned.
    std::vector<std::shared_ptr<WebRequest>> ended;
    std::string extraCaFile;
    bool pumping = false;
    // A replay answers from the recording instead of the network.
    uint64_t sends = 0;
    std::vector<std::shared_ptr<WebRequest>> replayPending;
    void CompleteReplayed();

    bool Configure(WebRequest::Impl& r);
    void Abort(WebRequest::Impl& r);
    // Ends, as Timeout, the transfers that have gone without bytes for
    // longer than their stall limit.
    void EndStalled(Clock::time_point now);
    void Remove(WebRequest::Impl& r, WebResult outcome, std::string message);
    void FinishTransfer(WebRequest::Impl& r, CURLcode code);
    void Fail(const std::shared_ptr<WebRequest>& request, WebResult result, std::string message);
};

void WebRequest::Abort() {
    if (_impl->client) {
        _impl->client->Abort(*_impl);
    } else if (!_impl->sent && !_impl->done) {
        // Never handed to a client: nothing will call back, so it ends here.
        _impl->result = WebResult::Aborted;
        _impl->errorMessage = "aborted";
        _impl->done = true;
    }
}

namespace {

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& r = *static_cast<WebRequest::Impl*>(user);
    const size_t bytes = size * count;
    r.lastActivity = Clock::now();
    // Checked before the bytes are kept: an answer without a length (or
    // with a false one) is cut off here rather than held and judged later.
    if (static_cast<int64_t>(bytes) > r.maxBodyBytes - r.bodyBytes) {
        r.tooLarge = true;
        return 0;
    }
    r.bodyBytes += static_cast<int64_t>(bytes);
    if (r.file) {
        if (std::fwrite(data, 1, bytes, r.file.get()) != bytes) {
            r.fileWriteFailed = true;
            return 0;
        }
    } else if (!r.IsDownload()) {
        r.responseBody.append(data, bytes);
    }
    return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    const size_t bytes = size * count;
    auto& r = *static_cast<WebRequest::Impl*>(user);
    r.lastActivity = Clock::now();
    r.OnHeaderLine(std::string_view(data, bytes));
    return bytes;
}

int OnProgress(void* user, curl_off_t downloadTotal, curl_off_t downloaded, curl_off_t,
               curl_off_t) {
    auto& r = *static_cast<WebRequest::Impl*>(user);
    r.bytesReceived = downloaded;
    r.progress =
        downloadTotal > 0
            ? std::min(1.0, static_cast<double>(downloaded) / static_cast<double>(downloadTotal))
            : -1.0;
    return 0;
}

// The client of this process. It exists from the first frame on, long
// before curl is loaded (the frame loop pumps it), so it holds no curl
// state until its first transfer. The holder itself is never destroyed:
// only curl's exit hook ends the client, so a client made again late in
// the exit (a last flush after the engine has gone) is not ended twice by
// the hook and by the holder's own destruction, whichever was registered
// first.
std::unique_ptr<WebClient>& ClientSlot() {
    static auto* slot = new std::unique_ptr<WebClient>();
    return *slot;
}

void EndTransfersAtExit() {
    ClientSlot().reset();
}

}  // namespace

bool WebClient::Impl::Configure(WebRequest::Impl& r) {
    CURL* easy = r.easy.get();
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        ok = Curl().easy_setopt(easy, option, value) == CURLE_OK && ok;
    };
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, r.errorBuffer);
    set(CURLOPT_WRITEFUNCTION, &OnBody);
    set(CURLOPT_WRITEDATA, &r);
    set(CURLOPT_HEADERFUNCTION, &OnHeader);
    set(CURLOPT_HEADERDATA, &r);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &OnProgress);
    set(CURLOPT_XFERINFODATA, &r);
    if (r.timeout > 0) {
        set(CURLOPT_TIMEOUT_MS, std::max(1L, std::lround(r.timeout * 1000.0)));
    }
    if (r.method != HttpMethod::Head) {
        // Refuses an announced length at once; OnBody covers the rest.
        set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBodyBytes));
    }
    switch (r.method) {
        case HttpMethod::Get:
            set(CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Head:
            set(CURLOPT_NOBODY, 1L);
            break;
        case HttpMethod::Post:
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
            set(CURLOPT_POSTFIELDS, r.body.c_str());
            break;
    }

    auto addHeader = [&](const std::string& line) {
        curl_slist* list = Curl().slist_append(r.requestHeaders.get(), line.c_str());
        if (!list) {
            ok = false;
            return;
        }
        (void)r.requestHeaders.release();
        r.requestHeaders.reset(list);
    };
    if (r.method == HttpMethod::Post && !r.contentType.empty() &&
        r.headers.find("Content-Type") == r.headers.end()) {
        if (HasLineBreak(r.contentType)) {
            Log::Warning(kTag, "a content type with a line break was left out");
        } else {
            addHeader("Content-Type: " + r.contentType);
        }
    }
    for (const auto& [name, value] : r.headers) {
        if (name.empty() || HasLineBreak(name) || HasLineBreak(value) ||
            name.find(':') != std::string::npos) {
            Log::Warning(kTag, "a malformed request header was left out");
            continue;
        }
        // "Name;" is curl's way of sending a header with an empty value.
        addHeader(value.empty() ? name + ";" : name + ": " + value);
    }
    if (r.requestHeaders) {
        set(CURLOPT_HTTPHEADER, r.requestHeaders.get());
    }

    r.caFile = extraCaFile;
    if (!r.caFile.empty()) {
        set(CURLOPT_SSL_CTX_FUNCTION, &LoadExtraCa);
        set(CURLOPT_SSL_CTX_DATA, &r.caFile);
    }
    return ok;
}

void WebClient::Impl::Fail(const std::shared_ptr<WebRequest>& request, WebResult result,
                           std::string message) {
    request->impl().EndTransfer(result, std::move(message));
    ended.push_back(request);
}

void WebClient::Impl::FinishTransfer(WebRequest::Impl& r, CURLcode code) {
    long status = 0;
    Curl().easy_getinfo(r.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    r.status = status;
    curl_off_t size = 0;
    if (Curl().easy_getinfo(r.easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &size) == CURLE_OK) {
        r.bytesReceived = size;
    }

    WebResult outcome;
    std::string message;
    if (r.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        outcome = WebResult::TooLarge;
        message = "the answer is larger than " + std::to_string(r.maxBodyBytes) + " bytes";
    } else if (code == CURLE_OK) {
        outcome = status >= 400 ? WebResult::ProtocolError : WebResult::Success;
        if (status >= 400) {
            message = "HTTP status " + std::to_string(status);
        }
    } else {
        message = r.errorBuffer[0] ? std::string(r.errorBuffer) : Curl().easy_strerror(code);
        if (code == CURLE_OPERATION_TIMEDOUT) {
            outcome = WebResult::Timeout;
        } else if (r.IsDownload() && (code == CURLE_WRITE_ERROR || r.fileWriteFailed)) {
            outcome = WebResult::FileError;
            message = "could not write " + r.PartPath();
        } else {
            outcome = WebResult::ConnectionError;
        }
    }
    r.EndTransfer(outcome, std::move(message));
}

void WebClient::Impl::Abort(WebRequest::Impl& r) {
    auto pending = std::find_if(replayPending.begin(), replayPending.end(),
                                [&r](const auto& request) { return &request->impl() == &r; });
    if (pending != replayPending.end()) {
        auto request = std::move(*pending);
        replayPending.erase(pending);
        r.EndTransfer(WebResult::Aborted, "aborted");
        ended.push_back(std::move(request));
        return;
    }
    Remove(r, WebResult::Aborted, "aborted");
}

void WebClient::Impl::CompleteReplayed() {
    RunLog& runLog = RunLog::Instance();
    const uint64_t frame = Engine::Exists() ? Engine::Get().FrameCount() : 0;
    std::vector<std::pair<uint64_t, std::shared_ptr<WebRequest>>> due;
    for (auto it = replayPending.begin(); it != replayPending.end();) {
        WebRequest::Impl& r = (*it)->impl();
        const RecordedAnswer* answer = runLog.AnswerFor(r.sendIndex);
        const std::string what = std::string(MethodName(r.method)) + " " + LoggableUrl(r.url);
        if (!answer || answer->method != MethodName(r.method) || answer->url != r.url) {
            runLog.Diverged("request " + std::to_string(r.sendIndex + 1) + " (" + what + ") " +
                            (answer ? "was " + answer->method + " " + LoggableUrl(answer->url) +
                                          " when recorded"
                                    : "was never sent when recorded"));
            r.EndTransfer(WebResult::ConnectionError, "not in the recording");
            ended.push_back(std::move(*it));
            it = replayPending.erase(it);
            continue;
        }
        if (answer->frame > frame) {
            ++it;
            continue;
        }
        due.emplace_back(answer->order, std::move(*it));
        it = replayPending.erase(it);
    }
    // In the order they completed when recorded.
    std::sort(due.begin(), due.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [order, request] : due) {
        WebRequest::Impl& r = request->impl();
        const RecordedAnswer& answer = *runLog.AnswerFor(r.sendIndex);
        r.status = answer.status;
        r.responseHeaders = answer.headers;
        r.bytesReceived = static_cast<int64_t>(answer.body.size());
        WebResult outcome = answer.result;
        std::string message = answer.error;
        if (r.IsDownload()) {
            if (outcome == WebResult::Success) {
                r.file.reset(std::fopen(r.PartPath().c_str(), "wb"));
                if (!r.file || std::fwrite(answer.body.data(), 1, answer.body.size(),
                                           r.file.get()) != answer.body.size()) {
                    outcome = WebResult::FileError;
                    message = "could not write " + r.PartPath();
                }
            }
        } else {
            r.responseBody = answer.body;
        }
        r.EndTransfer(outcome, std::move(message));
        ended.push_back(std::move(request));
    }
}

void WebClient::Impl::Remove(WebRequest::Impl& r, WebResult outcome, std::string message) {
    if (!r.easy) {
        return;  // already ended, waiting for Pump
    }
    auto it = active.find(r.easy.get());
    if (it == active.end()) {
        return;
    }
    auto request = std::move(it->second);
    active.erase(it);
    Curl().multi_remove_handle(multi.get(), r.easy.get());
    r.EndTransfer(outcome, std::move(message));
    ended.push_back(std::move(request));
}

void WebClient::Impl::EndStalled(Clock::time_point now) {
    std::vector<WebRequest::Impl*> stalled;
    for (const auto& [easy, request] : active) {
        const WebRequest::Impl& r = request->impl();
        if (r.stallTimeout > 0 &&
            std::chrono::duration<double>(now - r.lastActivity).count() > r.stallTimeout) {
            stalled.push_back(&request->impl());
        }
    }
    for (WebRequest::Impl* r : stalled) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", r->stallTimeout);
        Remove(*r, WebResult::Timeout, std::string("no data for ") + seconds + " s");
    }
}

WebClient::WebClient() : _impl(std::make_unique<Impl>()) {}

WebClient::~WebClient() {
    // Transfers still running end as Aborted; requests that already ended keep
    // their outcome. Neither gets a callback: whatever the callbacks refer to
    // may be gone by now.
    auto settle = [this](const std::shared_ptr<WebRequest>& request) {
        WebRequest::Impl& r = request->impl();
        if (r.easy) {
            Curl().multi_remove_handle(_impl->multi.get(), r.easy.get());
            r.EndTransfer(WebResult::Aborted, "aborted");
        }
        r.client = nullptr;
        r.done = true;
        r.callback = nullptr;
    };
    for (auto& [easy, request] : _impl->active) {
        settle(request);
    }
    for (auto& request : _impl->ended) {
        settle(request);
    }
}

WebClient& WebClient::Instance() {
    auto& slot = ClientSlot();
    if (!slot) {
        slot.reset(new WebClient());
    }
    return *slot;
}

void WebClient::LoadLibrary() {
    (void)CurlLibrary();
}

void WebClient::ResetForTests() {
    auto& slot = ClientSlot();
    if (slot && slot->_impl->pumping) {
        Log::Warning(kTag, "ResetForTests cannot run inside a completion callback");
        return;
    }
    slot.reset();
}

void WebClient::Send(const std::shared_ptr<WebRequest>& request) {
    if (!request) {
        return;
    }
    WebRequest::Impl& r = request->impl();
    if (r.sent || r.done) {
        Log::Warning(kTag, "a request was sent twice: " + LoggableUrl(r.url));
        return;
    }
    r.sent = true;
    r.client = _impl.get();
    RunLog& runLog = RunLog::Instance();
    if (runLog.Mode() != RunLogMode::Off) {
        r.sendIndex = _impl->sends++;
        if (runLog.Replaying()) {
            _impl->replayPending.push_back(request);
            return;
        }
    }
    if (r.timeout <= 0 && r.stallTimeout <= 0) {
        r.stallTimeout = kDefaultStallSeconds;
    }
    r.lastActivity = Clock::now();

    const auto& curl = CurlLibrary();
    if (!curl) {
        _impl->Fail(request, WebResult::ConnectionError, curl.error().message);
        return;
    }
    if (!_impl->multi) {
        _impl->multi.reset(curl->multi_init());
    }
    if (r.IsDownload()) {
        r.file.reset(std::fopen(r.PartPath().c_str(), "wb"));
        if (!r.file) {
            _impl->Fail(request, WebResult::FileError, "could not create " + r.PartPath());
            return;
        }
    }
    r.easy.reset(curl->easy_init());
    if (!r.easy || !_impl->multi) {
        _impl->Fail(request, WebResult::ConnectionError, "curl could not start the transfer");
        return;
    }
    if (!_impl->Configure(r)) {
        _impl->Fail(request, WebResult::ConnectionError, "curl rejected the request options");
        return;
    }
    if (Curl().multi_add_handle(_impl->multi.get(), r.easy.get()) != CURLM_OK) {
        _impl->Fail(request, WebResult::ConnectionError, "curl could not queue the transfer");
        return;
    }
    _impl->active.emplace(r.easy.get(), request);
}

namespace {

// What a request got, as a replay will give it back.
void RecordAnswer(const WebRequest::Impl& r) {
    RecordedAnswer answer;
    answer.method = MethodName(r.method);
    answer.url = r.url;
    answer.result = r.result;
    answer.status = r.status;
    answer.headers = r.responseHeaders;
    answer.error = r.errorMessage;
    if (!r.IsDownload()) {
        answer.body = r.responseBody;
    } else if (r.result == WebResult::Success) {
        std::ifstream file(r.filePath, std::ios::binary);
        answer.body.assign(std::istreambuf_iterator<char>(file), {});
    }
    RunLog::Instance().NoteAnswer(r.sendIndex, Engine::Exists() ? Engine::Get().FrameCount() : 0,
                                  answer);
}

}  // namespace

void WebClient::Pump() {
    Impl& d = *_impl;
    if (d.pumping) {
        return;  // Pump from a completion callback: the outer Pump goes on.
    }
    struct PumpingFlag {
        bool& flag;
        explicit PumpingFlag(bool& f) : flag(f) { flag = true; }
        ~PumpingFlag() { flag = false; }
    } pumpingFlag(d.pumping);

    RunLog& runLog = RunLog::Instance();
    if (runLog.Replaying()) {
        d.CompleteReplayed();
    }

    if (!d.active.empty()) {
        int running = 0;
        const CURLMcode code = Curl().multi_perform(d.multi.get(), &running);
        if (code != CURLM_OK) {
            Log::Warning(kTag, std::string("curl_multi_perform: ") + Curl().multi_strerror(code));
        }
        int queued = 0;
        while (CURLMsg* message = Curl().multi_info_read(d.multi.get(), &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // The message dies with remove_handle, so copy what is needed first.
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            auto it = d.active.find(easy);
            if (it == d.active.end()) {
                continue;
            }
            auto request = std::move(it->second);
            d.active.erase(it);
            Curl().multi_remove_handle(d.multi.get(), easy);
            d.FinishTransfer(request->impl(), result);
            d.ended.push_back(std::move(request));
        }
        d.EndStalled(Clock::now());
    }

    // Callbacks may send, abort or drop requests; they only ever touch the
    // client's containers, never this local list, which keeps each request
    // alive until its own callback has returned.
    std::vector<std::shared_ptr<WebRequest>> completed;
    completed.swap(d.ended);
    for (const auto& request : completed) {
        WebRequest::Impl& r = request->impl();
        r.client = nullptr;
        r.done = true;
        if (runLog.Recording()) {
            RecordAnswer(r);
        }
        if (r.result != WebResult::Success && r.result != WebResult::Aborted) {
            const std::string what = std::string(MethodName(r.method)) + " " + LoggableUrl(r.url);
            Log::Warning(kTag, r.result == WebResult::ProtocolError
                                   ? what + " answered " + std::to_string(r.status)
                                   : what + " failed: " + r.errorMessage);
        }
    }
    for (const auto& request : completed) {
        auto callback = std::move(request->impl().callback);
        request->impl().callback = nullptr;
        if (!callback) {
            continue;
        }
        try {
            callback(*request);
        } catch (const std::exception& e) {
            Log::Error(kTag, std::string("a completion callback threw: ") + e.what());
        } catch (...) {
            Log::Error(kTag, "a completion callback threw");
        }
    }
}

void WebClient::WaitForActivity(int maxMilliseconds) {
    if (_impl->active.empty() || !_impl->ended.empty()) {
        return;
    }
    int events = 0;
    Curl().multi_poll(_impl->multi.get(), nullptr, 0, std::max(0, maxMilliseconds), &events);
}

size_t WebClient::InFlight() const {
    return _impl->active.size() + _impl->ended.size() + _impl->replayPending.size();
}

void WebClient::SetExtraCaFile(std::string path) {
    _impl->extraCaFile = std::move(path);
}

}  // namespace engine
