/*
 * Keeps a stack of pages built from view templates. Opening turns a UI name into a template path
 * through a table loaded when the manager is created, instantiates the template under the
 * manager's object, sets its camera depth, pushes it and then calls OnCreate. Closing takes the
 * entry off the stack, lets the page destroy itself and tells the page now on top. A scene-load
 * hook empties the stack. Apart from that, a locked table hands callbacks over by key.
 */
#include "app/core/page.h"

#include <mutex>

#include <algorithm>

#include "app/core/resources_mgr.h"
#include "app/core/shield_layer.h"
#include "app/core/small_loading.h"
#include "app/core/tabs.h"
#include "app/core/toast.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "engine/templates.h"
#include "platform/klog.h"

namespace oru {

namespace {
engine::Ref<PageManager>& InstanceRef() {
    static engine::Ref<PageManager> instance;
    return instance;
}
}  // namespace

void BasePageScript::OnPageDestroy() {
    engine::GameObject::Destroy(&gameObject());
}

void BasePageScript::finish() {
    PageManager::GetInstance().ClosePage(this);
}

std::map<std::string, std::string>& UIDefines::UiConfigInfo() {
    static std::map<std::string, std::string> table;
    return table;
}

const std::map<std::string, std::string>& UIDefines::Table() {
    return UiConfigInfo();
}

void UIDefines::LoadData() {
    auto& table = UiConfigInfo();
    auto text = engine::Resources::Instance().LoadText(ConfigPath);
    try {
        if (!text) {
            throw std::runtime_error(text.error().message);
        }
        const auto config = nlohmann::json::parse(text.value());
        // Cleared only once the text has parsed, so a missing or malformed file leaves the
        // previous table in place. A bad or repeated node later on ends the loop and keeps the
        // entries read before it.
        table.clear();
        for (const auto& node : config.at("ConfigInfo")) {
            const std::string key = node.at("Key").get<std::string>();
            if (!table.emplace(key, node.at("Value").get<std::string>()).second) {
                throw std::runtime_error("repeated UI name " + key);
            }
        }
    } catch (const std::exception& e) {
        KLog::Error("加载ui配置文件报错：{0}", e.what());
    }
}

std::string UIDefines::GetUiByName(const std::string& name) {
    const auto& table = UiConfigInfo();
    auto it = table.find(name);
    if (it == table.end()) {
        KLog::Error("配置文件未配置此UI{0}", name);
        return {};
    }
    return it->second;
}

PageManager& PageManager::GetInstance() {
    auto& instance = InstanceRef();
    if (!instance) {
        engine::GameObject* object = engine::GameObject::Create("PageManager");
        engine::GameObject::DontDestroyOnLoad(object);
        auto* manager = object->AddComponent<PageManager>();
        UIDefines::LoadData();
        // The hook looks the instance up when it runs instead of capturing the manager, so a scene
        // load after the reference was cleared does nothing.
        manager->_loadedHook =
            engine::Engine::Get().Scenes().AddLoadedHook([](engine::Scene&, engine::LoadSceneMode) {
                if (auto& live = InstanceRef()) {
                    live->ResetPageManager();
                }
            });
        instance = manager;
    }
    return *instance;
}

void PageManager::ResetForTests() {
    InstanceRef() = nullptr;
}

void PageManager::OnDestroy() {
    // The hook sits in the engine's scene manager, so it can be removed only while an engine
    // exists.
    if (engine::Engine::Exists()) {
        engine::Engine::Get().Scenes().RemoveLoadedHook(_loadedHook);
    }
}

BasePageScript* PageManager::OpenPage(const std::string& pageName,
                                      std::optional<PageParams> parameters) {
    const std::string path = UIDefines::GetUiByName(pageName);
    engine::GameObject* root =
        path.empty() ? nullptr : ResourcesMgr::GetInstance().LoadAsset(path, true, &gameObject());
    if (!root) {
        KLog::Error(KLog::Tag{Tag}, "page instantiate field");
        return nullptr;
    }
    auto* page = root->GetComponent<BasePageScript>();
    if (!page || !page->Camera()) {
        KLog::Error(KLog::Tag{Tag},
                    page ? "the page has no camera: {0}" : "no page component on {0}", pageName);
        // The template is already instantiated under the manager here, so it is destroyed;
        // otherwise an object that is on no stack would stay behind.
        engine::GameObject::Destroy(root);
        return nullptr;
    }
    const BasePageScript* top = TopPage();
    // The depth comes from the live top page, not from the last value given out. The first page
    // gets 1; above a page at depth 3 the new one gets 4, and once that one closes the next gets 4
    // again.
    _currentCameraDepth = top && top->Camera() ? top->Camera()->depth + 1 : 1;
    page->Camera()->depth = _currentCameraDepth;
    if (parameters) {
        page->Arguments = std::move(*parameters);
    }
    _pageContainer.push_back({page, pageName});
    // Called last, so that the arguments, the depth and the stack entry are in place when the page
    // sets itself up.
    page->OnCreate();
    return page;
}

void PageManager::ClosePage(BasePageScript* page) {
    if (!page) {
        KLog::Error(KLog::Tag{Tag}, "pageScript need to be closed can't be null");
        return;
    }
    auto it = std::find_if(_pageContainer.begin(), _pageContainer.end(),
                           [page](const Entry& e) { return e.page.get() == page; });
    if (it == _pageContainer.end()) {
        KLog::Error(KLog::Tag{Tag}, "pageScript not found");
        return;
    }
    // Erased before the page is destroyed, so TopPage below cannot return the closing page, even
    // when an override of OnPageDestroy keeps its object.
    _pageContainer.erase(it);
    page->OnPageDestroy();
    if (BasePageScript* top = TopPage()) {
        top->OnPageReShow();
    }
}

void PageManager::ResetPageManager() {
    for (Entry& e : _pageContainer) {
        if (BasePageScript* page = e.page.get()) {
            engine::GameObject::Destroy(&page->gameObject());
        }
    }
    _pageContainer.clear();
    _currentCameraDepth = 0;
}

namespace {
// Guards both the table and the key counter.
std::mutex g_callbackLock;
std::map<std::string, PageCallbacks::Callback>& CallbackTable() {
    static std::map<std::string, PageCallbacks::Callback> table;
    return table;
}
uint64_t g_nextCallback = 1;
}  // namespace

std::string PageCallbacks::Put(Callback callback) {
    std::lock_guard lock(g_callbackLock);
    // Keys run "page_callback_1", "page_callback_2" and so on. ResetForTests does not turn the
    // counter back, so an old key cannot fetch a newer callback.
    std::string key = "page_callback_" + std::to_string(g_nextCallback++);
    CallbackTable()[key] = std::move(callback);
    return key;
}

PageCallbacks::Callback PageCallbacks::Take(const std::string& key) {
    std::lock_guard lock(g_callbackLock);
    auto it = CallbackTable().find(key);
    if (it == CallbackTable().end()) {
        return {};
    }
    // Only the hand-over happens under the lock. The caller runs the callback after it is
    // released, so the callback may itself call Put or Take.
    Callback callback = std::move(it->second);
    CallbackTable().erase(it);
    return callback;
}

void PageCallbacks::ResetForTests() {
    std::lock_guard lock(g_callbackLock);
    CallbackTable().clear();
}

void RegisterPageComponents() {
    engine::ComponentFactory::Register<ToastScript>("ToastScript");
    engine::ComponentFactory::Register<CheckableTabUi>("CheckableTabUi");
    engine::ComponentFactory::Register<TabLayoutUi>("TabLayoutUi");
    engine::ComponentFactory::Register<SmallLoadingController>("SmallLoadingController");
    engine::ComponentFactory::Register<ShieldLayer>("ShieldLayer");
    engine::ComponentFactory::Register<ResourcesMgr>("ResourcesMgr");
}

BasePageScript* PageManager::TopPage() const {
    // Entries whose page object is gone are skipped, not removed, so PageCount can be larger than
    // the number of names OpenPageNames returns.
    for (auto it = _pageContainer.rbegin(); it != _pageContainer.rend(); ++it) {
        if (BasePageScript* page = it->page.get()) {
            return page;
        }
    }
    return nullptr;
}

std::vector<std::string> PageManager::OpenPageNames() const {
    std::vector<std::string> names;
    for (const Entry& e : _pageContainer) {
        if (e.page) {
            names.push_back(e.name);
        }
    }
    return names;
}

}  // namespace oru
