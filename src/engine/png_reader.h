#pragma once

#include <optional>
#include <string_view>

#include "engine/error.h"
#include "engine/resources.h"

namespace engine {

// The PNG files our art tools write: eight-bit RGB or RGBA, not interlaced,
// without chunks that ask for colour handling or a transparent colour. They
// are read straight into RGBA in one buffer (the inflated rows are unfiltered
// in place into the picture's own pixels), which is several times faster
// than a general decoder on a full-screen background.
//
// Anything else (palette, grey, sixteen bits, interlacing, gamma) is not
// ours to read: nullopt, for a general decoder. A file that is one of ours
// but broken (a bad checksum, cut short, rows that do not inflate to the
// picture's size, a picture larger than kMaxPngSide) is an error.
std::optional<ErrorOr<Picture>> ReadPlainPng(std::string_view bytes);

// The longest side read: larger pictures are refused before anything is
// allocated for them.
inline constexpr int kMaxPngSide = 16384;

}  // namespace engine
