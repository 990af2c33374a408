/*
 * Turns bytes into hexadecimal or Base64 text and back. The string overloads view their text as
 * bytes and pass it to the span overloads, so each format has a single encoder. The decoders look
 * characters up through helpers that answer -1 outside the alphabet, and they return an Error
 * instead of partial output. Calls share nothing but the constant alphabets.
 */
#include "engine/encoding.h"

#include "engine/text.h"

namespace engine {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The span borrows the text's memory without copying, so it must not outlive the string behind it.
std::span<const uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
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
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

std::string EncodeWith(const char* alphabet, std::span<const uint8_t> bytes) {
    std::string out;
    // Every started group of three bytes gives four characters: 4 bytes reserve (4 + 2) / 3 * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form one 24-bit number, cut into four 6-bit indexes from the top. "Man" is
        // 0x4D616E, which gives 19, 22, 5, 46 and so "TWFu".
        const uint32_t n = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out.push_back(alphabet[n >> 18 & 63]);
        out.push_back(alphabet[n >> 12 & 63]);
        out.push_back(alphabet[n >> 6 & 63]);
        out.push_back(alphabet[n & 63]);
    }
    const size_t rest = bytes.size() - i;
    if (rest == 0) {
        return out;
    }
    // The absent bytes count as zero, which keeps the bits under the padding zero as canonical
    // decoding demands. A lone 0x4D gives indexes 19 and 16, so "TQ==".
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) {
        n |= uint32_t{bytes[i + 1]} << 8;
    }
    out.push_back(alphabet[n >> 18 & 63]);
    out.push_back(alphabet[n >> 12 & 63]);
    if (rest == 2) {
        out.push_back(alphabet[n >> 6 & 63]);
    }
    out.append(rest == 2 ? 1 : 2, '=');
    return out;
}

}  // namespace

std::string HexEncode(std::span<const uint8_t> bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        hex.push_back(kHexDigits[byte >> 4]);
        hex.push_back(kHexDigits[byte & 0x0F]);
    }
    return hex;
}

std::string HexEncode(std::string_view bytes) {
    return HexEncode(AsBytes(bytes));
}

ErrorOr<Bytes> HexDecode(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return Error{"hexadecimal text of odd length"};
    }
    Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            // When both digits are bad the first is reported, so the position is the earliest one.
            return Error{"not a hexadecimal digit at " + std::to_string(high < 0 ? i : i + 1)};
        }
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
    return EncodeWith(kBase64Alphabet, bytes);
}

std::string Base64Encode(std::string_view bytes) {
    return Base64Encode(AsBytes(bytes));
}

ErrorOr<Bytes> Base64Decode(std::string_view text, Base64Strictness strictness) {
    const bool lenient = strictness == Base64Strictness::Lenient;
    std::string kept;
    if (lenient) {
        kept.reserve(text.size());
        for (char c : text) {
            if (!IsAsciiSpace(c)) {
                kept.push_back(c);
            }
        }
        // `kept` is declared outside the block because `text` views it until the end. Error
        // positions then count characters with the white space already removed.
        text = kept;
    }
    if (text.size() % 4 != 0) {
        return Error{"Base64 text is not whole groups of four"};
    }
    // At most two "=" are set aside here; a further one stays in the range read below.
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    uint32_t buffer = 0;
    int bits = 0;
    for (size_t i = 0; i + padding < text.size(); ++i) {
        const int value = Base64Value(text[i]);
        if (value < 0) {
            // Also a "=" before the end, or a third one.
            return Error{"not a Base64 character at " + std::to_string(i)};
        }
        // Old bits are never cleared; they shift out of the top, and only the low `bits` of them
        // still matter.
        buffer = buffer << 6 | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(buffer >> bits & 0xFF));
        }
    }
    // One "=" leaves 2 unused bits and two leave 4. "TR==" leaves 0001, so canonical mode refuses
    // it while lenient mode reads 0x4D.
    if (!lenient && (buffer & ((1u << bits) - 1)) != 0) {
        return Error{"Base64 text has bits set under its padding"};
    }
    return out;
}

}  // namespace engine
