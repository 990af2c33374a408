#pragma once

#include <functional>

#include "app/core/page.h"

namespace oru {

// Asks for a permission scene a page's feature needs. Nothing happens when
// it is granted. Otherwise the page's picture is saved first, as the
// background of the permission screens, and the request follows if the
// permission is still missing; `onResult` then gets the request's code on
// the main thread. The wait belongs to the page: it ends with it.
void RepairPermission(BasePageScript& page, int scene, std::function<void(int code)> onResult);

}  // namespace oru
