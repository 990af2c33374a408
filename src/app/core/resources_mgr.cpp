/*
 * Provides the one manager in charge and places instances of view templates. GetInstance prefers
 * the registered manager, then one on an object with the known name, and creates what is missing;
 * Awake lets a manager that came another way register itself if none is live. LoadAsset reads its
 * template through the typed cache.
 */
#include "app/core/resources_mgr.h"

#include "engine/scene.h"
#include "engine/templates.h"
#include "platform/klog.h"

namespace oru {

namespace {
engine::Ref<ResourcesMgr>& InstanceRef() {
    static engine::Ref<ResourcesMgr> instance;
    return instance;
}
}  // namespace

engine::ErrorOr<SpritePath> ResourceReader<SpritePath>::Read(std::string_view path) {
    if (path.empty() || !engine::Resources::Instance().Resolve(path)) {
        return engine::Error{"no picture at " + std::string(path)};
    }
    return SpritePath{std::string(path)};
}

void ResourcesMgr::Awake() {
    // A second manager (a template that carries one) leaves the first in charge.
    if (ResourcesMgr* live = InstanceRef().get(); !live) {
        InstanceRef() = this;
    }
}

ResourcesMgr& ResourcesMgr::GetInstance() {
    if (ResourcesMgr* live = InstanceRef().get()) {
        return *live;
    }
    engine::GameObject* holder = engine::FindObject(ObjTag);
    if (!holder) {
        holder = engine::GameObject::Create(ObjTag);
        engine::GameObject::DontDestroyOnLoad(holder);
    }
    ResourcesMgr* manager = holder->GetComponent<ResourcesMgr>();
    if (!manager) {
        manager = holder->AddComponent<ResourcesMgr>();
    }
    // This also registers a component found on an existing holder, so the next call returns at the
    // top.
    InstanceRef() = manager;
    return *manager;
}

void ResourcesMgr::LogMissing(const std::string& path) {
    KLog::Error(KLog::Tag{ObjTag}, "{0}/GetInstance()/Resource 提取的资源找不到，请检查。 path={1}",
                ClassName, path);
}

engine::GameObject* ResourcesMgr::LoadAsset(const std::string& path, bool needCache,
                                            engine::GameObject* parent) {
    engine::GameObject* instance = nullptr;
    if (auto view = LoadResource<nlohmann::json>(path, needCache)) {
        auto made = engine::Instantiate(*view, parent);
        if (made) {
            instance = made.value();
        } else {
            KLog::Warning(KLog::Tag{ObjTag}, "{0}", made.error().message);
        }
    }
    // Both failures end here: a missing template has already been logged by LoadResource, a failed
    // instantiation by the warning above with its reason.
    if (!instance) {
        KLog::Error(KLog::Tag{ObjTag}, "{0}/LoadAsset()/克隆资源不成功，请检查。 path={1}",
                    ClassName, path);
    }
    return instance;
}

}  // namespace oru
