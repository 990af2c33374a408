#pragma once

#include "platform/klog.h"

namespace oru {

// The business service object of start-up: it preloads a reward video and
// starts the device login. Both arrive with the account and ad services;
// start-up already creates it and asks for the video in their place.
class BusinessSingleton {
  public:
    static BusinessSingleton& GetInstance() {
        static BusinessSingleton instance;
        return instance;
    }
    void LoadAd() { KLog::Debug(KLog::Tag{"BusinessSingleton"}, "no reward videos yet"); }
};

}  // namespace oru
