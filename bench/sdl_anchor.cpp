// The floor that start-up and frame costs are compared against: a bare SDL2
// program that finds the app's default CJK font through fontconfig, opens it
// with SDL_ttf and draws one line of text, headless (a software renderer on
// a surface, as the app draws headless) or in a window (SDL's default
// renderer). It prints one JSON line when its first frame is presented, and
// exits then, or after --frames N frames with the CPU they took.
//
//   sdl_anchor [--headless] [--frames N] [--size WxH] [--font FAMILY]
#include <SDL.h>
#include <SDL_ttf.h>
#include <fontconfig/fontconfig.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace {

// The app's default family; the comparison is only fair with the same file.
constexpr const char* kFamily = "WenQuanYi Micro Hei";
constexpr const char* kLine = "你好，我是Oru。今天也要开心哦~";
constexpr int kFontSize = 40;

// Returns the file path of the font fontconfig ranks closest to the family, or an empty string
// when the configuration cannot load or no file comes back. Matching is by nearness, so an
// uninstalled family usually still gives some other font's path, and the figures are then for that
// font.
std::string MatchFont(const std::string& family) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) {
        return {};
    }
    std::string path;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (pattern) {
        // Both substitutions have to run before FcFontMatch: the first applies the configuration's
        // aliases and rules, the second fills in properties the pattern still lacks.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
                // The string belongs to the match pattern, so it is copied before that pattern is
                // destroyed.
                path = reinterpret_cast<const char*>(file);
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return path;
}

// Counts the CPU time of every thread in the process, including any that SDL or a driver starts,
// and leaves out time spent waiting.
double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Linux gives ru_maxrss in KiB, hence the division by 1024. It is a high-water mark, so the second
// JSON line can't show less than the first.
double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

struct Deleters {
    void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
    void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
    void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
    void operator()(TTF_Font* f) const { TTF_CloseFont(f); }
};
template <typename T>
using Owned = std::unique_ptr<T, Deleters>;

// SDL_ttf reports through SDL's error string, so this serves both libraries. It returns the exit
// status, letting main write "return Fail(...)".
int Fail(const char* what) {
    std::fprintf(stderr, "sdl_anchor: %s: %s\n", what, SDL_GetError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    long frames = 1;
    int width = 540;
    int height = 960;
    std::string family = kFamily;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--headless") {
            headless = true;
        } else if (a == "--frames" && i + 1 < argc) {
            // Text that is no number parses as 0 and is raised to 1, so the loop below always
            // presents a first frame.
            frames = std::max(1L, std::strtol(argv[++i], nullptr, 10));
        } else if (a == "--size" && i + 1 < argc) {
            // "540x960" fills both values; "540" fills only one and ends the run with status 2.
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) {
                std::fprintf(stderr, "sdl_anchor: --size takes WxH\n");
                return 2;
            }
        } else if (a == "--font" && i + 1 < argc) {
            family = argv[++i];
        } else {
            // An option that lacks its value also ends up here, because its i + 1 < argc test
            // fails.
            std::fprintf(stderr,
                         "usage: sdl_anchor [--headless] [--frames N] [--size WxH] "
                         "[--font FAMILY]\n");
            return 2;
        }
    }

    // Headless asks for no subsystem, so it needs no display server.
    if (SDL_Init(headless ? 0 : SDL_INIT_VIDEO) != 0) {
        return Fail("SDL_Init");
    }
    if (TTF_Init() != 0) {
        return Fail("TTF_Init");
    }
    {
        const std::string path = MatchFont(family);
        if (path.empty()) {
            std::fprintf(stderr, "sdl_anchor: no font for '%s'\n", family.c_str());
            return 1;
        }
        Owned<TTF_Font> font(TTF_OpenFont(path.c_str(), kFontSize));
        if (!font) {
            return Fail("TTF_OpenFont");
        }

        // Owners are destroyed in reverse order of declaration: the texture, then the renderer,
        // then the surface or window it draws on. Keep this order, since SDL_DestroyRenderer also
        // frees the renderer's textures. The enclosing block ends before TTF_Quit and SDL_Quit, so
        // the font and the rest are released while the libraries are still up.
        Owned<SDL_Window> window;
        Owned<SDL_Surface> target;
        Owned<SDL_Renderer> renderer;
        if (headless) {
            target.reset(
                SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32));
            if (!target) {
                return Fail("SDL_CreateRGBSurfaceWithFormat");
            }
            // The software renderer draws straight into target's pixels without owning them, so
            // target has to outlive it.
            renderer.reset(SDL_CreateSoftwareRenderer(target.get()));
        } else {
            window.reset(SDL_CreateWindow("sdl_anchor", SDL_WINDOWPOS_CENTERED,
                                          SDL_WINDOWPOS_CENTERED, width, height, SDL_WINDOW_SHOWN));
            if (!window) {
                return Fail("SDL_CreateWindow");
            }
            renderer.reset(SDL_CreateRenderer(window.get(), -1, 0));
        }
        if (!renderer) {
            return Fail("SDL_CreateRenderer");
        }

        Owned<SDL_Surface> text(TTF_RenderUTF8_Blended(font.get(), kLine, {40, 40, 60, 255}));
        if (!text) {
            return Fail("TTF_RenderUTF8_Blended");
        }
        Owned<SDL_Texture> texture(SDL_CreateTextureFromSurface(renderer.get(), text.get()));
        if (!texture) {
            return Fail("SDL_CreateTextureFromSurface");
        }
        // Centred across, with the top edge at half height: text 400 wide in a width of 540 starts
        // at x = 70. Wider text gets a negative x and is cut at both sides.
        const SDL_Rect place{(width - text->w) / 2, height / 2, text->w, text->h};

        double cpuAfterFirst = 0;
        for (long frame = 0; frame < frames; ++frame) {
            // A window that is not served its events stalls on some servers.
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
            }
            SDL_SetRenderDrawColor(renderer.get(), 250, 246, 240, 255);
            SDL_RenderClear(renderer.get());
            SDL_RenderCopy(renderer.get(), texture.get(), nullptr, &place);
            SDL_RenderPresent(renderer.get());
            if (frame == 0) {
                // Sampled after the first present, which keeps start-up, font loading and the
                // first frame out of the per-frame figure.
                cpuAfterFirst = CpuSeconds();
                std::printf("{\"presented\":1,\"peak_rss_mib\":%.1f}\n", PeakMiB());
                // Flushed at once so that a process reading a pipe sees the line when the frame is
                // presented, not at exit.
                std::fflush(stdout);
            }
        }
        if (frames > 1) {
            // The first frame is not counted: with --frames 101, 0.5 s of CPU over the other 100
            // gives 5 ms a frame.
            std::printf("{\"frames\":%ld,\"cpu_ms_per_frame\":%.4f,\"peak_rss_mib\":%.1f}\n",
                        frames - 1, (CpuSeconds() - cpuAfterFirst) * 1000.0 / (frames - 1),
                        PeakMiB());
            std::fflush(stdout);
        }
    }
    TTF_Quit();
    SDL_Quit();
    return 0;
}
