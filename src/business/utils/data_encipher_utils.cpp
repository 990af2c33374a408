/*
 * Wraps OpenSSL's digest, MAC and cipher calls and the engine's hexadecimal and Base64 codecs.
 * Encryption and decryption both run through RunCipher, which sets up a fresh context per call,
 * and both MACs run through Hmac; the public methods then choose the text form of the result. No
 * state is kept between calls, so they need no set order. A failed OpenSSL call or decode comes
 * back as an empty text or nullopt, except in DecodeBase64, which hands back its input.
 */
#include "business/utils/data_encipher_utils.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include "engine/encoding.h"

namespace oru {
namespace {

// AES-128 takes a 16-byte key, and its CBC IV is 16 bytes too, which lets one password fill both
// roles.
constexpr size_t kAesKeySize = 16;

// Lets CipherCtx free the OpenSSL context on each return path of RunCipher, the failing ones
// included.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    // Comparing the sizes first keeps std::equal from reading past the end of `b`. The casts
    // matter because std::tolower is undefined for negative values other than EOF, which a byte
    // above 0x7F can be as a plain char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const EVP_CIPHER* CipherFor(std::string_view type) {
    // Only "ecb" is compared; "cbc", an empty type and unknown ones all take the CBC branch.
    return EqualsIgnoreCase(type, "ecb") ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
}

const unsigned char* Data(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// One HMAC over `message`; empty on failure. EVP_Q_mac wants a non-null key
// pointer even for an empty key.
std::optional<Bytes> Hmac(const char* digest, std::string_view message, std::string_view key) {
    static const unsigned char kNoKey = 0;
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    size_t outLength = 0;
    const unsigned char* keyData = key.empty() ? &kNoKey : Data(key);
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, keyData, key.size(), Data(message),
                  message.size(), out.data(), out.size(), &outLength) == nullptr) {
        return std::nullopt;
    }
    // The buffer fits the largest digest, so only the reported length is kept: 20 bytes for SHA1,
    // 32 for SHA256.
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLength));
}

// Each UTF-8 sequence outside ASCII becomes one "?", as an ASCII encoder
// replaces a character it cannot encode.
std::string ToAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // For the bytes 61 C3 A9, 61 is copied, the lead byte C3 gives "?" and A9, whose top bits are
    // 10, gives nothing, so the result is "a?".
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte));
        } else if ((byte & 0xC0) != 0x80) {
            out.push_back('?');  // a lead byte; its continuation bytes are dropped
        }
    }
    return out;
}

std::optional<Bytes> RunCipher(bool encrypt, std::span<const uint8_t> input, std::string_view type,
                               std::string_view password) {
    // EVP_CipherInit_ex2 gets bare pointers without lengths and reads 16 bytes from the password
    // for the key, and again for the CBC IV, so a shorter password must be turned away before that
    // call.
    if (password.size() != kAesKeySize) {
        return std::nullopt;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return std::nullopt;
    }
    const EVP_CIPHER* cipher = CipherFor(type);
    // ECB ignores the IV; handing it over anyway keeps one code path.
    if (EVP_CipherInit_ex2(ctx.get(), cipher, Data(password), Data(password), encrypt ? 1 : 0,
                           nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1) {
        return std::nullopt;
    }
    // Padding can make the output up to one block longer than the input: 20 clear bytes become 32,
    // and 16 also become 32, because a whole block of padding is added to input that already fills
    // its blocks.
    Bytes out(input.size() + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1) {
        return std::nullopt;
    }
    int tail = 0;
    // Writes the last block behind what the update produced. When decrypting, this is the step
    // that checks the padding, so a wrong key or damaged data usually shows up here and not
    // earlier.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

}  // namespace

std::string DataEncipherUtils::Md5(std::string_view value) {
    // HttpUtils::GetLoginDid relies on this: an unknown device id stays an empty text and does not
    // turn into the digest of nothing.
    if (value.empty()) {
        return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(value.data(), value.size(), digest.data(), &length, EVP_md5(), nullptr) != 1) {
        return {};
    }
    return ByteToHexString(std::span<const uint8_t>(digest.data(), length));
}

std::string DataEncipherUtils::SHA1_HMAC(std::string_view encryptText,
                                         std::string_view encryptKey) {
    auto mac = Hmac("SHA1", encryptText, encryptKey);
    return mac ? EncodeBase64(*mac) : std::string();
}

std::string DataEncipherUtils::SHA256_HMAC(std::string_view message, std::string_view secret) {
    auto mac = Hmac("SHA256", ToAscii(message), ToAscii(secret));
    return mac ? ByteToHexString(*mac) : std::string();
}

std::optional<Bytes> DataEncipherUtils::AesEncrypt(std::string_view clearTxt, std::string_view type,
                                                   std::string_view password) {
    return RunCipher(true, std::span<const uint8_t>(Data(clearTxt), clearTxt.size()), type,
                     password);
}

std::optional<std::string> DataEncipherUtils::AesDecypt(std::span<const uint8_t> lstBytes,
                                                        std::string_view type,
                                                        std::string_view password) {
    auto clear = RunCipher(false, lstBytes, type, password);
    if (!clear) {
        return std::nullopt;
    }
    return std::string(clear->begin(), clear->end());
}

std::string DataEncipherUtils::ByteToHexString(std::span<const uint8_t> bytes) {
    return engine::HexEncode(bytes);
}

std::optional<Bytes> DataEncipherUtils::stringToHexByte(std::string_view hexString) {
    // Only the space character is dropped, so "0A 1B" is decoded as "0A1B" into two bytes, while a
    // tab or line break is passed on to the decoder.
    std::string digits;
    digits.reserve(hexString.size());
    for (char c : hexString) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    auto bytes = engine::HexDecode(digits);
    if (!bytes) {
        return std::nullopt;
    }
    return bytes.release_value();
}

std::string DataEncipherUtils::EncodeBase64(std::span<const uint8_t> bytes) {
    return engine::Base64Encode(bytes);
}

std::optional<Bytes> DataEncipherUtils::DecodeBase64Bytes(std::string_view code) {
    auto bytes = engine::Base64Decode(code, engine::Base64Strictness::Lenient);
    if (!bytes) {
        return std::nullopt;
    }
    return bytes.release_value();
}

std::string DataEncipherUtils::DecodeBase64(std::string_view code_type, std::string_view code) {
    // An unknown encoding name is settled before any decoding, so the caller gets `code` back
    // unchanged, just as it does when the Base64 fails.
    if (!EqualsIgnoreCase(code_type, "utf-8") && !EqualsIgnoreCase(code_type, "utf8")) {
        return std::string(code);
    }
    auto bytes = DecodeBase64Bytes(code);
    if (!bytes) {
        return std::string(code);
    }
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace oru
