#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/object.h"
#include "engine/ui.h"

namespace oru {

// A page's parameters: string keys, values typed by whoever reads them.
using PageParams = std::map<std::string, nlohmann::json>;

// Base of every page: a view template whose root carries the page component
// and a canvas that serves as the page's camera (its depth orders pages).
class BasePageScript : public engine::Component {
  public:
    // The page sets itself up once the manager has pushed it.
    virtual void OnCreate() = 0;
    // The page above this one closed.
    virtual void OnPageReShow() {}
    // Closing: destroys the page's object unless a page says otherwise.
    virtual void OnPageDestroy();

    // Closes this page through the page manager.
    void finish();

    // A parameter converted to T, or `dv` when absent or of another type.
    template <typename T>
    T GetParam(const std::string& k, T dv, bool removeAfterGet = false) {
        auto it = Arguments.find(k);
        if (it == Arguments.end()) {
            return dv;
        }
        T value = dv;
        try {
            value = it->second.get<T>();
        } catch (const nlohmann::json::exception&) {
            value = dv;
        }
        if (removeAfterGet) {
            Arguments.erase(it);
        }
        return value;
    }

    // The page's camera: the canvas on its root.
    engine::Canvas* Camera() const { return gameObject().GetComponent<engine::Canvas>(); }

    PageParams Arguments;
};

// The map from UI name to the page's template path, read from the UI table.
class UIDefines {
  public:
    static constexpr const char* ConfigPath = "Config/UIFormsConfigInfo";
    static void LoadData();
    static std::string GetUiByName(const std::string& name);
    static const std::map<std::string, std::string>& Table();

  private:
    static std::map<std::string, std::string>& UiConfigInfo();
};

// Opens pages by UI name over a stack: each new page's camera is one step
// deeper than the page below. Lives on its own object, which survives scene
// changes; every completed scene load empties the stack.
class PageManager : public engine::Component {
  public:
    static constexpr const char* Tag = "PageManager";

    std::string_view Kind() const override { return "PageManager"; }

    static PageManager& GetInstance();
    // Forgets the instance (tests; the engine reset deletes its object).
    static void ResetForTests();

    BasePageScript* OpenPage(const std::string& pageName,
                             std::optional<PageParams> parameters = {});
    void ClosePage(BasePageScript* page);
    // Destroys every page without its destruction hook.
    void ResetPageManager();

    // UI names of the open pages, bottom first.
    std::vector<std::string> OpenPageNames() const;
    size_t PageCount() const { return _pageContainer.size(); }
    BasePageScript* TopPage() const;

    void OnDestroy() override;

  private:
    struct Entry {
        engine::Ref<BasePageScript> page;
        std::string name;
    };
    std::vector<Entry> _pageContainer;
    int _currentCameraDepth = 0;
    int _loadedHook = 0;
};

}  // namespace oru
