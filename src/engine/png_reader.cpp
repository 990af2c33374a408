#include "engine/png_reader.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace engine {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A picture holds at most this many pixels (128 MiB as RGBA); anything
// claiming more is refused before its buffer is made.
constexpr uint64_t kMaxPixels = uint64_t{1} << 25;
// Deflate cannot expand input by more than about 1032 to 1, so rows that
// need more than this many times the compressed bytes cannot be there.
constexpr uint64_t kMaxInflateRatio = 1100;

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool IsType(const uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

Error Broken(const std::string& why) {
    return Error{"cannot decode picture: " + why};
}

// Pixels travel as four bytes in one register: each byte is a channel,
// added without carries into its neighbour. Going through byte arrays
// instead makes every pixel wait on a store of single bytes that a load of
// four cannot take from.
inline uint32_t AddBytes(uint32_t x, uint32_t y) {
    return ((x & 0x7f7f7f7fu) + (y & 0x7f7f7f7fu)) ^ ((x ^ y) & 0x80808080u);
}

// Floor of the bytewise mean.
inline uint32_t MeanBytes(uint32_t x, uint32_t y) {
    return (x & y) + (((x ^ y) & 0xfefefefeu) >> 1);
}

inline uint32_t Byte(uint32_t v, int k) {
    return (v >> (8 * k)) & 0xffu;
}

inline uint32_t PaethBytes(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t out = 0;
    for (int k = 0; k < 4; ++k) {
        const int ak = static_cast<int>(Byte(a, k)), bk = static_cast<int>(Byte(b, k)),
                  ck = static_cast<int>(Byte(c, k));
        const int p = bk - ck, q = ak - ck;
        const int pa = p < 0 ? -p : p;
        const int pb = q < 0 ? -q : q;
        const int pc = p + q < 0 ? -(p + q) : p + q;
        const int pred = (pa <= pb && pa <= pc) ? ak : (pb <= pc ? bk : ck);
        out |= static_cast<uint32_t>(pred) << (8 * k);
    }
    return out;
}

// Channel k in byte k. Three bytes are put together in registers: copied
// into a word in memory, they would be read back before the copy lands.
template <int B>
inline uint32_t LoadPixel(const uint8_t* in) {
    if constexpr (B == 4) {
        return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) |
               (uint32_t{in[3]} << 24);
    } else {
        return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16);
    }
}

inline uint32_t LoadRgba(const uint8_t* p) {
    return LoadPixel<4>(p);
}

// One scan line of B-byte pixels (`in`, after its filter byte) into RGBA
// pixels (`out`), predicted from the finished pixels to the left and from
// the finished RGBA row above (`up`; zeros on the first row). `in` may lie
// inside `out` at or after the pixel being written, so each pixel is read
// before it is written. One loop per filter keeps the choice out of the
// pixel loop. RGB rows predict their alpha byte too, from opaque alpha and
// zero input, and set it opaque again on the way out.
template <int B, int Filter>
void UnfilterRow(const uint8_t* in, uint8_t* out, const uint8_t* up, uint32_t w) {
    constexpr uint32_t kMask = B == 4 ? 0xffffffffu : 0x00ffffffu;
    constexpr uint32_t kAlpha = B == 4 ? 0u : 0xff000000u;
    uint32_t left = 0, corner = 0;
    for (uint32_t x = 0; x < w; ++x) {
        const uint32_t raw = LoadPixel<B>(in + size_t{x} * B);
        uint32_t value = raw;
        if constexpr (Filter == 1) {
            value = AddBytes(raw, left);
        } else if constexpr (Filter == 2) {
            value = AddBytes(raw, LoadRgba(up + size_t{x} * 4));
        } else if constexpr (Filter == 3) {
            value = AddBytes(raw, MeanBytes(left, LoadRgba(up + size_t{x} * 4)));
        } else if constexpr (Filter == 4) {
            const uint32_t above = LoadRgba(up + size_t{x} * 4) & kMask;
            value = AddBytes(raw, PaethBytes(left, above, corner));
            corner = above;
        }
        left = value & kMask;
        const uint32_t pixel = left | kAlpha;
        std::memcpy(out + size_t{x} * 4, &pixel, 4);
    }
}

template <int B>
void Unfilter(uint8_t filter, const uint8_t* in, uint8_t* out, const uint8_t* up, uint32_t w) {
    switch (filter) {
        case 0:
            UnfilterRow<B, 0>(in, out, up, w);
            break;
        case 1:
            UnfilterRow<B, 1>(in, out, up, w);
            break;
        case 2:
            UnfilterRow<B, 2>(in, out, up, w);
            break;
        case 3:
            UnfilterRow<B, 3>(in, out, up, w);
            break;
        default:
            UnfilterRow<B, 4>(in, out, up, w);
            break;
    }
}

