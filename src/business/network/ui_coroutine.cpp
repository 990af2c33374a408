#include "business/network/ui_coroutine.h"

#include "engine/engine.h"
#include "engine/templates.h"
#include "platform/klog.h"

namespace oru {

UiCoroutine& UiCoroutine::Instance() {
    // A Ref reads null once the engine that owned the object is gone, so a
    // new engine gets a new runner.
    static engine::Ref<UiCoroutine> instance;
    if (!instance) {
        engine::GameObject* object = engine::GameObject::Create(InstanceObjName);
        engine::GameObject::DontDestroyOnLoad(object);
        instance = object->AddComponent<UiCoroutine>();
    }
    return *instance;
}

engine::RoutineHandle UiCoroutine::StartTask(engine::Task task) {
    if (!task.Valid()) {
        return {};
    }
    return engine::StartStep(this, std::move(task));
}

engine::GameObject* UiCoroutine::NewObj(const nlohmann::json& view, engine::GameObject* parent) {
    auto made = engine::Instantiate(view, parent);
    if (!made) {
        KLog::Error(KLog::Tag{"UiCoroutine"}, "cannot make the object: {0}", made.error().message);
        return nullptr;
    }
    return made.value();
}

void UiCoroutine::Destory(engine::GameObject* object) {
    if (object) {
        engine::GameObject::Destroy(object);
    }
}

}  // namespace oru
