/*
 * Chooses what the album scene shows first from two parameters left for it: one memory's detail
 * page or the list. The music starts before either page opens, and the same flag that records this
 * tells OnDestroy whether there is music to stop.
 */
#include "memory/album/memory_scene.h"

#include <nlohmann/json.hpp>

#include "app/core/page.h"
#include "app/core/scene_router.h"
#include "engine/templates.h"
#include "memory/album/memory_item.h"
#include "memory/album/memory_list.h"
#include "memory/album/memory_tips_dialog.h"
#include "memory/album/tangram.h"
#include "models/audio_manager.h"

namespace oru {

void MemoryScene::Start() {
    _started = true;
    GlobalAudioController::GetInstance().PlaSecondPageBgm();
    // Both are taken, so neither lingers for a later scene.
    const bool isNeedJump = MSceneManager::GetParam<bool>(IS_NEED_JUMP_MEMORY_DETAIL, false, true);
    const nlohmann::json memory = MSceneManager::GetParam<nlohmann::json>(MEMORY, nullptr, true);
    // A jump needs both the flag and a record. With the flag alone the record is the null default,
    // is_object() is false, and the list opens as usual.
    if (isNeedJump && memory.is_object()) {
        PageManager::GetInstance().OpenPage(
            MemoryListPanelScript::DETAIL_PAGE_NAME,
            PageParams{{MEMORY, memory}, {NEED_SHOW_DETAIL_DIRECTLY, true}});
        return;
    }
    PageManager::GetInstance().OpenPage(MemoryListPanelScript::PAGE_NAME);
}

void MemoryScene::OnDestroy() {
    // A scene destroyed before Start ran has played nothing, so stopping here would silence music
    // that belongs to another screen.
    if (_started) {
        GlobalAudioController::GetInstance().StopBgm();
    }
}

void RegisterMemoryListComponents() {
    engine::ComponentFactory::Register<MemoryScene>("MemoryScene");
    engine::ComponentFactory::Register<MemoryListPanelScript>("MemoryListPanelScript");
    engine::ComponentFactory::Register<MemoryItemScript>("MemoryItemScript");
    engine::ComponentFactory::Register<TangramOne>("TangramOne");
    engine::ComponentFactory::Register<TangramFour>("TangramFour");
    engine::ComponentFactory::Register<MemoryFirstTipsDialog>("MemoryFirstTipsDialog");
}

}  // namespace oru
