/*
 * Checks the engine's own PNG reader against libpng and against files built by hand. Good pictures
 * are written by libpng, read by both readers and compared byte for byte as RGBA. Files libpng
 * would not write are assembled from chunks with correct checksums, so that a case fails for the
 * reason it is meant to. The reader has three answers, and the tests keep them apart: a picture,
 * an error for a broken file of its kind, and an empty result for a kind it leaves to another
 * decoder.
 */
#include "engine/png_reader.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using engine::Picture;
using engine::ReadPlainPng;

// Rows of `channels`-byte pixels written by libpng itself with one filter
// for every row (or its own choice), optionally in many small IDATs.
std::string WriteWithLibpng(int width, int height, int channels, int filters,
                            size_t idatBytes = 8192) {
    // The cast comes first so that the whole product is computed in size_t, not in int.
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * channels);
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Smooth ramps with a jump every few pixels: every predictor has
        // both small and wrapping differences to undo.
        pixels[i] = static_cast<uint8_t>((i * 7) ^ (i / 13 * 91) ^ (i % 5 == 0 ? 0xc3 : 0));
    }
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports a failure by jumping back here. `pixels` and `out` are built before this
    // point, so the jump skips no destructor; the empty string tells the caller that writing
    // failed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A single flag asks for that filter on the rows; PNG_ALL_FILTERS lets libpng choose row by
    // row, which mixes them in one picture.
    png_set_filter(png, 0, filters);
    // libpng hands out compressed data one buffer at a time, so this size also limits an IDAT
    // chunk: 64 bytes here forces many small ones.
    png_set_compression_buffer_size(png, idatBytes);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        png_write_row(png, pixels.data() + static_cast<size_t>(y) * width * channels);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// What libpng gives for the same file, as RGBA.
std::optional<Picture> ReadWithLibpng(const std::string& bytes) {
    png_image image{};
    // libpng's simplified reader refuses an image whose version field is not set.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        return std::nullopt;
    }
    // Must be set before PNG_IMAGE_SIZE, which works from the format: four bytes a pixel even for
    // an RGB file, whose alpha comes out as 255.
    image.format = PNG_FORMAT_RGBA;
    Picture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

// A file put together chunk by chunk, for the broken ones libpng will not
// write.
struct Chunk {
    // The four-letter chunk name.
    std::string type;
    // The data alone; Assemble adds the length in front and the checksum behind.
    std::string body;
};

// Big-endian, as PNG stores its numbers: 45455 is 0xB18F and becomes the bytes 00 00 B1 8F.
std::string Be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string Assemble(const std::vector<Chunk>& chunks) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    for (const Chunk& c : chunks) {
        // The checksum covers name and data but not the length, so the two are joined first. A
        // chunk is therefore 12 bytes longer than its body, which the cut-off cases below count
        // on.
        const std::string typed = c.type + c.body;
        out += Be32(static_cast<uint32_t>(c.body.size())) + typed +
               Be32(libdeflate_crc32(0, typed.data(), typed.size()));
    }
    return out;
}

// The 13 bytes of an IHDR: sides, 8 bits a sample, colour type (2 is RGB), compression, filter
// method and interlacing. The braces make a string of these four characters; parentheses would
// mean something else.
std::string Header(uint32_t width, uint32_t height, uint8_t colour = 2, uint8_t interlace = 0) {
    return Be32(width) + Be32(height) + std::string{8, static_cast<char>(colour), 0, 0} +
           std::string(1, static_cast<char>(interlace));
}

std::string Deflate(const std::string& raw) {
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    // The buffer has room for the worst case, then shrinks to the size the compressor reports.
    std::string out(libdeflate_zlib_compress_bound(compressor, raw.size()), '\0');
    out.resize(
        libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size()));
    libdeflate_free_compressor(compressor);
    return out;
}

// Two RGB rows of two pixels, each row led by its filter byte.
std::string TwoRows(char firstFilter = 0, char secondFilter = 2) {
    // 2 x (1 + 2 x 3) = 14 bytes once unpacked. The filter byte is added by count because a 0
    // inside a plain literal would end the string. By default row two uses filter 2, "up", which
    // adds the byte above: 0x40 + 0x01 = 0x41.
    return std::string(1, firstFilter) + "\x10\x20\x30\x40\x50\x60" + std::string(1, secondFilter) +
           std::string(6, '\x01');
}

