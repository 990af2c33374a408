#include <gtest/gtest.h>

#include <cstdlib>

#include <SDL.h>

#include "engine/clipboard.h"

namespace engine {
namespace {

// Without a window the copied text stays in the process; with SDL's video
// up (here its offscreen driver) it goes through SDL's clipboard.
TEST(ClipboardTest, TextComesBackWithAndWithoutAWindow) {
    Clipboard::ResetForTests();
    ASSERT_FALSE(Clipboard::IsSystem());
    EXPECT_EQ(Clipboard::GetText(), "");
    ASSERT_TRUE(Clipboard::SetText("群号 12345"));
    EXPECT_EQ(Clipboard::GetText(), "群号 12345");

    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        GTEST_SKIP() << "no SDL video driver: " << SDL_GetError();
    }
    EXPECT_TRUE(Clipboard::IsSystem());
    ASSERT_TRUE(Clipboard::SetText("Oru 67890"));
    char* raw = SDL_GetClipboardText();
    EXPECT_STREQ(raw, "Oru 67890") << "the system's clipboard holds it";
    SDL_free(raw);
    EXPECT_EQ(Clipboard::GetText(), "Oru 67890");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_EQ(Clipboard::GetText(), "Oru 67890") << "kept after the window is gone";
    Clipboard::ResetForTests();
}

}  // namespace
}  // namespace engine
