/*
 * Reads the service base addresses from the deployment settings at each call and joins them to
 * request paths.
 */
#include "business/network/http_const.h"

#include "platform/deployment.h"

namespace oru {

std::string HttpConst::ACCOUNT_HOST() {
    return Deployment::Get().account_host;
}
std::string HttpConst::WALLET_HOST() {
    return Deployment::Get().wallet_host;
}
std::string HttpConst::SHOP_HOST() {
    return Deployment::Get().shop_host;
}

std::string HttpConst::Join(const std::string& host, const std::string& path) {
    if (host.empty()) {
        return {};  // an unset host must not turn a path into a request
    }
    std::string base = host;
    // Strips every trailing slash, so "h//" with "/1/x" gives "h/1/x"; "h" with "1/x" gets its
    // slash below.
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    if (!path.empty() && path.front() != '/') {
        base.push_back('/');
    }
    return base + path;
}

}  // namespace oru
