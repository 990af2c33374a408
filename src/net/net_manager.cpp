/*
 * Sends web requests as engine coroutines and hands each result to a callback. NetManager is the
 * entry point: it starts the tasks that NetWorker builds, on a component that outlives scene
 * changes. Text requests, whether GET, form or JSON, all end in the Text() coroutine, while
 * downloads have their own, which first asks for the remote length and skips the transfer if the
 * local file already matches it.
 */
#include "net/net_manager.h"

#include <filesystem>

#include "engine/engine.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{NetManager::_tag};

bool Succeeded(const engine::WebRequest& request) {
    return request.Result() == engine::WebResult::Success;
}

// The request's own message comes first, then the status: a 404 without a message gives "HTTP
// 404". With neither, the text is empty.
std::string ErrorText(const engine::WebRequest& request) {
    if (!request.ErrorMessage().empty()) {
        return request.ErrorMessage();
    }
    if (request.Status() >= 400) {
        return "HTTP " + std::to_string(request.Status());
    }
    return {};
}

// Zero stands for "unknown": it is the result for a missing header, for "12ab" (only two of four
// characters are used), for a negative number and for one too large for stoll, which throws.
int64_t ContentLength(const engine::WebRequest& head) {
    const std::string text = head.ResponseHeader("Content-Length");
    if (text.empty()) {
        return 0;
    }
    try {
        size_t used = 0;
        int64_t length = std::stoll(text, &used, 10);
        return used == text.size() && length > 0 ? length : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// Takes its parameters by value, since a coroutine keeps copies of those across a suspension,
// while a reference could outlive its object. The callback's text is the body on success and the
// error otherwise.
engine::Task Text(std::shared_ptr<engine::WebRequest> request, NetWorker::OnText callback) {
    engine::WebClient::Instance().Send(request);
    co_await engine::WaitDone(request);
    const bool ok = Succeeded(*request);
    if (callback) {
        callback(ok, ok ? request->Body() : ErrorText(*request));
    }
}

}  // namespace

NetWorker NetManager::_worker;

// Follows the map's key order and ends in a separator: a=1 and b=2 give "?a=1&b=2&", and no
// parameters give a bare "?". Keys and values are joined as they stand, without percent-encoding.
std::string NetWorker::QueryUrl(const std::string& url,
                                const std::map<std::string, std::string>& params) {
    std::string full = url + "?";
    for (const auto& [key, value] : params) {
        full += key + "=" + value + "&";
    }
    return full;
}

engine::Task NetWorker::DownloadFile(std::string url, std::string path, OnDownload callback) {
    auto head = engine::WebRequest::Head(url);
    engine::WebClient::Instance().Send(head);
    co_await engine::WaitDone(head);
    const int64_t remote = ContentLength(*head);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        const auto local = static_cast<int64_t>(std::filesystem::file_size(path, ec));
        KLog::Info(kTag, "NetWorker --- file length = {0}, net file length = {1}", local, remote);
        // Without the test for zero, an empty local file would match an unknown length and pass
        // for downloaded. Equal length is the only comparison made here; a caller that depends on
        // the content checks it itself, as the resource checker does by MD5.
        if (remote != 0 && remote == local) {
            KLog::Info(kTag, "NetWorker --- file exists ----");
            if (callback) {
                callback(true, path);
            }
            co_return;
        }
    }
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, ec);
    }
    // The engine writes beside the target and renames over it only at the
    // end: a transfer that fails part-way leaves the file that was there (a
    // complete earlier copy still serves) and no partial one.
    auto get = engine::WebRequest::Download(url, path);
    engine::WebClient::Instance().Send(get);
    co_await engine::WaitDone(get);
    const bool ok = Succeeded(*get);
    if (!ok) {
        KLog::Warning(kTag, "{0}", ErrorText(*get));
    } else {
        // Only this copy for the log gets backslashes; the callback receives the path unchanged.
        std::string shown = path;
        for (auto& c : shown) {
            if (c == '/') {
                c = '\\';
            }
        }
        KLog::Info(kTag, "Download saved to: {0}\n{1}", shown, ErrorText(*get));
    }
    // A failed transfer is reported too, with the same path, so the flag alone tells whether this
    // transfer succeeded.
    if (callback) {
        callback(ok, path);
    }
}

// Not a coroutine itself: it builds the request at once and returns the task of Text(), which
// sends it when run.
engine::Task NetWorker::Get(std::string url, std::map<std::string, std::string> params,
                            OnText callback) {
    return Text(engine::WebRequest::Get(QueryUrl(url, params)), std::move(callback));
}

engine::Task NetWorker::PostForm(std::string url, std::map<std::string, std::string> params,
                                 OnText callback) {
    std::vector<engine::FormField> fields;
    for (auto& [key, value] : params) {
        fields.push_back({key, value});
    }
    return Text(engine::WebRequest::PostForm(std::move(url), std::move(fields)),
                std::move(callback));
}

engine::Task NetWorker::PostJson(std::string url, std::string json, OnText callback) {
    auto request = engine::WebRequest::Post(std::move(url), std::move(json),
                                            "application/json; charset=utf-8");
    return Text(std::move(request), std::move(callback));
}

// The first call creates the object and its component; later calls return the same one.
NetManager& NetManager::Instance() {
    static engine::Ref<NetManager> instance;
    if (!instance) {
        // Kept across scenes: the story package is fetched from the splash
        // on, and a download cut off by the first scene change would never
        // report at all.
        engine::GameObject* object = engine::GameObject::Create("NetManager");
        engine::GameObject::DontDestroyOnLoad(object);
        instance = object->AddComponent<NetManager>();
    }
    return *instance;
}

// With an empty address nothing starts and the callback is not called, so a caller must not wait
// for it in that case.
void NetManager::DownloadFile(const std::string& url, const std::string& downloadFilePathAndName,
                              NetWorker::OnDownload callback) {
    if (url.empty()) {
        KLog::Warning(kTag, "{0} DownloadFile url is null or empty", _tag);
        return;
    }
    engine::StartStep(this,
                      _worker.DownloadFile(url, downloadFilePathAndName, std::move(callback)));
}

void NetManager::Get(const std::string& url, const std::map<std::string, std::string>& params,
                     NetWorker::OnText callback) {
    if (url.empty()) {
        KLog::Warning(kTag, "网络请求地址为空");
        return;
    }
    engine::StartStep(&Instance(), _worker.Get(url, params, std::move(callback)));
}

// The type of the second argument picks the format: a map is sent as form fields, a string as a
// finished JSON body.
void NetManager::Post(const std::string& serverURL,
                      const std::map<std::string, std::string>& params,
                      NetWorker::OnText callback) {
    engine::StartStep(&Instance(), _worker.PostForm(serverURL, params, std::move(callback)));
}

void NetManager::Post(const std::string& serverURL, const std::string& paramsJson,
                      NetWorker::OnText callback) {
    engine::StartStep(&Instance(), _worker.PostJson(serverURL, paramsJson, std::move(callback)));
}

}  // namespace oru
