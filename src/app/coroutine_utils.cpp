/*
 * Hands tasks to one component that is made whenever the static Ref is found empty and is kept
 * across scene loads, so the steps outlive the scene that started them.
 */
#include "app/coroutine_utils.h"

#include "engine/engine.h"

namespace oru {

CoroutineUtils& CoroutineUtils::GetInstance() {
    static engine::Ref<CoroutineUtils> instance;
    if (!instance) {
        engine::GameObject* object = engine::GameObject::Create(InstanceObjName);
        engine::GameObject::DontDestroyOnLoad(object);
        instance = object->AddComponent<CoroutineUtils>();
    }
    return *instance;
}

engine::RoutineHandle CoroutineUtils::StartCoroutineTask(engine::Task steps) {
    if (!steps.Valid()) {
        return {};
    }
    return engine::StartStep(this, std::move(steps));
}

}  // namespace oru