TEST(PngReader, GivesLibpngsPixelsForEveryFilterAndLayout) {
    struct Case {
        const char* name;
        int width, height, channels, filters;
        size_t idatBytes = 8192;
    };
    // The filters run with both 3 and 4 bytes a pixel because "left" means one pixel back, not one
    // byte. A picture one pixel wide has no left neighbour at all.
    const Case cases[] = {
        {"none", 7, 5, 3, PNG_FILTER_NONE},
        {"sub", 7, 5, 3, PNG_FILTER_SUB},
        {"up", 7, 5, 3, PNG_FILTER_UP},
        {"average", 7, 5, 3, PNG_FILTER_AVG},
        {"paeth", 7, 5, 3, PNG_FILTER_PAETH},
        {"none, alpha", 9, 4, 4, PNG_FILTER_NONE},
        {"sub, alpha", 9, 4, 4, PNG_FILTER_SUB},
        {"up, alpha", 9, 4, 4, PNG_FILTER_UP},
        {"average, alpha", 9, 4, 4, PNG_FILTER_AVG},
        {"paeth, alpha", 9, 4, 4, PNG_FILTER_PAETH},
        {"one pixel", 1, 1, 3, PNG_ALL_FILTERS},
        {"one column", 1, 40, 4, PNG_ALL_FILTERS},
        {"mixed filters in 37 small IDATs", 300, 200, 3, PNG_ALL_FILTERS, 64},
        {"mixed filters, alpha", 257, 129, 4, PNG_ALL_FILTERS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes =
            WriteWithLibpng(c.width, c.height, c.channels, c.filters, c.idatBytes);
        ASSERT_FALSE(bytes.empty());
        auto expected = ReadWithLibpng(bytes);
        ASSERT_TRUE(expected);
        auto read = ReadPlainPng(bytes);
        // The result has two layers: the outer one is empty for a file of another kind, the inner
        // one holds a picture or an error. Both must be checked before value().
        ASSERT_TRUE(read) << "one of ours";
        ASSERT_TRUE(*read) << read->error().message;
        const Picture& got = read->value();
        EXPECT_EQ(got.width, c.width);
        EXPECT_EQ(got.height, c.height);
        EXPECT_EQ(got.rgba, expected->rgba);
    }
}

TEST(PngReader, LeavesOtherKindsToAGeneralDecoder) {
    // Plain RGB rows even under a palette or grey header: the reader has to turn such a file away
    // by its chunks, before the rows matter.
    const std::string rows = Deflate(TwoRows());
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Colour types 3 and 0 are palette and grey. The last two have an ordinary header, but gAMA
    // and tRNS change what the samples mean, so the plain reading would give a different picture.
    const Case cases[] = {
        {"not a PNG", "GIF89a and more bytes than a header needs to be looked at"},
        {"palette", Assemble({{"IHDR", Header(2, 2, 3)}, {"IDAT", rows}, {"IEND", ""}})},
        {"grey", Assemble({{"IHDR", Header(2, 2, 0)}, {"IDAT", rows}, {"IEND", ""}})},
        {"interlaced", Assemble({{"IHDR", Header(2, 2, 2, 1)}, {"IDAT", rows}, {"IEND", ""}})},
        {"gamma",
         Assemble({{"IHDR", Header(2, 2)}, {"gAMA", Be32(45455)}, {"IDAT", rows}, {"IEND", ""}})},
        {"a transparent colour", Assemble({{"IHDR", Header(2, 2)},
                                           {"tRNS", std::string(6, '\0')},
                                           {"IDAT", rows},
                                           {"IEND", ""}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReadPlainPng(c.bytes).has_value());
    }
}

TEST(PngReader, RefusesBrokenFilesOfOurKind) {
    // The text holds a NUL, so its length of 12 is given; otherwise it would stop after "Comment".
    // The chunk also shows that harmless extras are passed over.
    const std::string good = Assemble({{"IHDR", Header(2, 2)},
                                       {"tEXt", std::string("Comment\0ours", 12)},
                                       {"IDAT", Deflate(TwoRows())},
                                       {"IEND", ""}});
    {
        auto read = ReadPlainPng(good);
        ASSERT_TRUE(read && *read) << "the fixture itself reads";
        EXPECT_EQ(read->value().rgba[3 * 4], 0x41) << "row two, pixel one: 0x40 + 1";
    }
    std::string flipped = good;
    // Four letters of the name and two bytes on, this is the third byte of the data. The chunk's
    // checksum stays as it was and no longer fits.
    flipped[good.find("IDAT") + 6] ^= 0x01;
    std::string wrongDeflate = Deflate(TwoRows());
    // A zlib stream ends with a checksum of the unpacked bytes. Assemble computes the chunk's own
    // checksum after this change, so only the inner one fails.
    wrongDeflate[wrongDeflate.size() - 1] ^= 0x55;  // its checksum
    struct Case {
        const char* name;
        std::string bytes;
        const char* why;
    };
    // Some of the numbers: the last 12 bytes are the whole IEND chunk, and cutting 20 also takes 8
    // bytes off the IDAT. The rows unpack to 14 bytes, while a 2 x 3 picture needs 3 x 7 = 21 and
    // a 1 x 2 picture 2 x 4 = 8. Filter numbers end at 4, so 5 is unknown.
    const Case cases[] = {
        {"a byte changed under its chunk's checksum", flipped, "checksum"},
        {"cut short", good.substr(0, good.size() - 20), "past the end"},
        {"no end mark", good.substr(0, good.size() - 12), "cut short"},
        {"rows that fail their own checksum",
         Assemble({{"IHDR", Header(2, 2)}, {"IDAT", wrongDeflate}, {"IEND", ""}}), "inflate"},
        {"rows for a smaller picture",
         Assemble({{"IHDR", Header(2, 3)}, {"IDAT", Deflate(TwoRows())}, {"IEND", ""}}), "inflate"},
        {"rows for a larger picture",
         Assemble({{"IHDR", Header(1, 2)}, {"IDAT", Deflate(TwoRows())}, {"IEND", ""}}), "inflate"},
        {"an unknown filter",
         Assemble({{"IHDR", Header(2, 2)}, {"IDAT", Deflate(TwoRows(0, 5))}, {"IEND", ""}}),
         "unknown filter"},
        {"image data split by another chunk",
         Assemble({{"IHDR", Header(2, 2)},
                   {"IDAT", Deflate(TwoRows()).substr(0, 4)},
                   {"tEXt", "a"},
                   {"IDAT", Deflate(TwoRows()).substr(4)},
                   {"IEND", ""}}),
         "split"},
        {"an unknown chunk the picture needs",
         Assemble(
             {{"IHDR", Header(2, 2)}, {"ZZZZ", ""}, {"IDAT", Deflate(TwoRows())}, {"IEND", ""}}),
         "unknown chunk"},
        {"no image data", Assemble({{"IHDR", Header(2, 2)}, {"IEND", ""}}), "no image data"},
        {"empty", Assemble({{"IHDR", Header(0, 2)}, {"IDAT", Deflate("")}, {"IEND", ""}}), "empty"},
        {"a side over the limit",
         Assemble({{"IHDR", Header(engine::kMaxPngSide + 1, 1)},
                   {"IDAT", Deflate(TwoRows())},
                   {"IEND", ""}}),
         "too large"},
        // A few bytes that claim a 4000 x 4000 picture: refused before 64 MB
        // are set aside for it.
        {"too many pixels for its data",
         Assemble({{"IHDR", Header(4000, 4000)}, {"IDAT", Deflate(TwoRows())}, {"IEND", ""}}),
         "too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ReadPlainPng(c.bytes);
        ASSERT_TRUE(read.has_value())
            << "a broken file of our kind is an error, not someone else's";
        ASSERT_FALSE(*read);
        // Looks for a piece of the message, so a case refused for some other reason still fails
        // the test.
        EXPECT_NE(read->error().message.find(c.why), std::string::npos) << read->error().message;
    }
}

}  // namespace
