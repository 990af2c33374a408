#include "models/audio_loader.h"

#include "platform/klog.h"

namespace oru {

bool AudioLoader::LoadAudio(const std::string& uri,
                            const std::function<void(engine::AudioClipPtr)>& action) {
    if (!uri.starts_with(Scheme)) {
        return false;
    }
    const std::string path = uri.substr(Scheme.size());
    engine::AudioClipPtr clip;
    if (path.empty()) {
        KLog::Warning(KLog::Tag{"AudioLoader"}, "no sound named in '{0}'", uri);
    } else {
        clip = engine::AudioClips::Load(path);
    }
    if (action) {
        action(std::move(clip));
    }
    return true;
}

}  // namespace oru
