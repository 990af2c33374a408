#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/object.h"
#include "engine/ui.h"
#include "platform/klog.h"

namespace oru {

// A page's parameters: string keys, values typed by whoever reads them.
using PageParams = std::map<std::string, nlohmann::json>;

// Page parameters are plain values, so a callback travels as a key into
// this table: the opener puts it in, the page takes it out once.
class PageCallbacks {
  public:
    using Callback = std::function<void(int)>;
    static std::string Put(Callback callback);
    // The callback of `key`, removed; empty for an unknown key.
    static Callback Take(const std::string& key);
    static void ResetForTests();
};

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

    // The value of `k` as a T, or `dv` when the map lacks it. A value of
    // another type is an error: it is logged and `dv` returned. With
    // `removeAfterGet` the entry found is taken out of the map.
    template <typename T>
    T GetParam(const std::string& k, T dv, bool removeAfterGet = false) {
        auto it = Arguments.find(k);
        if (it == Arguments.end()) {
            return dv;
        }
        if (!ParamHoldsType<T>(it->second)) {
            KLog::Error(KLog::Tag{"BasePageScript"}, "parameter {0} is not of the asked type", k);
            return dv;
        }
        T value = dv;
        try {
            value = it->second.get<T>();
        } catch (const nlohmann::json::exception&) {
            KLog::Error(KLog::Tag{"BasePageScript"}, "parameter {0} is not of the asked type", k);
            return dv;
        }
        if (removeAfterGet) {
            Arguments.erase(it);
        }
        return value;
    }

    // The page's camera: the canvas on its root.
    engine::Canvas* Camera() const { return gameObject().GetComponent<engine::Canvas>(); }

    PageParams Arguments;

  private:
    // Whole numbers, numbers, flags and texts do not stand in for one another
    // (a whole number may be read as a float).
    template <typename T>
    static bool ParamHoldsType(const nlohmann::json& value) {
        if constexpr (std::is_same_v<T, nlohmann::json>) {
            return true;
        } else if constexpr (std::is_same_v<T, bool>) {
            return value.is_boolean();
        } else if constexpr (std::is_integral_v<T>) {
            return value.is_number_integer();
        } else if constexpr (std::is_floating_point_v<T>) {
            return value.is_number();
        } else if constexpr (std::is_convertible_v<std::string, T>) {
            return value.is_string();
        } else {
            return true;
        }
    }
};

// Every UI name the app opens; the UI table gives each its template.
inline constexpr const char* kAppUiNames[] = {
    "UiPrefacePlot",
    "UiShieldLayerDialog",
    "MemoryList",
    "MemoryDetail",
    "MemoryFirstTipDialog",
    "UpgradeAdDialog",
    "UiRemindManager",
    "UiRemindDetail",
    "UiDeleteRemindDialog",
    "UiNoRemindDialog",
    "UiSelectBuyDialog",
    "UiCoinNotEnoughDialog",
    "NormalToolbox",
    "GuideToolbox",
    "TBFirstGuide",
    "UiCallShow",
    "Settings",
    "UiAbout",
    "PersonalInfo",
    "UiNormalWebview",
    "UiFullScreenWebview",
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

// Makes the page framework's component kinds known to view templates:
// ToastScript, CheckableTabUi, TabLayoutUi, SmallLoadingController,
// ShieldLayer and ResourcesMgr.
void RegisterPageComponents();

}  // namespace oru
