/*
 * Checks the app server's body decryption and form parsing by round trips: what a reader accepts
 * is written out again and must read back equal. Both targets take raw input bytes and report
 * through Violation(), and the envelope checks share one fixed context, so sealing and opening use
 * the same secret.
 */
#include <cctype>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "context.h"
#include "crypto.h"
#include "fuzz_targets.h"

namespace oru::fuzz {

namespace {

const services::ServiceContext& Context() {
    static const services::ServiceContext context = [] {
        services::ServiceContext c;
        c.settings.business_secret = "0123456789abcdef";
        return c;
    }();
    return context;
}

std::string FormEncode(const std::string& text) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // std::isalnum is undefined for negative values, which a plain char can hold for bytes
        // from 0x80 up. The unsigned value also keeps both digit indexes below in 0 to 15: '&' is
        // 0x26 and becomes %26.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(c);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kDigits[u >> 4]);
            out.push_back(kDigits[u & 15]);
        }
    }
    return out;
}

}  // namespace

void ServicesEnvelope(std::string_view input) {
    if (input.empty()) {
        return;
    }
    const std::string& secret = Context().settings.business_secret;
    const std::string rest(input.substr(1));
    // The character '0' (48) is even and picks the hex envelope, '1' (49) picks clear text.
    if (input.front() % 2 == 0) {
        const std::optional<nlohmann::json> params = services::DecryptBody(Context(), rest);
        if (!params) {
            return;
        }
        if (!params->is_object()) {
            Violation("a body decrypted to JSON that is not an object");
        }
        // What was accepted must survive the server's own sealing.
        const auto cipher =
            services::crypto::AesEncrypt(params->dump(), secret, services::crypto::AesMode::kCbc);
        // Compared as JSON values, not as text, since dump() need not give back the spacing of the
        // original body.
        if (!cipher ||
            services::DecryptBody(Context(), services::crypto::HexEncode(*cipher)) != params) {
            Violation("a decrypted body does not survive sealing again");
        }
        return;
    }
    // Clear text sealed the way clients do: the body must decrypt to exactly
    // the JSON object the text is, and to nothing when it is none.
    const auto cipher = services::crypto::AesEncrypt(rest, secret, services::crypto::AesMode::kCbc);
    if (!cipher) {
        Violation("AES refused clear text");
        return;
    }
    const std::optional<nlohmann::json> params =
        services::DecryptBody(Context(), services::crypto::HexEncode(*cipher));
    // With exceptions off, text that is not JSON gives a discarded value instead of a throw.
    const nlohmann::json expected = nlohmann::json::parse(rest, nullptr, false);
    const bool isObject = !expected.is_discarded() && expected.is_object();
    if (params.has_value() != isObject || (params && *params != expected)) {
        Violation("a sealed body decrypted to something else than its text");
    }
}

void ServicesForm(std::string_view input) {
    const auto fields = services::ParseForm(input);
    if (!fields) {
        return;
    }
    // Written back with every byte escaped as a browser would, the form
    // reads as the same fields.
    std::string body;
    // The last pair ends in '&' too, so ParseForm must make no field of the empty piece after it.
    for (const auto& [name, value] : *fields) {
        body += FormEncode(name) + "=" + FormEncode(value) + "&";
    }
    if (services::ParseForm(body) != fields) {
        Violation("the form " + body + " reads as other fields");
    }
}

}  // namespace oru::fuzz
