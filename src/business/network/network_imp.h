#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/network/http_image_loader.h"
#include "business/network/http_transfer.h"
#include "business/utils/http_utils.h"

namespace oru {

// Form fields in the order they are sent.
using StringParams = std::vector<std::pair<std::string, std::string>>;

// Gets the answer body as it arrived.
using TextCallback = std::function<void(std::optional<std::string>)>;

// The plain transport: answers as text.
class INetwork {
  public:
    virtual ~INetwork() = default;
    virtual void Get(const std::string& url, const std::optional<Params>& params,
                     TextCallback callback) = 0;
    virtual void Post(const std::string& url, const Params& params, TextCallback callback) = 0;
};

// The transport of the business package. Requests start on the main thread
// in the calling frame and complete in a later one through the frame loop;
// callbacks run on the main thread. The request type decides the headers
// and the body encoding of a POST.
class NetworkImp : public INetwork {
  public:
    static constexpr int TYPE_REQUEST_ACCOUNT = 1;
    static constexpr int TYPE_REQUEST_SHOP = 2;
    static constexpr int TYPE_REQUEST_WALLET = 3;
    static constexpr int TYPE_REQUEST_BUSINESS = 4;

    static constexpr long SUCCESS_CODE = 200;
    static constexpr const char* LOGIN_APPID = "appid";
    static constexpr const char* WALLET_APPID = "Appid";
    static constexpr const char* SID = "sid";
    static constexpr const char* SIG = "sig";
    static constexpr double POST_TIMEOUT_SECONDS = 3;
    // GETs and form posts, unless changed with SetRequestTimeout.
    static constexpr double REQUEST_TIMEOUT_SECONDS = 10;
    // The answers of the services are small records; anything near this
    // size is a fault of the host, not data to keep.
    static constexpr int64_t MAX_ANSWER_BYTES = int64_t{2} << 20;

    // The time limit of GETs and form posts; 0 or less restores the default.
    static void SetRequestTimeout(double seconds);
    static double RequestTimeout();

    explicit NetworkImp(int requestType = TYPE_REQUEST_WALLET) : _requestType(requestType) {}

    NetworkImp& setRequestType(int type) {
        _requestType = type;
        return *this;
    }
    int requestType() const { return _requestType; }

    // GET of `url`, followed by "?" and "key=value&" per parameter when
    // `params` is given (not percent-encoded), limited to RequestTimeout().
    // A failed transfer, an answer past MAX_ANSWER_BYTES or an
    // unreadable answer does not call back; an empty body gives nullopt.
    template <typename T>
    void Get(const std::string& url, const std::optional<Params>& params,
             HttpCallback<T> callback) {
        SendGet(url, params, http_detail::Deliver<T>(url, false, std::move(callback)));
    }

    // POST encoded by the current request type, limited to three seconds.
    // Any failure, an empty body or an unreadable answer gives nullopt.
    template <typename T>
    void Post(const std::string& url, const Params& params, HttpCallback<T> callback) {
        SendPost(url, params, http_detail::Deliver<T>(url, true, std::move(callback)));
    }

    // Form POST with the device-login headers whatever the request type,
    // limited to RequestTimeout(). Failures as for Get, except that
    // `onFailure` is told of them.
    template <typename T>
    void PostString(const std::string& url, const StringParams& params, HttpCallback<T> callback,
                    std::function<void()> onFailure = nullptr) {
        SendForm(url, params,
                 http_detail::Deliver<T>(url, false, std::move(callback), std::move(onFailure)));
    }

    void Get(const std::string& url, const std::optional<Params>& params,
             TextCallback callback) override;
    void Post(const std::string& url, const Params& params, TextCallback callback) override;

    // Forwards to HttpImageLoader without a target.
    template <typename T>
    void LoadImg(const std::string& url, ImageLoaderType imageLoaderType,
                 std::function<void(T, const std::string&)> callback) {
        HttpImageLoader::Instance().LoadImg<T>(url, imageLoaderType, std::move(callback), nullptr);
    }
    // Shows the picture at `url` in `src`.
    void LoadImg(const std::string& url, engine::RawImage* src);

    // The address a GET with these parameters asks for.
    static std::string GetUrl(const std::string& url, const std::optional<Params>& params);

  private:
    void SendGet(const std::string& url, const std::optional<Params>& params,
                 http_detail::AnswerHandler handler);
    void SendPost(const std::string& url, const Params& params, http_detail::AnswerHandler handler);
    void SendForm(const std::string& url, const StringParams& params,
                  http_detail::AnswerHandler handler);

    int _requestType;
};

}  // namespace oru
