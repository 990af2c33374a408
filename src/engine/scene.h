#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/object.h"
#include "engine/resources.h"

namespace engine {

// A loaded scene: a named set of root objects.
class Scene {
  public:
    explicit Scene(std::string name) : _name(std::move(name)) {}
    ~Scene();

    const std::string& Name() const { return _name; }
    size_t RootCount() const { return _roots.size(); }
    GameObject* Root(size_t index) const { return _roots[index].get(); }
    GameObject* FindRoot(std::string_view name) const;
    // An object by path from this scene's roots ("Models/Human/oru").
    GameObject* Find(std::string_view path) const;

  private:
    friend class GameObject;
    friend class SceneManager;
    friend class World;

    std::string _name;
    std::vector<std::unique_ptr<GameObject>> _roots;
};

enum class LoadSceneMode { Single, Additive };

// A scene load in progress. Progress climbs to 0.9 when the scene is
// prepared; while activation is held it stays there. Once allowed, the scene
// becomes active at the next frame and the operation is done.
class AsyncOperation {
  public:
    float Progress() const { return _progress; }
    bool IsDone() const { return _done; }
    // Done without a scene: its view could not be read. The message says why.
    bool Failed() const { return !_error.empty(); }
    const std::string& ErrorMessage() const { return _error; }
    bool AllowSceneActivation() const { return _allowActivation; }
    void SetAllowSceneActivation(bool allow) { _allowActivation = allow; }
    const std::string& SceneName() const { return _sceneName; }
    // Called on the main thread when the operation is done, loaded or failed.
    void OnCompleted(std::function<void(AsyncOperation&)> callback);

  private:
    friend class SceneManager;
    enum class Stage { Queued, Prepared, Done };
    std::string _sceneName;
    LoadSceneMode _mode = LoadSceneMode::Single;
    bool _unload = false;
    Stage _stage = Stage::Queued;
    float _progress = 0;
    bool _done = false;
    bool _allowActivation = true;
    std::string _error;
    nlohmann::json _prepared;
    std::vector<std::function<void(AsyncOperation&)>> _callbacks;
};

using SceneBuilder = std::function<void(Scene&)>;

class SceneManager {
  public:
    SceneManager();
    ~SceneManager();

    // A scene built by code.
    void Register(std::string name, SceneBuilder builder);
    // A scene built from a view template resource; `afterBuild` runs on the
    // instantiated scene (may be empty).
    void RegisterTemplate(std::string name, std::string resourcePath, SceneBuilder afterBuild = {});
    bool IsRegistered(std::string_view name) const;
    // Asked as a load of the scene begins: which of its template's pictures
    // to decode ahead (see Resources::PreloadPicturesNamedIn). A scene that
    // replaces a picture as it starts says so here, and the replaced one is
    // never decoded.
    void SetPreloadFilter(std::string_view name, std::function<Resources::PictureFilter()> make);

    // Outside a frame the load happens now; inside one, at the start of the
    // next frame, as the engine never swaps scenes under a running update.
    bool LoadScene(const std::string& name, LoadSceneMode mode = LoadSceneMode::Single);
    std::shared_ptr<AsyncOperation> LoadSceneAsync(const std::string& name,
                                                   LoadSceneMode mode = LoadSceneMode::Single);
    std::shared_ptr<AsyncOperation> UnloadSceneAsync(const std::string& name);

    Scene* ActiveScene() const;
    std::string ActiveSceneName() const;
    bool SetActiveScene(const std::string& name);
    Scene* GetScene(std::string_view name) const;
    // Scenes in load order; the kept scene is not among them.
    std::vector<Scene*> LoadedScenes() const;
    // Objects kept across scene changes live here.
    Scene& KeptScene() { return *_kept; }
    // The scene that new root objects join: the one being built, else the active one.
    Scene* TargetScene() const;

    // Called after every completed load with the scene and how it was loaded.
    int AddLoadedHook(std::function<void(Scene&, LoadSceneMode)> hook);
    void RemoveLoadedHook(int id);

    // Loads that are queued, prepared or held.
    size_t PendingCount() const { return _pending.size(); }

    // Frame loop entry point: moves pending operations along.
    void ProcessPending();
    // Deletes every scene (engine teardown).
    void Clear();

  private:
    struct Entry {
        std::string name;
        SceneBuilder builder;
        std::string templatePath;
        SceneBuilder afterBuild;
        std::function<Resources::PictureFilter()> preloadFilter;
    };
    const Entry* FindEntry(std::string_view name) const;
    void PreloadPicturesOf(std::string_view name) const;
    bool Prepare(AsyncOperation& op);
    void Activate(AsyncOperation& op);
    // Marks the operation done and runs its callbacks, loaded or failed.
    void Complete(AsyncOperation& op);
    void Build(const Entry& entry, const nlohmann::json& prepared, LoadSceneMode mode);
    void DestroyScene(Scene& scene);

    std::vector<Entry> _entries;
    std::vector<std::unique_ptr<Scene>> _scenes;
    std::unique_ptr<Scene> _kept;
    Scene* _active = nullptr;
    Scene* _building = nullptr;
    std::vector<std::shared_ptr<AsyncOperation>> _pending;
    std::vector<std::pair<int, std::function<void(Scene&, LoadSceneMode)>>> _hooks;
    int _nextHookId = 1;
};

// Every live scene, the active one first and the kept scene last.
std::vector<Scene*> LiveScenes();
// An object by path from a scene root ("Models/Human/oru") or, with no '/',
// by name, searching the live scenes; active objects win over inactive ones.
GameObject* FindObject(std::string_view pathOrName);
// Calls `visit` on every object of the live scenes, depth first.
void ForEachObject(const std::function<void(GameObject&)>& visit);

// The first component of type T on an active object of the live scenes.
template <typename T>
T* FindObjectOfType() {
    T* found = nullptr;
    ForEachObject([&found](GameObject& o) {
        if (!found && o.ActiveInHierarchy()) {
            found = o.GetComponent<T>();
        }
    });
    return found;
}

template <typename T>
std::vector<T*> FindObjectsOfType(bool includeInactive = false) {
    std::vector<T*> found;
    ForEachObject([&](GameObject& o) {
        if (includeInactive || o.ActiveInHierarchy()) {
            for (T* c : o.GetComponents<T>()) {
                found.push_back(c);
            }
        }
    });
    return found;
}

}  // namespace engine
