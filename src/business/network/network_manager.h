#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "business/network/network_imp.h"
#include "business/network/single_ton.h"

namespace oru {

// The one way to the maker's services and the app server. All calls share
// one NetworkImp, so a Post's request type is set on it right before the
// request is built, within the same call.
class NetworkManager {
  public:
    static NetworkManager& Instance() { return SingleTon<NetworkManager>::Instance(); }

    template <typename T>
    void Get(const std::string& url, const std::optional<Params>& params,
             HttpCallback<T> callback) {
        _network.Get<T>(url, params, std::move(callback));
    }

    template <typename T>
    void Post(int requestType, const std::string& url, const Params& params,
              HttpCallback<T> callback) {
        _network.setRequestType(requestType).Post<T>(url, params, std::move(callback));
    }

    template <typename T>
    void PostString(int requestType, const std::string& url, const StringParams& params,
                    HttpCallback<T> callback, std::function<void()> onFailure = nullptr) {
        _network.setRequestType(requestType)
            .PostString<T>(url, params, std::move(callback), std::move(onFailure));
    }

    static NetworkImp& Network() { return _network; }

  private:
    friend class SingleTon<NetworkManager>;
    NetworkManager() = default;

    inline static NetworkImp _network{NetworkImp::TYPE_REQUEST_WALLET};
};

}  // namespace oru
