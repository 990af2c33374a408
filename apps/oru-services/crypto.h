#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The transformations the maker's services agree on with their clients: AES
// with the key doubling as IV, hexadecimal and Base64 texts, and the digests
// of the device login. Every function works on bytes held in std::string.
namespace services::crypto {

// The value of one hexadecimal digit of either case; -1 for any other
// character.
int HexValue(char c);
std::string HexEncode(std::string_view bytes);
// Lower- or upper-case digits; ASCII white space is ignored. None for an
// odd count of digits or any other character.
std::optional<std::string> HexDecode(std::string_view text);

std::string Base64Encode(std::string_view bytes);
// Standard Base64 with its "=" padding. None for a length that is not a
// multiple of 4, any character outside the alphabet, or padding not at the end.
std::optional<std::string> Base64Decode(std::string_view text);

// Lower-case hexadecimal MD5 (32 digits); the empty text for empty input.
std::string Md5Hex(std::string_view text);
std::string HmacSha1Base64(std::string_view text, std::string_view key);
std::string HmacSha256Hex(std::string_view message, std::string_view key);
std::string Sha256Hex(std::string_view bytes);

enum class AesMode { kCbc, kEcb };
// AES-128 with PKCS#7 padding; the 16 key bytes are also the IV in CBC mode.
// None for a key of another length or, when decrypting, for a cipher text
// that is not whole blocks or whose padding is wrong.
std::optional<std::string> AesEncrypt(std::string_view clear, std::string_view key, AesMode mode);
std::optional<std::string> AesDecrypt(std::string_view cipher, std::string_view key, AesMode mode);

// The "sig" header for `sid`: HMAC-SHA1 keyed with the app salt, Base64 made
// URL-safe ("+" to "-", "/" to "_") without "=" padding.
std::string HeaderSig(std::string_view sid, std::string_view appSalt);

// `bytes` random bytes from the system's generator as lower-case hex.
std::string RandomHex(size_t bytes);

// Compares without leaking where the first difference lies.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace services::crypto
