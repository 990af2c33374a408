#include <optional>
#include <string>

#include "app/scene_router.h"
#include "fuzz_targets.h"

namespace oru::fuzz {

namespace {

void CheckAddress(const std::string& url) {
    const bool verified = MSceneManager::VerifyUrl(url);
    const std::optional<std::string> name = MSceneManager::GetSceneNameFromUrl(url);
    const std::optional<SceneParams> params = MSceneManager::GetParamsFromUrl(url);
    if (name.has_value() != params.has_value()) {
        Violation("an address gave a scene name but no parameters, or the other way round");
    }
    if (verified && !name) {
        Violation("a verified address could not be read");
    }
    if (!verified || !name || name->empty()) {
        return;
    }
    // What the router writes for a scene it read must read back the same:
    // every pair but one with an empty key fits into an address.
    const std::optional<std::string> written = MSceneManager::GetSceneUrl(*name, *params);
    if (!written) {
        Violation("no address was written for scene " + *name);
        return;
    }
    if (!MSceneManager::VerifyUrl(*written)) {
        Violation("the written address " + *written + " does not verify");
    }
    if (MSceneManager::GetSceneNameFromUrl(*written) != name) {
        Violation("the written address " + *written + " names another scene");
    }
    SceneParams expected = *params;
    expected.erase("");
    if (MSceneManager::GetParamsFromUrl(*written) != expected) {
        Violation("the written address " + *written + " carries other parameters");
    }
}

}  // namespace

void SceneAddress(std::string_view input) {
    const std::string url(input);
    CheckAddress(url);
    // A page address is read as the same address under the scene scheme.
    if (const size_t at = url.find("://"); at != std::string::npos) {
        CheckAddress(std::string(MSceneManager::SceneScheme) + url.substr(at));
    }
    (void)MSceneManager::ParseParam(url);
}

}  // namespace oru::fuzz
