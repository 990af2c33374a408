#pragma once

#include <memory>

#include "engine/bridge.h"

namespace oru {

// The engine player's shell class, whose static field "currentActivity" is
// the activity the app runs in.
inline constexpr const char* kPlayerClass = "com.oru.engine.OruPlayer";

struct AndroidContextUtils {
    // The current activity; a null object (calls answer null) when the shell
    // offers none.
    static std::shared_ptr<engine::JObject> GetCurrentActivityContext();
};

// Holds one shell object, obtained from getBaseObject() when first needed
// and released by Dispose(); after that, calls go to a null object.
class BaseAndroidObject {
  public:
    virtual ~BaseAndroidObject() = default;

    const std::shared_ptr<engine::JObject>& AndroidObject();
    void Dispose();
    bool IsDisposed() const { return _disposed; }

  protected:
    virtual std::shared_ptr<engine::JObject> getBaseObject() = 0;

  private:
    std::shared_ptr<engine::JObject> _object;
    bool _disposed = false;
};

}  // namespace oru
