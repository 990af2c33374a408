#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/object.h"

namespace engine {

// Each engine module names its template component kinds through one of
// these; the component factory calls them all once.
using KindAdder = std::function<void(std::string, std::function<std::unique_ptr<Component>()>)>;

void RegisterUiComponents(const KindAdder& add);
void RegisterRigComponents(const KindAdder& add);
void RegisterParticleComponents(const KindAdder& add);
void RegisterAnimatorComponents(const KindAdder& add);
void RegisterWidgetComponents(const KindAdder& add);
void RegisterAudioComponents(const KindAdder& add);
void RegisterVideoComponents(const KindAdder& add);
void RegisterPhysicsComponents(const KindAdder& add);

}  // namespace engine
