/*
 * Wraps OpenSSL digests, HMACs and AES-128 in functions that take and return bytes in std::string,
 * with hex and Base64 codecs beside them. Digest, Hmac and Aes in the unnamed namespace make the
 * OpenSSL calls and yield raw bytes; the public functions choose the algorithm and encode the
 * result as text. Failure takes two forms: digests, encoders and RandomHex return an empty string,
 * while the decoders and ciphers return nullopt. Nothing is kept between calls, so they can come
 * in any order.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <memory>
#include <vector>

namespace services::crypto {

namespace {

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Returns raw bytes, 16 for MD5 and 32 for SHA-256. A failure gives an empty string, which
// HexEncode passes on as empty text.
std::string Digest(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) {
        return {};
    }
    return std::string(reinterpret_cast<char*>(out), length);
}

std::string Hmac(const EVP_MD* md, std::string_view text, std::string_view key) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty key still has to point somewhere for OpenSSL.
    static const unsigned char kNoKey = 0;
    const unsigned char* keyBytes = key.empty() ? &kNoKey : Bytes(key);
    if (HMAC(md, keyBytes, static_cast<int>(key.size()), Bytes(text), text.size(), out, &length) ==
        nullptr) {
        return {};
    }
    return std::string(reinterpret_cast<char*>(out), length);
}

// Lets the unique_ptr in Aes release the context on every early return.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

std::optional<std::string> Aes(std::string_view input, std::string_view key, AesMode mode,
                               bool encrypt) {
    // OpenSSL gets the key as a bare pointer and reads 16 bytes from it, so the length has to be
    // checked here.
    if (key.size() != 16) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return std::nullopt;
    }
    const EVP_CIPHER* cipher = mode == AesMode::kCbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    const unsigned char* iv = mode == AesMode::kCbc ? Bytes(key) : nullptr;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, Bytes(key), iv, encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // Padding adds 1 to 16 bytes: 5 bytes become 16, and 16 become 32. One spare block is
    // therefore enough in both directions.
    std::vector<unsigned char> out(input.size() + 16);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, Bytes(input),
                         static_cast<int>(input.size())) != 1) {
        return std::nullopt;
    }
    int last = 0;
    // The final call writes the padded last block when encrypting. When decrypting it checks and
    // strips the padding, so wrong padding shows up here and not in the update. Its output goes
    // right after the bytes already written.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &last) != 1) {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(written + last));
}

}  // namespace

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string HexEncode(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::optional<std::string> HexDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 2);
    // The first digit of a pair while it waits for the second, or -1 between pairs. White space
    // leaves it alone, so "4 1" still decodes to the one byte 0x41.
    int high = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            continue;
        }
        const int value = HexValue(c);
        if (value < 0) {
            return std::nullopt;
        }
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<char>(high << 4 | value));
            high = -1;
        }
    }
    // A digit still waiting means the count of digits was odd.
    if (high >= 0) {
        return std::nullopt;
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 = 2 groups,
    // so 8 characters. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own
    // terminator.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(bytes),
                                       static_cast<int>(bytes.size()));
    out.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // Only the last one or two characters may pad.
            if (i + 2 < text.size()) {
                return std::nullopt;
            }
            ++padding;
            continue;
        }
        // Once a "=" was seen, no other character may follow, so "QQ=A" is refused.
        if (padding > 0 || !(std::isalnum(c) || c == '+' || c == '/')) {
            return std::nullopt;
        }
    }
    if (text.empty()) {
        return std::string();
    }
    std::string out(3 * (text.size() / 4), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(text),
                                       static_cast<int>(text.size()));
    // The decoded length is three bytes for every four characters, padding included. "QQ==" gives
    // 3, less 2 for the padding, which leaves the single byte "A".
    if (length < 0 || static_cast<size_t>(length) < padding) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

std::string Md5Hex(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    return HexEncode(Digest(EVP_md5(), text));
}

std::string HmacSha1Base64(std::string_view text, std::string_view key) {
    return Base64Encode(Hmac(EVP_sha1(), text, key));
}

std::string HmacSha256Hex(std::string_view message, std::string_view key) {
    return HexEncode(Hmac(EVP_sha256(), message, key));
}

std::string Sha256Hex(std::string_view bytes) {
    return HexEncode(Digest(EVP_sha256(), bytes));
}

std::optional<std::string> AesEncrypt(std::string_view clear, std::string_view key, AesMode mode) {
    return Aes(clear, key, mode, true);
}

std::optional<std::string> AesDecrypt(std::string_view cipher, std::string_view key, AesMode mode) {
    // Padding makes even an empty clear text one whole block, so an empty cipher text cannot be
    // valid.
    if (cipher.empty() || cipher.size() % 16 != 0) {
        return std::nullopt;
    }
    return Aes(cipher, key, mode, false);
}

// The 20 bytes of HMAC-SHA1 make 28 Base64 characters with one "=", so the result has 27.
std::string HeaderSig(std::string_view sid, std::string_view appSalt) {
    std::string sig = HmacSha1Base64(sid, appSalt);
    std::string out;
    out.reserve(sig.size());
    for (char c : sig) {
        if (c == '+') {
            out.push_back('-');
        } else if (c == '/') {
            out.push_back('_');
        } else if (c != '=') {
            out.push_back(c);
        }
    }
    return out;
}

// 16 bytes give 32 digits. The login routes test for the empty result and answer a service error
// instead of storing an empty token.
std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
        return {};
    }
    return HexEncode(raw);
}

// CRYPTO_memcmp takes one length for both sides, so sizes are compared first and a difference in
// length returns early. A caller that wants to hide the length compares digests, as
// DashboardAccessFor does.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace services::crypto
