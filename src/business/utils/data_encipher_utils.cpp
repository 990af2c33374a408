#include "business/utils/data_encipher_utils.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace oru {
namespace {

constexpr size_t kAesKeySize = 16;
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

const EVP_CIPHER* CipherFor(std::string_view type) {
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
    return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outLength));
}

// Each UTF-8 sequence outside ASCII becomes one "?", as an ASCII encoder
// replaces a character it cannot encode.
std::string ToAscii(std::string_view text) {
    std::string out;
    out.reserve(text.size());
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
    Bytes out(input.size() + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1) {
        return std::nullopt;
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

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

int Base64Value(char c) {
    const char* found = std::char_traits<char>::find(kBase64Alphabet, 64, c);
    return found ? static_cast<int>(found - kBase64Alphabet) : -1;
}

}  // namespace

std::string DataEncipherUtils::Md5(std::string_view value) {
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
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        hex.push_back(kHexDigits[byte >> 4]);
        hex.push_back(kHexDigits[byte & 0x0F]);
    }
    return hex;
}

std::optional<Bytes> DataEncipherUtils::stringToHexByte(std::string_view hexString) {
    std::string digits;
    digits.reserve(hexString.size());
    for (char c : hexString) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    if (digits.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes bytes;
    bytes.reserve(digits.size() / 2);
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexValue(digits[i]);
        const int low = HexValue(digits[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string DataEncipherUtils::EncodeBase64(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out.push_back(kBase64Alphabet[n >> 18 & 63]);
        out.push_back(kBase64Alphabet[n >> 12 & 63]);
        out.push_back(kBase64Alphabet[n >> 6 & 63]);
        out.push_back(kBase64Alphabet[n & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t n = uint32_t{bytes[i]} << 16;
        if (rest == 2) {
            n |= uint32_t{bytes[i + 1]} << 8;
        }
        out.push_back(kBase64Alphabet[n >> 18 & 63]);
        out.push_back(kBase64Alphabet[n >> 12 & 63]);
        out.push_back(rest == 2 ? kBase64Alphabet[n >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<Bytes> DataEncipherUtils::DecodeBase64Bytes(std::string_view code) {
    std::string symbols;
    symbols.reserve(code.size());
    for (char c : code) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            symbols.push_back(c);
        }
    }
    if (symbols.size() % 4 != 0) {
        return std::nullopt;
    }
    size_t padding = 0;
    while (padding < 2 && padding < symbols.size() &&
           symbols[symbols.size() - 1 - padding] == '=') {
        ++padding;
    }
    Bytes out;
    out.reserve(symbols.size() / 4 * 3);
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i < symbols.size() - padding; ++i) {
        const int value = Base64Value(symbols[i]);
        if (value < 0) {
            return std::nullopt;  // also a "=" before the end
        }
        buffer = buffer << 6 | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(buffer >> bits & 0xFF));
        }
    }
    return out;
}

std::string DataEncipherUtils::DecodeBase64(std::string_view code_type, std::string_view code) {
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
