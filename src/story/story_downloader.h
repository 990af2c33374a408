#pragma once

#include "platform/klog.h"

namespace oru {

// Fetches the story package for the higher levels in the background. The
// download itself arrives with the app server client; start-up already
// calls it in its place.
class StoryDownloader {
  public:
    static StoryDownloader& get() {
        static StoryDownloader instance;
        return instance;
    }
    void start() { KLog::Debug(KLog::Tag{"StoryDownloader"}, "no story download yet"); }
};

}  // namespace oru
