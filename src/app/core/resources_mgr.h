#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

#include <nlohmann/json.hpp>

#include "engine/error.h"
#include "engine/object.h"
#include "engine/resources.h"

namespace oru {

// A picture that an Image can show: the resource path of a packaged
// picture that exists.
struct SpritePath {
    std::string path;
};

// How a packaged resource is read as a T. Known kinds: texts (std::string),
// view templates and other JSON (nlohmann::json), decoded pictures
// (engine::Picture) and picture paths for Image (SpritePath).
template <typename T>
struct ResourceReader;

template <>
struct ResourceReader<std::string> {
    static engine::ErrorOr<std::string> Read(std::string_view path) {
        return engine::Resources::Instance().LoadText(path);
    }
};

template <>
struct ResourceReader<nlohmann::json> {
    static engine::ErrorOr<nlohmann::json> Read(std::string_view path) {
        return engine::Resources::Instance().LoadJson(path);
    }
};

template <>
struct ResourceReader<engine::Picture> {
    static engine::ErrorOr<engine::Picture> Read(std::string_view path) {
        return engine::Resources::Instance().LoadPicture(path);
    }
};

template <>
struct ResourceReader<SpritePath> {
    static engine::ErrorOr<SpritePath> Read(std::string_view path);
};

// Loads packaged resources by path, optionally keeping them, and places
// instances of view templates. One per process, on the object "ResManager",
// which survives scene changes. The cache only grows.
class ResourcesMgr : public engine::Component {
  public:
    // The name of the object that carries the manager (the engine has no
    // object tags; the name stands in for the tag).
    static constexpr const char* ObjTag = "ResManager";
    static constexpr const char* ClassName = "ResourcesMgr";

    std::string_view Kind() const override { return "ResourcesMgr"; }
    void Awake() override;

    static ResourcesMgr& GetInstance();

    // The resource at `path` read as a T, from the cache when it holds it;
    // null (after an error line) when there is no such resource.
    template <typename T>
    std::shared_ptr<const T> LoadResource(const std::string& path, bool needCache) {
        const Key key{path, std::type_index(typeid(T))};
        if (auto it = _ht.find(key); it != _ht.end()) {
            return std::static_pointer_cast<const T>(it->second);
        }
        ++_loads;
        auto read = ResourceReader<T>::Read(path);
        if (!read) {
            LogMissing(path);
            return nullptr;
        }
        auto loaded = std::make_shared<const T>(std::move(read).value());
        if (needCache) {
            _ht[key] = loaded;
        }
        return loaded;
    }

    // An instance of the view template at `path` under `parent` (at the
    // root of the current scene when null), or null after an error line.
    engine::GameObject* LoadAsset(const std::string& path, bool needCache,
                                  engine::GameObject* parent);

    size_t CacheSize() const { return _ht.size(); }
    // How many times a resource was read from the package (not the cache).
    size_t LoadCount() const { return _loads; }

  private:
    using Key = std::pair<std::string, std::type_index>;
    static void LogMissing(const std::string& path);

    std::map<Key, std::shared_ptr<const void>> _ht;
    size_t _loads = 0;
};

// Resolves picture addresses of the form "resource://" + resource path.
class ImageLoader {
  public:
    static constexpr std::string_view Scheme = "resource://";

    // With the "resource://" scheme: reads the rest of the address as a T,
    // hands it (null when it does not exist) to `action` and returns true.
    // Any other address returns false and leaves `action` alone.
    template <typename T>
    static bool LoadImage(const std::string& uri,
                          const std::function<void(std::shared_ptr<const T>)>& action) {
        if (!uri.starts_with(Scheme)) {
            return false;
        }
        const std::string_view path = std::string_view(uri).substr(Scheme.size());
        std::shared_ptr<const T> asset;
        if constexpr (std::is_same_v<T, engine::Picture>) {
            // The very picture an image showing this path draws: no second decode.
            if (auto shared = engine::Resources::Instance().SharedPictureAt(path)) {
                asset = std::move(shared).release_value();
            }
        } else if (auto read = ResourceReader<T>::Read(path)) {
            asset = std::make_shared<const T>(std::move(read).value());
        }
        if (action) {
            action(std::move(asset));
        }
        return true;
    }
};

}  // namespace oru
