/*
 * Runs the request as a step on the page, which waits for the screenshot before it asks for the
 * permission.
 */
#include "app/core/permission_repair.h"

#include <memory>

#include "app/core/screen_utils.h"
#include "engine/engine.h"
#include "platform/permission.h"

namespace oru {

namespace {

engine::Task RequestAfterScreenShot(engine::Ref<BasePageScript> page, int scene,
                                    std::function<void(int)> onResult) {
    co_await ScreenShotUtils::SaveScreenShot(page->Camera(),
                                             ScreenShotUtils::PermissionBackgroundPath(), nullptr);
    auto manager = PermissionManager::Get();
    // During the wait the page may have gone or the permission may have been granted, so both are
    // tested again.
    if (!page || manager->Check(scene)) {
        co_return;
    }
    auto callback = std::make_shared<std::function<void(int)>>(std::move(onResult));
    // The answer comes later still: the Ref lets the lambda drop the code when the page is gone.
    manager->Request(scene, [page, callback](int code) {
        if (page && *callback) {
            (*callback)(code);
        }
    });
}

}  // namespace

void RepairPermission(BasePageScript& page, int scene, std::function<void(int code)> onResult) {
    if (PermissionManager::Get()->Check(scene)) {
        return;
    }
    engine::StartStep(&page, RequestAfterScreenShot(engine::Ref<BasePageScript>(&page), scene,
                                                    std::move(onResult)));
}

}  // namespace oru
