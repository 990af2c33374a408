/*
 * Uses the system clipboard while SDL's video subsystem is running, and a mutex-guarded string
 * inside the process otherwise.
 */
#include "engine/clipboard.h"

#include <mutex>

#include <SDL.h>

namespace engine {

namespace {

struct Kept {
    std::mutex mutex;
    std::string text;
};

Kept& TheKept() {
    static Kept kept;
    return kept;
}

}  // namespace

bool Clipboard::IsSystem() {
    // SDL's clipboard belongs to its video subsystem, which only a window
    // starts.
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

ErrorOr<void> Clipboard::SetText(const std::string& text) {
    // A failed system copy returns before the kept text changes; a successful one updates both.
    if (IsSystem() && SDL_SetClipboardText(text.c_str()) != 0) {
        return Error{std::string("cannot copy to the clipboard: ") + SDL_GetError()};
    }
    std::lock_guard lock(TheKept().mutex);
    TheKept().text = text;
    return {};
}

std::string Clipboard::GetText() {
    if (IsSystem()) {
        char* text = SDL_GetClipboardText();
        // SDL allocates the text, so it is copied before SDL_free; a null result becomes an empty
        // string.
        std::string copy = text ? text : "";
        SDL_free(text);
        return copy;
    }
    std::lock_guard lock(TheKept().mutex);
    return TheKept().text;
}

void Clipboard::ResetForTests() {
    std::lock_guard lock(TheKept().mutex);
    TheKept().text.clear();
}

}  // namespace engine
