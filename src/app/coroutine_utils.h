#pragma once

#include "engine/coroutine.h"
#include "engine/object.h"

namespace oru {

// Runs timed steps for code that has no screen object of its own (loaders,
// managers). Lives on its own object, which survives scene changes, so the
// steps it runs do too.
class CoroutineUtils : public engine::Component {
  public:
    static constexpr const char* InstanceObjName = "CoroutineUtils";
    std::string_view Kind() const override { return "CoroutineUtils"; }

    static CoroutineUtils& GetInstance();
    // Starts `steps` owned by this object; an empty task is ignored and gives
    // an empty handle.
    engine::RoutineHandle StartCoroutineTask(engine::Task steps);
};

}  // namespace oru
