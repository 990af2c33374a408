#pragma once

#include <string>
#include <string_view>

#include "store.h"

namespace httplib {
struct Request;
}  // namespace httplib

namespace services {

enum class DashboardAccess {
    kGranted,
    kNeedsKey,   // 401: a key is set, and the request did not give it
    kForbidden,  // 403: no key is set, and the request is not from loopback
};

// A loopback address of either family, IPv4-mapped ones too.
bool IsLoopbackPeer(std::string_view address);

// Who may read the report page: a loopback peer, unless the request came
// through a proxy (a forwarding header names another client); anyone else
// only with `key` as the password of HTTP Basic authentication, any user
// name.
DashboardAccess DashboardAccessFor(const httplib::Request& req, const std::string& key);

// The report page: HTML with inline SVG charts and no script, each figure
// also as text beside its bar, carrying a data-figure attribute that names it.
std::string RenderDashboard(const DashboardFigures& figures);

}  // namespace services
