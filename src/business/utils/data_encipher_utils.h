#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace oru {

using Bytes = std::vector<uint8_t>;

// The hashes, MACs and AES modes the maker's services agree on. Every
// operation is pure: a failure (bad hexadecimal, bad Base64, wrong padding,
// wrong key length) is an empty text or nullopt, never an exception, and
// nothing here writes keys, clear texts or digests to the log.
class DataEncipherUtils {
  public:
    // Lower-case hexadecimal MD5 of the bytes (32 digits); empty for an empty value.
    static std::string Md5(std::string_view value);
    // HMAC-SHA1 of the text keyed with `encryptKey`, as padded standard Base64.
    static std::string SHA1_HMAC(std::string_view encryptText, std::string_view encryptKey);
    // HMAC-SHA256 of the ASCII form of the message keyed with the ASCII form
    // of the secret, as lower-case hexadecimal. A character outside ASCII
    // counts as "?", as the services read it.
    static std::string SHA256_HMAC(std::string_view message, std::string_view secret);

    // AES-128 with PKCS#7 padding; the key and the IV are both the 16 bytes
    // of `password`. `type` is "cbc" or "ecb" in any case; anything else
    // means CBC. nullopt when the password is not 16 bytes.
    static std::optional<Bytes> AesEncrypt(std::string_view clearTxt, std::string_view type,
                                           std::string_view password);
    // nullopt when the length is not whole blocks, the padding is wrong or
    // the password is not 16 bytes.
    static std::optional<std::string> AesDecypt(std::span<const uint8_t> lstBytes,
                                                std::string_view type, std::string_view password);

    static std::string ByteToHexString(std::span<const uint8_t> bytes);
    // Spaces are dropped first; nullopt for an odd count or a non-hex digit.
    static std::optional<Bytes> stringToHexByte(std::string_view hexString);

    // Standard Base64 with padding.
    static std::string EncodeBase64(std::span<const uint8_t> bytes);
    // Strict standard Base64: whitespace is skipped, padding is required,
    // anything else outside the alphabet fails.
    static std::optional<Bytes> DecodeBase64Bytes(std::string_view code);
    // The decoded bytes as text of `code_type` (only "utf-8"/"utf8" is
    // known); `code` itself when it does not decode or the encoding is unknown.
    static std::string DecodeBase64(std::string_view code_type, std::string_view code);
};

}  // namespace oru
