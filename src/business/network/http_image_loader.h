#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "business/network/http_transfer.h"
#include "business/network/single_ton.h"
#include "engine/audio.h"
#include "engine/object.h"
#include "engine/resources.h"
#include "engine/ui.h"

namespace oru {

enum class ImageLoaderType : int { jpg = 0, png = 1, wav = 2 };

// A picture made from a whole texture, pivoted in its middle.
struct HttpSprite {
    engine::Picture texture;
    engine::Vec2 pivot{0.5f, 0.5f};
};

// Fetches pictures and sounds by url; loads packaged pictures.
class HttpImageLoader {
  public:
    static HttpImageLoader& Instance() { return SingleTon<HttpImageLoader>::Instance(); }

    // T is engine::Picture (the texture), HttpSprite, or engine::AudioClipPtr
    // (type wav). On success the callback gets the value and the url, and a
    // given target shows the picture. A failed transfer, an undecodable
    // answer or a type that does not fit T calls nothing.
    template <typename T>
    void LoadImg(const std::string& url, ImageLoaderType imageLoaderType,
                 std::function<void(T, const std::string&)> callback,
                 engine::RawImage* target = nullptr) {
        static_assert(std::is_same_v<T, engine::Picture> || std::is_same_v<T, HttpSprite> ||
                          std::is_same_v<T, engine::AudioClipPtr>,
                      "LoadImg gives a Picture, an HttpSprite or an AudioClipPtr");
        constexpr bool wantsSound = std::is_same_v<T, engine::AudioClipPtr>;
        if (url.empty()) {
            return;
        }
        if (!FitsType(imageLoaderType, wantsSound)) {
            return;
        }
        engine::Ref<engine::RawImage> shown(target);
        Fetch(url, [url, callback = std::move(callback), shown](std::string bytes) {
            if constexpr (wantsSound) {
                auto clip = DecodeSound(url, bytes);
                if (clip && callback) {
                    callback(std::move(clip), url);
                }
            } else {
                auto picture = DecodePicture(url, bytes);
                if (!picture) {
                    return;
                }
                if (shown) {
                    shown->SetPixels(*picture, url);
                }
                if (callback) {
                    if constexpr (std::is_same_v<T, HttpSprite>) {
                        callback(HttpSprite{std::move(*picture)}, url);
                    } else {
                        callback(std::move(*picture), url);
                    }
                }
            }
        });
    }

    // Shows the packaged picture at `path` in `target`; logs when it does not load.
    void LoadLocalImg(const std::string& path, engine::Image* target);
    // The packaged picture at `path`, or nullopt (logged) when it does not load.
    std::optional<HttpSprite> LoadLocalImg(const std::string& path);

  private:
    friend class SingleTon<HttpImageLoader>;
    HttpImageLoader() = default;

    static bool FitsType(ImageLoaderType type, bool wantsSound);
    static void Fetch(const std::string& url, std::function<void(std::string)> onBytes);
    static std::optional<engine::Picture> DecodePicture(const std::string& url,
                                                        const std::string& bytes);
    static engine::AudioClipPtr DecodeSound(const std::string& url, const std::string& bytes);
};

}  // namespace oru
