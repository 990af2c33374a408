/*
 * Moves the app between scenes and carries parameters to the next one. A load puts its parameters
 * into a single pending slot and then asks the engine for the target scene, or for a transition
 * scene that finds the target's name and load mode in that slot; GetParams empties it. Scene
 * addresses end in the same path: they are parsed here, checked for scheme and host, and their
 * query becomes typed values. GetSceneUrl writes addresses in the form these readers accept. The
 * picture of the last scene has a take-once slot of its own.
 */
#include "app/core/scene_router.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{MSceneManager::Tag};

engine::SceneManager& Scenes() {
    return engine::Engine::Get().Scenes();
}

engine::LoadSceneMode ModeOf(bool isAdd) {
    return isAdd ? engine::LoadSceneMode::Additive : engine::LoadSceneMode::Single;
}

// The parts of an address that the router reads.
struct UrlParts {
    std::string scheme;
    std::string host;
    std::string path;   // "/" at least
    std::string query;  // without "?"
};

bool IsSchemeChar(char c) {
    // The <cctype> functions are undefined for negative values, so each char is cast to unsigned
    // char first, here and in the parsers below.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// scheme "://" [userinfo "@"] host [":" port] [path] ["?" query] ["#" fragment].
// Blanks and control characters make an address unreadable.
std::optional<UrlParts> ParseUrl(std::string_view url) {
    if (url.empty()) {
        return std::nullopt;
    }
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass, so UTF-8 names and values are accepted.
        if (u <= 0x20 || u == 0x7f) {
            return std::nullopt;
        }
    }
    const size_t separator = url.find("://");
    // A separator at 0 would leave an empty scheme, and scheme.front() below needs at least one
    // character.
    if (separator == std::string_view::npos || separator == 0) {
        return std::nullopt;
    }
    UrlParts parts;
    const std::string_view scheme = url.substr(0, separator);
    if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) {
        return std::nullopt;
    }
    for (char c : scheme) {
        if (!IsSchemeChar(c)) {
            return std::nullopt;
        }
    }
    parts.scheme = std::string(scheme);

    std::string_view rest = url.substr(separator + 3);
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        rest = rest.substr(0, hash);
    }
    if (const size_t question = rest.find('?'); question != std::string_view::npos) {
        parts.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
    const size_t slash = rest.find('/');
    // Without a slash the position is npos, and substr then takes all of the rest as the
    // authority.
    std::string_view authority = rest.substr(0, slash);
    parts.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    // The port must consist of digits but is not kept: "h:80" and "h:" both give host "h", while
    // "h:8a" makes the address unreadable.
    if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return std::nullopt;
            }
        }
        authority = authority.substr(0, colon);
    }
    parts.host = std::string(authority);
    return parts;
}

// The pieces are views into `text`, which must outlive them. There is at least one piece: an empty
// text gives one empty piece, and "a&" gives "a" and "".
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// std::from_chars accepts no leading plus, so a single one is dropped. "+-5" and "++5" keep theirs
// and are then refused as numbers, and a lone "+" stays as it is.
std::string_view WithoutPlus(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    return text;
}

std::optional<int32_t> ParseInt32(std::string_view text) {
    text = WithoutPlus(text);
    const size_t digitsFrom = !text.empty() && text.front() == '-' ? 1 : 0;
    // Refuses both an empty text and a lone "-".
    if (text.size() == digitsFrom) {
        return std::nullopt;
    }
    for (size_t i = digitsFrom; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            return std::nullopt;
        }
    }
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Only digits are left at this point, so the range is what can still fail: "2147483648" gives
    // nothing here, and ParseParam goes on to read it as a float.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Decimal notation only: [sign] digits [. digits] [e [sign] digits], with
