#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/input.h"
#include "engine/object.h"
#include "engine/resources.h"

namespace engine {

struct PixelSize {
    int width = 0;
    int height = 0;
    bool operator==(const PixelSize&) const = default;
};

// What a window manager's frame (title bar and borders) may add around a
// window, kept free when a window is sized to fit the display.
inline constexpr PixelSize kDecorationAllowance{16, 64};

// The largest window of `shape`'s proportions, and no larger than `shape`,
// that fits with its decorations into a display's usable area. Its sides
// keep the proportions exactly where whole pixels allow (a 9:16 shape gives
// multiples of 9 x 16).
PixelSize FitWindow(PixelSize shape, PixelSize usable);

// The part of the main display that windows may take (the whole display
// less panels and docks); an error where no display exists.
ErrorOr<ScreenRect> UsableDisplayArea();

enum class DisplayMode {
    Offscreen,  // no window; frames are drawn only when read back
    Window,     // drawn every frame and shown in a window
};

// Draws the live scenes with SDL's software renderer into a frame buffer of
// the screen's size. The window, when there is one, shows that same buffer,
// so a headless frame and a window frame of the same scene are the same
// pixels.
class Graphics {
  public:
    // Starts drawing at the engine's screen size. Window mode needs a display.
    static ErrorOr<void> Start(DisplayMode mode, const std::string& title = "Oru");
    static Graphics* Get();  // null when not started
    // The running renderer, starting an off-screen one when none runs.
    static Graphics* Ensure();
    static void Stop();

    ~Graphics();

    DisplayMode Mode() const;
    int Width() const;
    int Height() const;

    // Draws the live scenes now: only the rectangles where this frame's
    // drawing differs from the last one's (nothing when nothing changed).
    void Render();
    // The rectangles (screen pixels) the last Render redrew.
    std::vector<ScreenRect> LastRedrawn() const;
    // Makes the next Render draw the whole frame.
    void RedrawWhole();
    // How many times the descendants of an alpha mask were composed so far:
    // once per change of what the mask lets through, not per frame.
    uint64_t MaskLayersComposed() const;
    // The last drawn frame, drawing first when the engine ran a frame since.
    const Picture& Frame();
    // The pixels of one area of the last drawn frame (x, y from the top
    // left; clipped to the screen), read straight from the frame buffer
    // without copying the whole frame out. A frame the engine has already
    // drawn (every window frame) is read as it is; only a headless frame
    // that nothing has drawn yet is drawn first.
    Picture ReadArea(int x, int y, int width, int height);
    // Draws only what lies inside `root`'s tree (a page or a canvas: what
    // its camera sees) over the background, and returns the pixels. The
    // frame buffer is redrawn by the next frame.
    Picture RenderView(const GameObject& root);
    // Writes the frame (the window's pixels in window mode) as PNG or JPEG,
    // chosen by the file's extension.
    ErrorOr<void> SaveScreenshot(const std::string& path);

    // Window mode: copies the frame buffer to the window. A window of
    // another size than the screen shows it scaled, its proportions kept,
    // with black bars around it.
    void Present();
    // Window mode: the window's size now (the user may resize it).
    PixelSize WindowSize() const;
    // Window mode: where the screen is shown in the window (see LetterboxIn).
    ScreenRect PictureInWindow() const;
    // Window mode: resizes the window as a window manager would.
    void ResizeWindow(PixelSize size);
    // Window mode: brings the window to the front (restored if minimised).
    void RaiseWindow();
    // Window mode: the pixels the window shows.
    ErrorOr<Picture> ReadWindow();
    // Window mode: turns window events into pointer, focus and quit events,
    // and passes keys to the key listener.
    void PollEvents();
    void SetKeyListener(std::function<void(int sdlKeycode)> listener);
    // A key as if pressed in the window (a replayed run's keys).
    void DeliverKey(int sdlKeycode);

    static ErrorOr<std::string> EncodePng(const Picture& picture);
    static ErrorOr<std::string> EncodeJpeg(const Picture& picture, int quality = 90);

    struct Impl;

  private:
    explicit Graphics(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> _impl;
};

}  // namespace engine
