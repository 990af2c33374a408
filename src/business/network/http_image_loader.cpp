/*
 * Does the untyped work behind the LoadImg template: it checks the type, downloads the bytes and
 * decodes them into a picture or a sound. A download finishes after the call has returned, while
 * packaged pictures are loaded within it. Failures are logged and end in an empty result or in no
 * callback.
 */
#include "business/network/http_image_loader.h"

#include "engine/web.h"
#include "platform/klog.h"

namespace oru {
namespace {
constexpr KLog::Tag kTag{"HttpImageLoader"};
}

// Runs before any request is made, so a mismatch costs no download. jpg and png count as the same
// here, and the type is not passed on to the decoder.
bool HttpImageLoader::FitsType(ImageLoaderType type, bool wantsSound) {
    switch (type) {
        case ImageLoaderType::jpg:
        case ImageLoaderType::png:
            if (wantsSound) {
                KLog::Error(kTag, "a picture type was asked for a sound");
                return false;
            }
            return true;
        case ImageLoaderType::wav:
            if (!wantsSound) {
                KLog::Error(kTag, "the wav type was asked for a picture");
                return false;
            }
            return true;
    }
    // Reached only by a number cast to the enum that matches no enumerator, such as 7.
    KLog::Error(kTag, "unknown loader type {0}", static_cast<int>(type));
    return false;
}

void HttpImageLoader::Fetch(const std::string& url, std::function<void(std::string)> onBytes) {
    http_detail::StartTransfer(engine::WebRequest::Get(url), url,
                               [onBytes = std::move(onBytes)](http_detail::Answer answer) {
                                   // Failed and empty answers stop here, already logged by the
                                   // transfer layer.
                                   if (answer.kind == http_detail::AnswerKind::Body) {
                                       onBytes(std::move(answer.body));
                                   }
                               });
}

std::optional<engine::Picture> HttpImageLoader::DecodePicture(const std::string& url,
                                                              const std::string& bytes) {
    auto picture = engine::Resources::DecodePicture(bytes);
    if (!picture) {
        KLog::Warning(kTag, "the picture of {0} does not decode", http_detail::LogUrl(url));
        return std::nullopt;
    }
    return std::move(picture).value();
}

engine::AudioClipPtr HttpImageLoader::DecodeSound(const std::string& url,
                                                  const std::string& bytes) {
    auto clip = engine::AudioClip::Decode(http_detail::LogUrl(url), bytes);
    if (!clip) {
        KLog::Warning(kTag, "the sound of {0} does not decode: {1}", http_detail::LogUrl(url),
                      clip.error().message);
        return nullptr;
    }
    return clip.release_value();
}

void HttpImageLoader::LoadLocalImg(const std::string& path, engine::Image* target) {
    // The picture the image then draws: decoded once, here or by a preload.
    if (!engine::Resources::Instance().SharedPictureAt(path)) {
        KLog::Warning(kTag, "本地图片加载失败{0}", path);
        return;
    }
    if (target) {
        // Set only after the load has succeeded, so a bad path leaves the image's current sprite
        // in place.
        target->sprite = path;
    }
}

std::optional<HttpSprite> HttpImageLoader::LoadLocalImg(const std::string& path) {
    auto picture = engine::Resources::Instance().LoadPicture(path);
    if (!picture) {
        KLog::Warning(kTag, "本地图片加载失败{0}", path);
        return std::nullopt;
    }
    // Only the texture is given; the pivot keeps its default in the middle.
    return HttpSprite{std::move(picture).value()};
}

}  // namespace oru