// digits on at least one side of the point. "inf", "nan" and hexadecimal
// stay text, and so does a number beyond the range of a float.
std::optional<float> ParseDecimalFloat(std::string_view text) {
    text = WithoutPlus(text);
    size_t i = !text.empty() && text.front() == '-' ? 1 : 0;
    // Moves `i` over a run of digits and returns the length of the run, which may be 0.
    auto digits = [&] {
        const size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        return i - from;
    };
    // The digits on both sides of the point are counted together: "5." and ".5" each have one and
    // pass, "." has none and is refused.
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        // An exponent mark needs digits after it, so "1e" and "1e+" stay text.
        if (digits() == 0) {
            return std::nullopt;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The notation is already checked, so a failure here means that a float cannot hold the value,
    // as with "1e99".
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The shortest text that reads back as the same float, and as a float: a
// whole number keeps a ".0" so that it does not come back as an integer.
std::optional<std::string> FloatText(double value) {
    const auto f = static_cast<float>(value);
    if (!std::isfinite(f)) {
        return std::nullopt;
    }
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
    if (ec != std::errc{}) {
        return std::nullopt;
    }
    std::string text(buffer, end);
    // std::to_chars writes 3.0f as "3", which ParseInt32 would accept, so it becomes "3.0". A form
    // such as "1e+20" needs no addition, because ParseInt32 refuses the "e".
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Null becomes an empty text, which ParseParam turns back into null. Texts are written without
// quotes, so the text "12" is read back as an integer. Arrays and objects have no written form and
// give nothing.
std::optional<std::string> ValueText(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return std::string();
        case nlohmann::json::value_t::boolean:
            return std::string(value.get<bool>() ? "true" : "false");
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return value.dump();
        case nlohmann::json::value_t::number_float:
            return FloatText(value.get<double>());
        case nlohmann::json::value_t::string:
            return value.get<std::string>();
        default:
            return std::nullopt;
    }
}

// Values are not percent-encoded, so these characters would cut the pair.
bool FitsInAddress(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '&' || c == '=' || c == '#') {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- MSceneManager: pending parameters ----

std::recursive_mutex& MSceneManager::Lock() {
    // The load methods hold this lock while they call into the scene manager. Because it is
    // recursive, code that runs inside that call on the same thread can still use GetParams.
    static std::recursive_mutex lock;
    return lock;
}

std::optional<SceneParams>& MSceneManager::Params() {
    static std::optional<SceneParams> params;
    return params;
}

void MSceneManager::ReportWrongType(const std::string& key, const nlohmann::json& value) {
    KLog::Error(kTag, "--- parameter {0} is a {1}, not the type asked for", key, value.type_name());
}

// Replaces whatever is pending, even with nothing, so parameters that were not taken before the
// next load are lost. With a transition a map is made if the caller gave none, because the
// target's name and the async flag travel in it; they overwrite the caller's entries under the
// same two keys. The caller must hold Lock().
void MSceneManager::PrepareParams(const std::string& sceneName, std::optional<SceneParams> ps,
                                  bool isNeedTransition, bool async) {
    auto& params = Params();
    params = std::move(ps);
    if (isNeedTransition) {
        if (!params) {
            params.emplace();
        }
        (*params)[ExtraSceneName] = sceneName;
        (*params)[ExtraLoadAsync] = async;
    }
}

bool MSceneManager::LoadScene(const std::string& sceneName, std::optional<SceneParams> ps,
                              bool isNeedTransition, const std::string& transitionSceneName,
                              bool isAdd) {
    std::lock_guard lock(Lock());
    // Tested before PrepareParams, so a refused call leaves the pending parameters as they were.
    // Without a transition the name goes straight to the scene manager.
    if (isNeedTransition && !Scenes().IsRegistered(sceneName)) {
        // The transition scene would wait for it for ever.
        KLog::Error(kTag, "--- no scene {0} to go to", sceneName);
        return false;
    }
    // Stored before the load starts, so the parameters are there as soon as code of the new scene
    // asks for them.
    PrepareParams(sceneName, std::move(ps), isNeedTransition, false);
    return Scenes().LoadScene(isNeedTransition ? transitionSceneName : sceneName, ModeOf(isAdd));
}

std::shared_ptr<engine::AsyncOperation> MSceneManager::LoadSceneAsync(
    const std::string& sceneName, std::optional<SceneParams> ps, bool isNeedTransition,
    const std::string& transitionSceneName, bool isAdd) {
    std::lock_guard lock(Lock());
    if (isNeedTransition && !Scenes().IsRegistered(sceneName)) {
        KLog::Error(kTag, "--- no scene {0} to go to", sceneName);
        return nullptr;
    }
    PrepareParams(sceneName, std::move(ps), isNeedTransition, true);
    if (isNeedTransition) {
        Scenes().LoadScene(transitionSceneName, ModeOf(isAdd));
        // The transition scene is loaded by a plain call, and loading the target is left to it, so
        // there is no operation to return. Null therefore means either a refused name or a load
        // handed to the transition scene.
        return nullptr;
    }
    return Scenes().LoadSceneAsync(sceneName, ModeOf(isAdd));
}

std::optional<SceneParams> MSceneManager::GetParams() {
    std::lock_guard lock(Lock());
    auto& params = Params();
    std::optional<SceneParams> taken = std::move(params);
    // A moved-from optional still holds a value, so without the reset the next call would return a
    // map instead of nothing.
    params.reset();
    return taken;
}

std::string MSceneManager::GetParamSceneName() {
    return GetParam<std::string>(ExtraSceneName, "", true);
}

bool MSceneManager::GetParamNeedAsyncLoad() {
    return GetParam<bool>(ExtraLoadAsync, false, true);
}

// ---- MSceneManager: addresses ----

std::shared_ptr<engine::AsyncOperation> MSceneManager::LoadSceneByUrlAsync(
    const std::string& url, const SceneParams& extra, bool isNeedTransition,
    const std::string& transitionSceneName, bool isAdd) {
    if (!VerifyUrl(url)) {
        return nullptr;
    }
    std::optional<SceneParams> parameters = GetParamsFromUrl(url);
    if (!parameters) {
        return nullptr;
    }
    // Entries in `extra` win over those of the address: with "?a=1" and an extra a = 2 the scene
    // gets 2.
    for (const auto& [key, value] : extra) {
        (*parameters)[key] = value;
    }
    const std::optional<std::string> sceneName = GetSceneNameFromUrl(url);
    // An address that ends after the host, or with "/", is well formed but names no scene. Like
    // the failures above, it returns before the pending parameters are touched.
    if (!sceneName || sceneName->empty()) {
        return nullptr;
    }
    KLog::Info(kTag, "--- sceneName = {0}", *sceneName);
    return LoadSceneAsync(*sceneName, std::move(parameters), isNeedTransition, transitionSceneName,
                          isAdd);
}

std::optional<std::string> MSceneManager::GetSceneUrl(const std::string& sceneName,
                                                      const SceneParams& param) {
    if (sceneName.empty()) {
        return std::nullopt;
    }
    std::string url = std::string(SceneScheme) + "://" + Host + "/" + sceneName;
    if (param.empty()) {
        return url;
    }
    url += "?";
    // Each pair is followed by "&", the last one too: a = 1 alone gives "?a=1&". GetParamsFromUrl
    // stops at the empty piece after it. A pair that cannot be written is left out with a warning,
    // and the others still go in.
    for (const auto& [key, value] : param) {
        const std::optional<std::string> text = ValueText(value);
        if (key.empty() || !FitsInAddress(key) || !text || !FitsInAddress(*text)) {
            KLog::Warning(kTag, "--- parameter {0} cannot be written into a scene address", key);
            continue;
        }
        url += key + "=" + *text + "&";
    }
    return url;
}

bool MSceneManager::VerifyUrl(const std::string& url) {
    const std::optional<UrlParts> parts = ParseUrl(url);
    // Scheme and host must match exactly, including case. ParseUrl has already dropped user info
    // and port, so they play no part.
    return parts && parts->scheme == SceneScheme && parts->host == Host;
}

std::optional<SceneParams> MSceneManager::GetParamsFromUrl(const std::string& url) {
    const std::optional<UrlParts> parts = ParseUrl(url);
    if (!parts) {
        return std::nullopt;
    }
    SceneParams params;
    for (std::string_view piece : Split(parts->query, '&')) {
        const std::vector<std::string_view> pair = Split(piece, '=');
        // The first piece that is not one key and one value ends the reading: "a=1&b&c=3" gives
        // only a. An empty query is one empty piece, so the result is an empty map, while nothing
        // at all is returned for an unreadable address. Of a repeated key the last value stays.
        if (pair.size() != 2) {
            break;
        }
        params[std::string(pair[0])] = ParseParam(std::string(pair[1]));
    }
    return params;
}

std::optional<std::string> MSceneManager::GetSceneNameFromUrl(const std::string& url) {
    const std::optional<UrlParts> parts = ParseUrl(url);
    if (!parts) {
        return std::nullopt;
    }
    // ParseUrl's path starts with "/", so there is a character to drop: "/Home" gives "Home" and
    // "/" gives an empty name.
    return parts->path.substr(1);
}

nlohmann::json MSceneManager::ParseParam(const std::string& param) {
    if (param.empty()) {
        return nullptr;
    }
    // Integers are tried before floats because "5" would pass as both: "5" becomes an integer,
    // "5.0" a float, "TRUE" a flag, and "5x" stays text.
    if (const auto integer = ParseInt32(param)) {
        return *integer;
    }
    if (const auto real = ParseDecimalFloat(param)) {
        // The float is widened without loss, so "0.1" is stored as the double nearest to nothing
        // shorter than that float's own value; FloatText narrows it again and writes "0.1".
        return static_cast<double>(*real);
    }
    if (EqualsIgnoreCase(param, "true")) {
        return true;
    }
    if (EqualsIgnoreCase(param, "false")) {
        return false;
    }
    return param;
}

// ---- MSceneManager: the picture and plain loads ----

namespace {
std::optional<engine::Picture>& LastSceneScreenShot() {
    static std::optional<engine::Picture> picture;
    return picture;
}
}  // namespace

void MSceneManager::SetLastSceneScreenShot(std::optional<engine::Picture> picture) {
    LastSceneScreenShot() = std::move(picture);
}

std::optional<engine::Picture> MSceneManager::TakeLastSceneScreenShot() {
    std::optional<engine::Picture> taken = std::move(LastSceneScreenShot());
    // As in GetParams, the move alone would leave the slot holding a picture, and
    // HasLastSceneScreenShot would still answer true.
    LastSceneScreenShot().reset();
    return taken;
}

bool MSceneManager::HasLastSceneScreenShot() {
    return LastSceneScreenShot().has_value();
}

bool MSceneManager::IsCurrentActiveScene(const std::string& sceneName) {
    // An empty name gives false whatever the active scene is called.
    if (sceneName.empty()) {
        return false;
    }
    return Scenes().ActiveSceneName() == sceneName;
}

std::shared_ptr<engine::AsyncOperation> MSceneManager::UnloadScene(const std::string& name) {
    return Scenes().UnloadSceneAsync(name);
}

bool MSceneManager::SysLoadScene(const std::string& sceneName, engine::LoadSceneMode mode) {
    // This load goes around PrepareParams, so parameters still pending from an earlier load stay
    // there for the next GetParams.
    return Scenes().LoadScene(sceneName, mode);
}

std::shared_ptr<engine::AsyncOperation> MSceneManager::SysLoadSceneAsync(
    const std::string& sceneName, engine::LoadSceneMode mode) {
    return Scenes().LoadSceneAsync(sceneName, mode);
}

void MSceneManager::ResetForTests() {
    {
        // The lock covers the parameters only; the functions for the picture do not take it.
        std::lock_guard lock(Lock());
        Params().reset();
    }
    LastSceneScreenShot().reset();
}

}  // namespace oru
