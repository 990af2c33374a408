/*
 * Keeps scene recipes by name, owns the loaded scenes and works through a queue of load and unload
 * operations. A load passes through Prepare, which reads the template's JSON if there is one, then
 * Activate, which calls Build and runs the callbacks. Outside a frame LoadScene does both at once;
 * otherwise operations wait for ProcessPending, which activates at most one per call. While Build
 * runs, `_building` makes TargetScene return the scene under construction. DestroyScene takes
 * scenes down and keeps `_active` off a deleted one. The free functions at the end walk the live
 * scenes to visit or find objects.
 */
#include "engine/scene.h"

#include <algorithm>

#include "engine/engine.h"
#include "engine/log.h"
#include "engine/resources.h"
#include "engine/templates.h"

namespace engine {

// ---- Scene ----

Scene::~Scene() = default;

// A destroyed root can still sit in `_roots`; skipping it lets a live root of the same name
// further on be found.
GameObject* Scene::FindRoot(std::string_view name) const {
    for (const auto& root : _roots) {
        if (root->Name() == name && !root->IsDestroyed()) {
            return root.get();
        }
    }
    return nullptr;
}

GameObject* Scene::Find(std::string_view path) const {
    while (!path.empty() && path.front() == '/') {
        path.remove_prefix(1);
    }
    const size_t slash = path.find('/');
    // Without a slash `slash` is npos and substr takes the whole path. "/Models/Human/oru" looks
    // up the root "Models", then asks it for "Human/oru". Only the first live root of that name is
    // tried.
    GameObject* root = FindRoot(path.substr(0, slash));
    if (!root || slash == std::string_view::npos) {
        return root;
    }
    return root->Find(path.substr(slash + 1));
}

// ---- AsyncOperation ----

void AsyncOperation::OnCompleted(std::function<void(AsyncOperation&)> callback) {
    // A callback added after completion runs at once, inside this call, since Complete has already
    // gone through the list.
    if (_done) {
        callback(*this);
        return;
    }
    _callbacks.push_back(std::move(callback));
}

// ---- SceneManager ----

SceneManager::SceneManager() : _kept(std::make_unique<Scene>("DontDestroyOnLoad")) {}

SceneManager::~SceneManager() {
    Clear();
}

void SceneManager::Register(std::string name, SceneBuilder builder) {
    // Registering a name again replaces the old entry whole, its preload filter included, so
    // SetPreloadFilter has to be called after this.
    std::erase_if(_entries, [&](const Entry& e) { return e.name == name; });
    _entries.push_back(Entry{std::move(name), std::move(builder), {}, {}, {}});
}

void SceneManager::RegisterTemplate(std::string name, std::string resourcePath,
                                    SceneBuilder afterBuild) {
    std::erase_if(_entries, [&](const Entry& e) { return e.name == name; });
    _entries.push_back(
        Entry{std::move(name), {}, std::move(resourcePath), std::move(afterBuild), {}});
}

bool SceneManager::IsRegistered(std::string_view name) const {
    return FindEntry(name) != nullptr;
}

// The pointer goes into `_entries`, so it holds only until the next registration; operations
// therefore keep the scene's name and look it up again.
const SceneManager::Entry* SceneManager::FindEntry(std::string_view name) const {
    for (const auto& e : _entries) {
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

bool SceneManager::LoadScene(const std::string& name, LoadSceneMode mode) {
    if (!FindEntry(name)) {
        Log::Error("SceneManager", "scene '" + name + "' is not registered");
        return false;
    }
    auto op = std::make_shared<AsyncOperation>();
    op->_sceneName = name;
    op->_mode = mode;
    if (Engine::Get().InFrame()) {
        // Ahead of queued asynchronous loads, at the next frame's start.
        PreloadPicturesOf(name);
        // The front of the queue is also ahead of a load held at 0.9, which would otherwise block
        // this one. True means only that the load is queued: a template that cannot be read shows
        // up later, in the log.
        _pending.insert(_pending.begin(), op);
        return true;
    }
    if (!Prepare(*op)) {
        return false;
    }
    Activate(*op);
    return true;
}

std::shared_ptr<AsyncOperation> SceneManager::LoadSceneAsync(const std::string& name,
                                                             LoadSceneMode mode) {
    if (!FindEntry(name)) {
        Log::Error("SceneManager", "scene '" + name + "' is not registered");
        return nullptr;
    }
    auto op = std::make_shared<AsyncOperation>();
    op->_sceneName = name;
    op->_mode = mode;
    PreloadPicturesOf(name);
    _pending.push_back(op);
    return op;
}

void SceneManager::PreloadPicturesOf(std::string_view name) const {
    // Between the call and the frame that builds the scene the workers
    // decode its pictures, so that its first frame does not; whatever is
    // not ready then is joined, not decoded twice.
    const Entry* entry = FindEntry(name);
    if (entry && !entry->templatePath.empty()) {
        // The filter is made anew for each load, so it can reflect the state at that moment.
        // Without a maker an empty filter is passed.
        Resources::Instance().PreloadPicturesNamedIn(
            {entry->templatePath},
            entry->preloadFilter ? entry->preloadFilter() : Resources::PictureFilter{});
    }
}

void SceneManager::SetPreloadFilter(std::string_view name,
                                    std::function<Resources::PictureFilter()> make) {
    for (auto& e : _entries) {
        if (e.name == name) {
            e.preloadFilter = std::move(make);
            return;
        }
    }
    Log::Error("SceneManager", "scene '" + std::string(name) + "' is not registered");
}

std::shared_ptr<AsyncOperation> SceneManager::UnloadSceneAsync(const std::string& name) {
    // Checked now for the caller's sake and looked up again in Activate: if the scene has gone by
    // then, the operation still completes and its callbacks run.
    if (!GetScene(name)) {
        Log::Warning("SceneManager", "scene '" + name + "' is not loaded");
        return nullptr;
    }
    auto op = std::make_shared<AsyncOperation>();
    op->_sceneName = name;
    op->_unload = true;
    _pending.push_back(op);
    return op;
}

// Does the part of a load that can fail before any loaded scene is touched, so an unreadable
// template leaves the current scenes standing. An entry built by code leaves `_prepared` null,
// which is how Build tells the two kinds apart.
bool SceneManager::Prepare(AsyncOperation& op) {
    const Entry* entry = FindEntry(op._sceneName);
    if (!entry) {
        op._error = "scene '" + op._sceneName + "' is not registered";
        Log::Error("SceneManager", op._error);
        return false;
    }
    if (!entry->templatePath.empty()) {
        auto view = Resources::Instance().LoadJson(entry->templatePath);
        if (!view) {
            op._error = "scene '" + op._sceneName + "' cannot be read: " + view.error().message;
            Log::Error("SceneManager", op._error);
            return false;
        }
        op._prepared = std::move(view.value());
    }
    op._stage = AsyncOperation::Stage::Prepared;
    op._progress = 0.9f;
    return true;
}

void SceneManager::Activate(AsyncOperation& op) {
    if (op._unload) {
        if (Scene* scene = GetScene(op._sceneName)) {
            DestroyScene(*scene);
        }
    } else if (const Entry* entry = FindEntry(op._sceneName)) {
        Build(*entry, op._prepared, op._mode);
    }
    op._prepared = nullptr;
    op._progress = 1.0f;
    Complete(op);
}

void SceneManager::Complete(AsyncOperation& op) {
    op._stage = AsyncOperation::Stage::Done;
    op._done = true;
    // The list is moved out before the calls. With `_done` already set, a callback that calls
    // OnCompleted again is run directly and does not grow the list being walked.
    auto callbacks = std::move(op._callbacks);
    op._callbacks.clear();
    for (auto& cb : callbacks) {
        cb(op);
    }
}

void SceneManager::Build(const Entry& entry, const nlohmann::json& prepared, LoadSceneMode mode) {
    if (mode == LoadSceneMode::Single) {
        // DestroyScene removes the scene from `_scenes`, which is what ends this loop. The kept
        // scene is not in that list and so survives a Single load.
        while (!_scenes.empty()) {
            DestroyScene(*_scenes.back());
        }
        Engine::Get().Pointer().Clear();
    }
    _scenes.push_back(std::make_unique<Scene>(entry.name));
    Scene& scene = *_scenes.back();
    // An additive load leaves the active scene alone unless there is none.
    if (mode == LoadSceneMode::Single || !_active) {
        _active = &scene;
    }
    // Saved and put back rather than cleared, so that a load run from inside a builder returns new
    // objects to the outer scene afterwards.
    Scene* previousBuilding = _building;
    _building = &scene;
    if (!prepared.is_null()) {
        const nlohmann::json* views = &prepared;
        nlohmann::json single = nlohmann::json::array();
        // A template is either a wrapper whose "objects" lists the root views, or one root view by
        // itself, which is wrapped in a one-element array so the same loop serves both. A view
        // that fails is logged and the rest are still built.
        if (auto it = prepared.find("objects"); it != prepared.end()) {
            views = &*it;
        } else {
            single.push_back(prepared);
            views = &single;
        }
        for (const auto& view : *views) {
            if (auto made = Instantiate(view, nullptr); !made) {
                Log::Error("SceneManager", "scene '" + entry.name + "': " + made.error().message);
            }
        }
        if (entry.afterBuild) {
            entry.afterBuild(scene);
        }
    } else if (entry.builder) {
        entry.builder(scene);
    }
    _building = previousBuilding;
    // A copy is walked, so a hook may add or remove hooks. One removed during this round is still
    // called in it, and one added waits for the next load.
    auto hooks = _hooks;
    for (auto& [id, hook] : hooks) {
        hook(scene, mode);
    }
}

void SceneManager::DestroyScene(Scene& scene) {
    Engine& engine = Engine::Get();
    std::vector<const int*> keys;
    // The size is read again on each turn, so a root appended during a teardown is torn down too.
    for (size_t i = 0; i < scene._roots.size(); ++i) {
        engine.Objects().Teardown(*scene._roots[i], keys);
    }
    engine.Steps().EndStepsOf(keys);
    auto it = std::find_if(_scenes.begin(), _scenes.end(),
                           [&](const auto& s) { return s.get() == &scene; });
    if (it == _scenes.end()) {
        return;
    }
    // The scene leaves `_scenes` and `_active` before it is deleted, so object destructors that
    // ask the manager cannot find a half-deleted scene. With A active and B and C loaded after it,
    // removing A makes B active.
    std::unique_ptr<Scene> doomed = std::move(*it);
    _scenes.erase(it);
    if (_active == doomed.get()) {
        _active = _scenes.empty() ? nullptr : _scenes.front().get();
    }
    doomed.reset();
}

Scene* SceneManager::ActiveScene() const {
    return _active;
}

std::string SceneManager::ActiveSceneName() const {
    return _active ? _active->Name() : "";
}

bool SceneManager::SetActiveScene(const std::string& name) {
    if (Scene* scene = GetScene(name)) {
        _active = scene;
        return true;
    }
    return false;
}

Scene* SceneManager::GetScene(std::string_view name) const {
    for (const auto& s : _scenes) {
        if (s->Name() == name) {
            return s.get();
        }
    }
    return nullptr;
}

std::vector<Scene*> SceneManager::LoadedScenes() const {
    std::vector<Scene*> out;
    for (const auto& s : _scenes) {
        out.push_back(s.get());
    }
    return out;
}

Scene* SceneManager::TargetScene() const {
    if (_building) {
        return _building;
    }
    if (_active) {
        return _active;
    }
    // Objects made before any scene loads join an untitled one.
    auto* self = const_cast<SceneManager*>(this);
    // Although const, this creates a scene when none is active or being built, and makes it
    // active. It is an ordinary loaded scene, so the next Single load destroys it.
    self->_scenes.push_back(std::make_unique<Scene>("Untitled"));
    self->_active = self->_scenes.back().get();
    return self->_active;
}

int SceneManager::AddLoadedHook(std::function<void(Scene&, LoadSceneMode)> hook) {
    const int id = _nextHookId++;
    _hooks.emplace_back(id, std::move(hook));
    return id;
}

void SceneManager::RemoveLoadedHook(int id) {
    std::erase_if(_hooks, [id](const auto& h) { return h.first == id; });
}

void SceneManager::ProcessPending() {
    while (!_pending.empty()) {
        std::shared_ptr<AsyncOperation> op = _pending.front();
        // The stage check keeps a held load from reading its template again every frame. Unloads
        // have nothing to prepare.
        if (op->_stage == AsyncOperation::Stage::Queued && !op->_unload) {
            if (!Prepare(*op)) {
                // Whoever waits hears of it: the callbacks run with Failed() set.
                _pending.erase(_pending.begin());
                // A failed load does not use up the frame's activation: with a broken load ahead
                // of a good one, both are dealt with in this call.
                Complete(*op);
                continue;
            }
        }
        if (!op->_unload && !op->_allowActivation) {
            return;  // held at 0.9; later loads wait behind it
        }
        // Taken off the queue first, because builders, hooks and callbacks may queue more
        // operations; the local shared pointer keeps this one alive.
        _pending.erase(_pending.begin());
        Activate(*op);
        return;  // one activation per frame
    }
}

void SceneManager::Clear() {
    // Operations still waiting are dropped without their callbacks being run.
    _pending.clear();
    // With no engine there is nothing to run Teardown or end steps with, so the objects are simply
    // deleted.
    if (!Engine::Exists()) {
        _scenes.clear();
        _kept->_roots.clear();
        return;
    }
    while (!_scenes.empty()) {
        DestroyScene(*_scenes.back());
    }
    std::vector<const int*> keys;
    for (size_t i = 0; i < _kept->_roots.size(); ++i) {
        Engine::Get().Objects().Teardown(*_kept->_roots[i], keys);
    }
    Engine::Get().Steps().EndStepsOf(keys);
    _kept->_roots.clear();
    _active = nullptr;
}

std::vector<Scene*> LiveScenes() {
    SceneManager& scenes = Engine::Get().Scenes();
    std::vector<Scene*> all;
    if (Scene* active = scenes.ActiveScene()) {
        all.push_back(active);
    }
    for (Scene* s : scenes.LoadedScenes()) {
        if (s != scenes.ActiveScene()) {
            all.push_back(s);
        }
    }
    all.push_back(&scenes.KeptScene());
    return all;
}

namespace {
void Visit(GameObject& object, const std::function<void(GameObject&)>& visit) {
    // A destroyed object hides its whole subtree. Parents are visited before children, and a child
    // appended by `visit` is still reached because the count is read again.
    if (object.IsDestroyed()) {
        return;
    }
    visit(object);
    for (size_t i = 0; i < object.ChildCount(); ++i) {
        Visit(*object.Child(i), visit);
    }
}
}  // namespace

void ForEachObject(const std::function<void(GameObject&)>& visit) {
    // The scene list is taken once as raw pointers, so `visit` must not unload a scene.
    for (Scene* scene : LiveScenes()) {
        for (size_t i = 0; i < scene->RootCount(); ++i) {
            Visit(*scene->Root(i), visit);
        }
    }
}

GameObject* FindObject(std::string_view pathOrName) {
    if (pathOrName.find('/') != std::string_view::npos) {
        for (Scene* scene : LiveScenes()) {
            if (GameObject* found = scene->Find(pathOrName)) {
                return found;
            }
        }
    }
    // A path that matched nowhere also ends up here and is compared whole with object names. The
    // walk keeps the first match of each kind, so an inactive "Door" met early still loses to an
    // active one met later.
    GameObject* inactiveMatch = nullptr;
    GameObject* activeMatch = nullptr;
    ForEachObject([&](GameObject& o) {
        if (o.Name() != pathOrName) {
            return;
        }
        GameObject*& slot = o.ActiveInHierarchy() ? activeMatch : inactiveMatch;
        if (!slot) {
            slot = &o;
        }
    });
    return activeMatch ? activeMatch : inactiveMatch;
}

}  // namespace engine
