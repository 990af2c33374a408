#include <optional>
#include <string>

#include "app/scene_router.h"
#include "fuzz_targets.h"

namespace oru::fuzz {

namespace {

// JSON's == takes 2000 and 2000.0 for the same number; the router's readers
// do not, so the kinds must match too.
bool SameParams(const SceneParams& a, const SceneParams& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.type() != j->second.type() ||
            i->second != j->second) {
            return false;
        }
    }
    return true;
}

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
    const std::optional<SceneParams> reread = MSceneManager::GetParamsFromUrl(*written);
    if (!reread || !SameParams(*reread, expected)) {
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
