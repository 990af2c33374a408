#include "engine/image_library.h"

#include "engine/shared_library.h"

namespace engine {

namespace {

ErrorOr<ImageCalls> BindImage() {
    const SharedLibrary library = TRY(SharedLibrary::Open("libSDL2_image-2.0.so.0"));
    decltype(&::IMG_Init) init = nullptr;
    TRY(library.Bind(init, "IMG_Init"));
    ImageCalls calls;
    TRY(library.Bind(calls.Load_RW, "IMG_Load_RW"));
    TRY(library.Bind(calls.SavePNG_RW, "IMG_SavePNG_RW"));
    TRY(library.Bind(calls.SaveJPG_RW, "IMG_SaveJPG_RW"));
    // A codec that does not come up fails its own pictures, with SDL's reason.
    init(IMG_INIT_PNG | IMG_INIT_JPG);
    return calls;
}

}  // namespace

const ErrorOr<ImageCalls>& ImageLibrary() {
    static const LibraryCalls<ImageCalls> calls(BindImage());
    return calls.Get();
}

}  // namespace engine
