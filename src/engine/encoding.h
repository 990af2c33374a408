#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace engine {

using Bytes = std::vector<uint8_t>;

// Lower-case hexadecimal, two digits a byte.
std::string HexEncode(std::span<const uint8_t> bytes);
std::string HexEncode(std::string_view bytes);
// Digits of either case; an odd count or any other character fails.
ErrorOr<Bytes> HexDecode(std::string_view hex);

// Standard Base64 (RFC 4648 alphabet) with "=" padding.
std::string Base64Encode(std::span<const uint8_t> bytes);
std::string Base64Encode(std::string_view bytes);

enum class Base64Strictness {
    // Only the exact text Base64Encode writes: no white space, and the bits
    // under the padding are zero, so each byte string has one spelling.
    Canonical,
    // ASCII white space anywhere is skipped and stray bits under the padding
    // are ignored, as general-purpose decoders do.
    Lenient,
};

// Standard Base64 with its padding required in both modes: a length that is
// not whole groups of four, a character outside the alphabet or a "=" that
// is not at the end fails.
ErrorOr<Bytes> Base64Decode(std::string_view text,
                            Base64Strictness strictness = Base64Strictness::Canonical);

}  // namespace engine
