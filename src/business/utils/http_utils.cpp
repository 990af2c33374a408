/*
 * Builds the encrypted request bodies, decrypts the answers and derives the login and header
 * values. A request goes from parameters to JSON, through AES and into Base64 or hexadecimal; an
 * answer takes the same path backwards. The device values come through Read, which uses the reader
 * held in the shared Sources, or the preferences when there is none. Install may replace a reader
 * at any time, and the login values follow it because they are worked out anew on each call.
 */
#include "business/utils/http_utils.h"

#include <mutex>

#include "business/utils/data_encipher_utils.h"
#include "platform/deployment.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru {
namespace {

constexpr KLog::Tag kTag{"HttpUtils"};
constexpr const char* kDefaultSid = "479377";

// The installed readers, where an empty function means "use the preferences". `lock` guards the
// three functions themselves, not the calls made through them.
struct Sources {
    std::mutex lock;
    std::function<std::string()> androidId;
    std::function<std::string()> versionName;
    std::function<std::string()> channelId;
};

Sources& Held() {
    // A function-local static is built on first use, so a reader can be installed even while other
    // static objects are still being set up.
    static Sources sources;
    return sources;
}

// `source` is a pointer to member that picks which of the readers to use, so one locked path
// serves them all. The reader is copied under the lock, which lets Install replace it while the
// copy is still running.
std::string Read(std::function<std::string()> Sources::*source, const char* key) {
    std::function<std::string()> reader;
    {
        std::lock_guard lock(Held().lock);
        reader = Held().*source;
    }
    // Called outside the lock: a reader may well take locks of its own.
    return reader ? reader() : Prefs::GetString(key, "");
}

void Install(std::function<std::string()> Sources::*source, std::function<std::string()> reader) {
    std::lock_guard lock(Held().lock);
    Held().*source = std::move(reader);
}

std::string EncryptToHex(const Params& params, const std::string& secret, const char* service) {
    // The parameters {"a":1} make 7 bytes of JSON, which pad to one 16-byte block and leave as 32
    // hexadecimal digits.
    auto cipher = DataEncipherUtils::AesEncrypt(HttpUtils::ParamsToJson(params), "cbc", secret);
    if (!cipher) {
        KLog::Error(kTag, "{0} request could not be encrypted (key of the wrong length?)", service);
        return {};
    }
    return DataEncipherUtils::ByteToHexString(*cipher);
}

std::string DecryptHex(const std::string& data, const std::string& secret, const char* service) {
    auto cipher = DataEncipherUtils::stringToHexByte(data);
    if (!cipher) {
        KLog::Warning(kTag, "{0} answer data is not hexadecimal", service);
        return {};
    }
    auto clear = DataEncipherUtils::AesDecypt(*cipher, "cbc", secret);
    if (!clear) {
        KLog::Warning(kTag, "{0} answer data does not decrypt", service);
        return {};
    }
    return *clear;
}

}  // namespace

std::string HttpUtils::ParamsToJson(const Params& params) {
    // Replacing bad UTF-8 keeps a stray byte in a value from throwing here.
    return params.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string HttpUtils::ShopApiRequestEncrypt(const Params& params) {
    // Unlike the wallet and the app server, the mall takes ECB and Base64, so this does not go
    // through EncryptToHex. One 16-byte block becomes 24 characters.
    auto cipher =
        DataEncipherUtils::AesEncrypt(ParamsToJson(params), "ecb", Deployment::Get().app_secret);
    if (!cipher) {
        KLog::Error(kTag, "mall request could not be encrypted (key of the wrong length?)");
        return {};
    }
    return DataEncipherUtils::EncodeBase64(*cipher);
}

std::string HttpUtils::WalletApiRequestEncrypt(const Params& params) {
    return EncryptToHex(params, Deployment::Get().wallet_secret, "wallet");
}

std::string HttpUtils::BusinessApiRequestEncrypt(const Params& params) {
    return EncryptToHex(params, Deployment::Get().business_secret, "app server");
}

std::string HttpUtils::ShopApiResponseDecrypt(const std::string& data) {
    // Decoding and decrypting fail separately so that the log tells a malformed answer from one
    // made with another key. The caller sees an empty text in both cases.
    auto cipher = DataEncipherUtils::DecodeBase64Bytes(data);
    if (!cipher) {
        KLog::Warning(kTag, "mall answer data is not Base64");
        return {};
    }
    auto clear = DataEncipherUtils::AesDecypt(*cipher, "ecb", Deployment::Get().app_secret);
    if (!clear) {
        KLog::Warning(kTag, "mall answer data does not decrypt");
        return {};
    }
    return *clear;
}

std::string HttpUtils::WalletApiResponseDecrypt(const std::string& data) {
    return DecryptHex(data, Deployment::Get().wallet_secret, "wallet");
}

std::string HttpUtils::BusinessApiResponseDecrypt(const std::string& data) {
    return DecryptHex(data, Deployment::Get().business_secret, "app server");
}

std::string HttpUtils::GetLoginDid() {
    return DataEncipherUtils::Md5(AndroidId());
}

std::string HttpUtils::GetLoginKey() {
    // While no device id is known the digest is empty, and the key is then the suffix alone.
    return GetLoginDid() + Deployment::Get().login_key_suffix;
}

std::string HttpUtils::GetLoginSign() {
    const std::string digest = GetLoginDid();
    // The digest serves twice, as the message and as the front part of the key, so the server can
    // recompute the sign from the digest and the suffix. A failed HMAC gives an empty text, which
    // Md5 passes on as empty.
    return DataEncipherUtils::Md5(DataEncipherUtils::SHA256_HMAC(digest, GetLoginKey()));
}

std::string HttpUtils::getHeaderSid() {
    std::string sid = Prefs::GetString(PrefsKeys::SID, "");
    return sid.empty() ? kDefaultSid : sid;
}

std::string HttpUtils::getHeaderSig() {
    // Signs the same sid that getHeaderSid returns, default included, so both headers must be
    // taken while the stored sid is unchanged or they will not match.
    std::string sig = DataEncipherUtils::SHA1_HMAC(getHeaderSid(), Deployment::Get().app_salt);
    if (sig.empty()) {
        KLog::Error(kTag, "the sig header could not be made");
        return {};
    }
    std::string urlSafe;
    urlSafe.reserve(sig.size());
    // HMAC-SHA1 gives 20 bytes, which is 28 Base64 characters ending in one "="; without it the
    // header has 27.
    for (char c : sig) {
        if (c == '+') {
            urlSafe.push_back('-');
        } else if (c == '/') {
            urlSafe.push_back('_');
        } else if (c != '=') {
            urlSafe.push_back(c);
        }
    }
    return urlSafe;
}

std::string HttpUtils::GetAppVesionCode() {
    return Read(&Sources::versionName, PrefsKeys::ANDROID_VERSION);
}

std::string HttpUtils::GetAppChannel() {
    return Read(&Sources::channelId, PrefsKeys::ANDROID_CHANNEL_ID);
}

std::string HttpUtils::AndroidId() {
    return Read(&Sources::androidId, PrefsKeys::ANDROID_ID);
}

void HttpUtils::SetAndroidIdSource(std::function<std::string()> source) {
    Install(&Sources::androidId, std::move(source));
}

void HttpUtils::SetVersionNameSource(std::function<std::string()> source) {
    Install(&Sources::versionName, std::move(source));
}

void HttpUtils::SetChannelIdSource(std::function<std::string()> source) {
    Install(&Sources::channelId, std::move(source));
}

}  // namespace oru
