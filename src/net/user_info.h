#pragma once

#include <functional>
#include <optional>

#include "net/app_records.h"

namespace oru {

// The user's data on the app server.
class UserInfo {
  public:
    // "/1/api/me": stores the first coin entry as the balance and raises
    // CoinRefresh; a failed answer or an empty coin list changes nothing.
    static void RequestInfo();
    // "/1/api/user_product": stores the owned goods ("id;id;"); the callback,
    // when given, gets the answer (not called when none arrived).
    static void GetUserProduct(std::function<void(const UserProducts&)> callback = nullptr);

    // What the two answers do, apart from the request (tests).
    static void OnUserInfo(const std::optional<UserMessageBean>& answer);
    static void OnUserProducts(const std::optional<UserProducts>& answer,
                               const std::function<void(const UserProducts&)>& callback);
};

}  // namespace oru
