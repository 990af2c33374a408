#pragma once

#include <SDL_image.h>

#include "engine/error.h"

namespace engine {

// SDL_image's calls, for the pictures our PNG reader leaves to it and for
// encoding screenshots. The library is loaded on first use rather than at
// start: it brings a codec library per format it knows, and a run whose
// pictures are all plain PNGs never needs it. The header still gives the
// types and constants; the calls go through this table.
struct ImageCalls {
    decltype(&::IMG_Load_RW) Load_RW = nullptr;
    decltype(&::IMG_SavePNG_RW) SavePNG_RW = nullptr;
    decltype(&::IMG_SaveJPG_RW) SaveJPG_RW = nullptr;
};

// The bound library with its PNG and JPEG decoders set up, or why it cannot
// be loaded. Loaded once, by whichever thread asks first; SDL_image sets up
// its decoders without a lock, so that happens here too, before any worker
// decodes.
const ErrorOr<ImageCalls>& ImageLibrary();

}  // namespace engine
