#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace engine {
class WebRequest;
}

namespace oru {

// Gets the answer record, or nullopt when there is none to give.
template <typename T>
using HttpCallback = std::function<void(std::optional<T>)>;

// The preference naming an extra CA bundle to trust besides the system's
// (test and staging servers). Certificates are always checked.
inline constexpr const char* DESKTOP_EXTRA_CA_FILE = "desktop_extra_ca_file";

namespace http_detail {

// How a transfer ended, as the typed layer needs it. The log lines for
// failures and for an empty body are already written.
enum class AnswerKind { Failed, Empty, Body };
struct Answer {
    AnswerKind kind = AnswerKind::Failed;
    std::string body;
};
using AnswerHandler = std::function<void(Answer)>;

// The url as the log may show it: without its query, which can carry tokens.
std::string LogUrl(const std::string& url);
void LogUnreadable(const std::string& url);

// Sends `request` from a step of UiCoroutine and hands the outcome to
// `handler` in the frame the transfer ends. Only a 200 answer with a
// body counts as one; `url` is the address the log lines name.
void StartTransfer(std::shared_ptr<engine::WebRequest> request, std::string url,
                   AnswerHandler handler);

template <typename T>
std::optional<T> ReadAnswer(const std::string& url, const std::string& body) {
    try {
        return nlohmann::json::parse(body).get<T>();
    } catch (const std::exception&) {
        // The reader's message may quote the body; only the url is logged.
        LogUnreadable(url);
        return std::nullopt;
    }
}

// A failure or an unreadable body reaches the callback as nullopt only when
// `callOnFailure`, and `onFailure` otherwise; an empty body always reaches
// the callback.
template <typename T>
AnswerHandler Deliver(std::string url, bool callOnFailure, HttpCallback<T> callback,
                      std::function<void()> onFailure = nullptr) {
    return [url = std::move(url), callOnFailure, callback = std::move(callback),
            onFailure = std::move(onFailure)](Answer answer) {
        auto failed = [&] {
            if (callOnFailure) {
                if (callback) {
                    callback(std::nullopt);
                }
            } else if (onFailure) {
                onFailure();
            }
        };
        switch (answer.kind) {
            case AnswerKind::Failed:
                failed();
                return;
            case AnswerKind::Empty:
                if (callback) {
                    callback(std::nullopt);
                }
                return;
            case AnswerKind::Body:
                if (auto value = ReadAnswer<T>(url, answer.body)) {
                    if (callback) {
                        callback(std::move(value));
                    }
                } else {
                    failed();
                }
                return;
        }
    };
}

}  // namespace http_detail

}  // namespace oru
