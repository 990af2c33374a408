#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace oru {

// A request's parameters: names to texts, numbers or lists, in the order
// they were added; always a JSON object.
using Params = nlohmann::ordered_json;

// The request transformations of the maker's services and the values their
// headers carry. Keys come from the deployment settings. Failures give the
// empty text and are logged without the keys or the clear text.
class HttpUtils {
  public:
    // The parameters as compact JSON text, UTF-8, in insertion order.
    static std::string ParamsToJson(const Params& params);

    // Mall: AES-ECB with the app secret, standard Base64.
    static std::string ShopApiRequestEncrypt(const Params& params);
    // Wallet: AES-CBC with the wallet secret, lower-case hexadecimal.
    static std::string WalletApiRequestEncrypt(const Params& params);
    // App server: AES-CBC with the business secret, lower-case hexadecimal.
    static std::string BusinessApiRequestEncrypt(const Params& params);
    // The clear text of an answer's "data"; empty when it does not decode
    // or decrypt.
    static std::string ShopApiResponseDecrypt(const std::string& data);
    static std::string WalletApiResponseDecrypt(const std::string& data);
    static std::string BusinessApiResponseDecrypt(const std::string& data);

    // MD5 of the Android id; empty while no id is known.
    static std::string GetLoginDid();
    // The device digest followed by the login key suffix.
    static std::string GetLoginKey();
    // MD5 of the hexadecimal HMAC-SHA256 of the digest keyed with the login key.
    static std::string GetLoginSign();

    // The stored "sid", else "479377".
    static std::string getHeaderSid();
    // URL-safe, unpadded Base64 of HMAC-SHA1(sid, app salt); empty on failure.
    static std::string getHeaderSig();
    // The version name and the channel id the shell reports.
    static std::string GetAppVesionCode();
    static std::string GetAppChannel();

    // Where the device values come from. By default the preferences
    // "android_id", "android_version" and "android_channel_id"; the login
    // code installs its own readers. An empty function restores the default.
    static void SetAndroidIdSource(std::function<std::string()> source);
    static void SetVersionNameSource(std::function<std::string()> source);
    static void SetChannelIdSource(std::function<std::string()> source);
    static std::string AndroidId();
};

}  // namespace oru