struct Decompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::optional<ErrorOr<Picture>> ReadPlainPng(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 8 + 25 || std::memcmp(data, kSignature, 8) != 0 || BigEndian32(data + 8) != 13 ||
        !IsType(data + 12, "IHDR")) {
        return std::nullopt;
    }
    const uint8_t* header = data + 16;
    const uint32_t width = BigEndian32(header);
    const uint32_t height = BigEndian32(header + 4);
    const uint8_t depth = header[8], colour = header[9], interlace = header[12];
    if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
        return std::nullopt;
    }

    // The chunks: every checksum, the image data in one run, nothing after
    // the end mark; the colour chunks send the file to a general decoder.
    std::vector<std::pair<const uint8_t*, size_t>> idat;
    bool idatEnded = false, ended = false;
    for (size_t at = 8; !ended;) {
        if (size - at < 12) {
            return ErrorOr<Picture>(Broken("the file is cut short"));
        }
        const uint32_t length = BigEndian32(data + at);
        const uint8_t* type = data + at + 4;
        if (length > 0x7fffffffu || length > size - at - 12) {
            return ErrorOr<Picture>(Broken("a chunk runs past the end of the file"));
        }
        const uint32_t crc = BigEndian32(data + at + 8 + length);
        if (libdeflate_crc32(0, type, size_t{length} + 4) != crc) {
            return ErrorOr<Picture>(Broken("a chunk's checksum does not match"));
        }
        const uint8_t* body = type + 4;
        if (IsType(type, "IDAT")) {
            if (idatEnded) {
                return ErrorOr<Picture>(Broken("the image data is split by other chunks"));
            }
            idat.emplace_back(body, length);
        } else {
            idatEnded = !idat.empty();
            if (IsType(type, "IEND")) {
                ended = true;
            } else if (idat.empty() && (IsType(type, "tRNS") || IsType(type, "gAMA") ||
                                        IsType(type, "cHRM") || IsType(type, "iCCP"))) {
                return std::nullopt;
            } else if (IsType(type, "IHDR") && at != 8) {
                return ErrorOr<Picture>(Broken("a second header"));
            } else if ((type[0] & 0x20) == 0 && !IsType(type, "IHDR") && !IsType(type, "PLTE")) {
                return ErrorOr<Picture>(Broken("an unknown chunk the picture needs"));
            }
        }
        at += size_t{length} + 12;
    }
    if (header[10] != 0 || header[11] != 0) {
        return ErrorOr<Picture>(Broken("an unknown compression or filter method"));
    }
    if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide ||
        uint64_t{width} * height > kMaxPixels) {
        return ErrorOr<Picture>(Broken("the picture is empty or too large"));
    }
    if (idat.empty()) {
        return ErrorOr<Picture>(Broken("no image data"));
    }

    const int channels = colour == 6 ? 4 : 3;
    const size_t rowIn = size_t{width} * channels + 1;
    const size_t rowOut = size_t{width} * 4;
    const size_t rawSize = rowIn * height;
    std::string joined;
    const uint8_t* compressed = idat.front().first;
    size_t compressedSize = idat.front().second;
    if (idat.size() > 1) {
        for (const auto& [p, n] : idat) {
            joined.append(reinterpret_cast<const char*>(p), n);
        }
        compressed = reinterpret_cast<const uint8_t*>(joined.data());
        compressedSize = joined.size();
    }
    if (rawSize > kMaxInflateRatio * compressedSize + 1024) {
        return ErrorOr<Picture>(Broken("the image data is too short for the picture"));
    }

    // The rows inflate into the tail of the picture's own buffer and are
    // unfiltered forward into its head: a row's RGBA pixels never reach the
    // filtered bytes still to be read.
    Picture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    const size_t pixelsSize = rowOut * height;
    picture.rgba.resize(std::max(pixelsSize, rawSize));
    uint8_t* raw = picture.rgba.data() + (picture.rgba.size() - rawSize);
    std::unique_ptr<libdeflate_decompressor, Decompressor> inflater(
        libdeflate_alloc_decompressor());
    if (!inflater) {
        return ErrorOr<Picture>(Broken("out of memory"));
    }
    if (libdeflate_zlib_decompress(inflater.get(), compressed, compressedSize, raw, rawSize,
                                   nullptr) != LIBDEFLATE_SUCCESS) {
        return ErrorOr<Picture>(Broken("the image data does not inflate to the picture's size"));
    }
    uint8_t* out = picture.rgba.data();
    const std::vector<uint8_t> zeros(rowOut, 0);  // the row above the first
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = raw + rowIn * y;
        const uint8_t filter = row[0];
        if (filter > 4) {
            return ErrorOr<Picture>(Broken("a row has an unknown filter"));
        }
        uint8_t* dst = out + rowOut * y;
        const uint8_t* up = y > 0 ? dst - rowOut : zeros.data();
        if (channels == 4) {
            Unfilter<4>(filter, row + 1, dst, up, width);
        } else {
            Unfilter<3>(filter, row + 1, dst, up, width);
        }
    }
    picture.rgba.resize(pixelsSize);
    return ErrorOr<Picture>(std::move(picture));
}

}  // namespace engine
