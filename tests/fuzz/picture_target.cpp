#include <png.h>

#include <string>

#include "engine/png_reader.h"
#include "fuzz_targets.h"

namespace oru::fuzz {

// Any bytes: no crash, and a picture read is whole. When libpng reads the
// same bytes too, both give the same pixels; where only one of the two
// accepts a file (each refuses some damage the other lets by), nothing is
// claimed.
void PicturePng(std::string_view input) {
    auto read = engine::ReadPlainPng(input);
    if (!read || !*read) {
        return;
    }
    const engine::Picture& picture = read->value();
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() != static_cast<size_t>(picture.width) * picture.height * 4) {
        Violation("a picture read is not whole");
        return;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, input.data(), input.size())) {
        return;
    }
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return;
    }
    if (static_cast<int>(image.width) != picture.width ||
        static_cast<int>(image.height) != picture.height ||
        pixels.compare(0, std::string::npos, reinterpret_cast<const char*>(picture.rgba.data()),
                       picture.rgba.size()) != 0) {
        Violation("the pixels differ from libpng's");
    }
}

}  // namespace oru::fuzz
