#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "engine/resources.h"
#include "engine/scene.h"

namespace oru {

// Scene names of the app.
struct SceneName {
    static constexpr const char* SPLASH_SCENE = "Splash";
    static constexpr const char* MAIN_SCENE = "MainScene";
    static constexpr const char* TOOLBOX_SCENE = "ToolBoxScene";
    static constexpr const char* MEMORY_SCENE = "MemoryScene";
    static constexpr const char* CLOTHES_SCENE = "ClothesScene";
    static constexpr const char* SHOP_SCENE = "ShopScene";
    static constexpr const char* ALARM_SCENE = "AlarmScene";
    static constexpr const char* REMIND_SCENE = "RemindScene";
    static constexpr const char* TRANSITION_SCENE = "TransitionScene";
};

// What one scene hands to the next: string keys, values typed by whoever
// reads them. Values read from an address are integers, floats, booleans or
// strings; an empty value is null.
using SceneParams = std::map<std::string, nlohmann::json>;

namespace detail {
// The value as T when it holds a T; numbers are not converted between
// integer, float and boolean.
template <typename T>
std::optional<T> SceneParamAs(const nlohmann::json& value) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        return value;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (value.is_boolean()) {
            return value.get<bool>();
        }
        return std::nullopt;
    } else if constexpr (std::is_integral_v<T>) {
        if (value.is_number_integer()) {
            return value.get<T>();
        }
        return std::nullopt;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (value.is_number_float()) {
            return value.get<T>();
        }
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (value.is_string()) {
            return value.get<std::string>();
        }
        return std::nullopt;
    } else {
        // Records travel as their JSON form.
        try {
            return value.get<T>();
        } catch (const nlohmann::json::exception&) {
            return std::nullopt;
        }
    }
}
}  // namespace detail

// Moves between scenes and carries the pending parameter map from the scene
// that leaves to the scene that starts. Loads may be asked for from other
// threads' callbacks, so the map is only touched under its lock.
//
// Scene addresses: "jumpscene://com.quill.rezivuz/<scene>?key=value&key=value&".
class MSceneManager {
  public:
    static constexpr const char* ExtraSceneName = "extra_scene_name";
    static constexpr const char* ExtraLoadAsync = "extra_load_async";
    static constexpr const char* DefaultTransitionSceneName = "TransitionScene";
    static constexpr const char* Host = "com.quill.rezivuz";
    static constexpr const char* SceneScheme = "jumpscene";
    static constexpr const char* Tag = "MSceneManager";

    // Makes `ps` the pending map (none clears it) and loads `sceneName`, or,
    // with a transition, loads the transition scene now and leaves the
    // target to it. False when the engine refused the load.
    static bool LoadScene(const std::string& sceneName,
                          std::optional<SceneParams> ps = std::nullopt,
                          bool isNeedTransition = false,
                          const std::string& transitionSceneName = DefaultTransitionSceneName,
                          bool isAdd = false);
    // The same, asynchronously: the target's load operation, or null (always
    // null with a transition, whose scene is loaded at once).
    static std::shared_ptr<engine::AsyncOperation> LoadSceneAsync(
        const std::string& sceneName, std::optional<SceneParams> ps = std::nullopt,
        bool isNeedTransition = false,
        const std::string& transitionSceneName = DefaultTransitionSceneName, bool isAdd = false);
    // Loads the scene an address names with its parameters, `extra` written
    // over them; null for an address of another scheme or host, an
    // unreadable one or one without a scene name.
    static std::shared_ptr<engine::AsyncOperation> LoadSceneByUrlAsync(
        const std::string& url, const SceneParams& extra = {}, bool isNeedTransition = false,
        const std::string& transitionSceneName = DefaultTransitionSceneName, bool isAdd = false);

    // "jumpscene://com.quill.rezivuz/<name>" and, with parameters,
    // "?" + "key=value&" for each; none for an empty name. Entries whose key
    // or value text would break the address, and values that have no text
    // form (objects, lists), are left out and logged.
    static std::optional<std::string> GetSceneUrl(const std::string& sceneName,
                                                  const SceneParams& param = {});
    // True for a "jumpscene" address of this app's host.
    static bool VerifyUrl(const std::string& url);
    // The query's pairs, typed; reading stops at the first piece that is not
    // exactly one "key=value". None for an empty or unreadable address.
    static std::optional<SceneParams> GetParamsFromUrl(const std::string& url);
    // The address's path without its leading "/"; none for an empty or
    // unreadable address.
    static std::optional<std::string> GetSceneNameFromUrl(const std::string& url);
    // A 32-bit decimal integer, else a decimal float, else true/false (any
    // case), else the text itself; null for the empty text.
    static nlohmann::json ParseParam(const std::string& param);

    // The pending value of `k` when there is one of type T (removed when
    // `removeAfterGet`), else `dv`. A value of another type is logged as an
    // error and stays; a null value counts as absent.
    template <typename T>
    static T GetParam(const std::string& k, T dv, bool removeAfterGet = false) {
        std::lock_guard lock(Lock());
        auto& params = Params();
        if (!params) {
            return dv;
        }
        auto it = params->find(k);
        if (it == params->end()) {
            return dv;
        }
        if (it->second.is_null()) {
            if (removeAfterGet) {
                params->erase(it);
            }
            return dv;
        }
        std::optional<T> value = detail::SceneParamAs<T>(it->second);
        if (!value) {
            ReportWrongType(k, it->second);
            return dv;
        }
        if (removeAfterGet) {
            params->erase(it);
        }
        return std::move(*value);
    }
    // The whole pending map, which is cleared; none when there is none.
    static std::optional<SceneParams> GetParams();
    // The transition's target scene, removed from the map; "" when absent.
    static std::string GetParamSceneName();
    // Whether the transition scene should load its target asynchronously, removed.
    static bool GetParamNeedAsyncLoad();

    // The picture of the scene that leaves, kept for the transition scene.
    static void SetLastSceneScreenShot(std::optional<engine::Picture> picture);
    // Hands the kept picture over and forgets it.
    static std::optional<engine::Picture> TakeLastSceneScreenShot();
    static bool HasLastSceneScreenShot();

    static bool IsCurrentActiveScene(const std::string& sceneName);
    static std::shared_ptr<engine::AsyncOperation> UnloadScene(const std::string& name);
    // Plain engine loads, the pending map left alone.
    static bool SysLoadScene(const std::string& sceneName,
                             engine::LoadSceneMode mode = engine::LoadSceneMode::Single);
    static std::shared_ptr<engine::AsyncOperation> SysLoadSceneAsync(
        const std::string& sceneName, engine::LoadSceneMode mode = engine::LoadSceneMode::Single);

    // Forgets the pending map and the picture (tests).
    static void ResetForTests();

  private:
    // Recursive: a scene built at once may read its parameters while the
    // load that builds it still holds the lock.
    static std::recursive_mutex& Lock();
    static std::optional<SceneParams>& Params();
    static void ReportWrongType(const std::string& key, const nlohmann::json& value);
    // Sets the map and, with a transition, the transition's own entries.
    static void PrepareParams(const std::string& sceneName, std::optional<SceneParams> ps,
                              bool isNeedTransition, bool async);
};

}  // namespace oru
