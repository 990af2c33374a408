/*
 * Holds the table that ties target names to their functions, and the one process-wide handler that
 * decides what a broken rule does.
 */
#include "fuzz_targets.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace oru::fuzz {

namespace {
ViolationHandler& Handler() {
    static ViolationHandler handler;
    return handler;
}
}  // namespace

const std::vector<Target>& Targets() {
    static const std::vector<Target> targets = {
        {"story_document", StoryDocument}, {"story_package", StoryPackage},
        {"scene_address", SceneAddress},   {"services_envelope", ServicesEnvelope},
        {"services_form", ServicesForm},   {"settings_values", SettingsValues},
        {"picture_png", PicturePng},
    };
    return targets;
}

void SetViolationHandler(ViolationHandler handler) {
    Handler() = std::move(handler);
}

void Violation(const std::string& what) {
    // With no handler set, as at the start or after setting nullptr, the process aborts. A handler
    // that returns lets the target body go on.
    if (Handler()) {
        Handler()(what);
        return;
    }
    std::fprintf(stderr, "fuzz rule broken: %s\n", what.c_str());
    std::abort();
}

}  // namespace oru::fuzz
