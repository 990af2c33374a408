// What showing a software-drawn frame in a window costs the process, per
// frame, on each path SDL offers: the window's own pixel buffer (shared
// memory on X11), SDL's default window surface (a GL texture underneath),
// and a streaming texture on an accelerated renderer. Each path runs in a
// process of its own, since SDL picks a window surface's kind once per run.
// Run under a display (xvfb-run); the X server's own time is not counted.
#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWidth = 540;
constexpr int kHeight = 960;
constexpr int kFrames = 300;
// About a line of text being typed.
constexpr SDL_Rect kLine{70, 106, 240, 30};

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Path {
    const char* name;
    bool ownBuffer;  // the window's own pixel buffer instead of SDL's GL texture
    void (*setUp)(SDL_Window*);
    void (*show)(SDL_Window*, SDL_Surface* frame, const SDL_Rect* rect);
};

SDL_Renderer* gRenderer = nullptr;
SDL_Texture* gTexture = nullptr;

void ShowSurface(SDL_Window* window, SDL_Surface* frame, const SDL_Rect* rect) {
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    SDL_Rect r = rect ? *rect : SDL_Rect{0, 0, kWidth, kHeight};
    SDL_Rect to = r;
    SDL_BlitSurface(frame, &r, surface, &to);
    SDL_UpdateWindowSurfaceRects(window, &r, 1);
}

void SetUpTexture(SDL_Window* window) {
    gRenderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    gTexture = SDL_CreateTexture(gRenderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                 kWidth, kHeight);
}

void ShowTexture(SDL_Window*, SDL_Surface* frame, const SDL_Rect* rect) {
    SDL_Rect r = rect ? *rect : SDL_Rect{0, 0, kWidth, kHeight};
    const auto* pixels = static_cast<const uint8_t*>(frame->pixels) +
                         static_cast<size_t>(r.y) * frame->pitch + static_cast<size_t>(r.x) * 4;
    SDL_UpdateTexture(gTexture, &r, pixels, frame->pitch);
    SDL_RenderCopy(gRenderer, gTexture, nullptr, nullptr);
    SDL_RenderPresent(gRenderer);
}

const Path kPaths[] = {
    {"window-buffer", true, nullptr, ShowSurface},
    {"sdl-default-surface", false, nullptr, ShowSurface},
    {"streaming-texture", false, SetUpTexture, ShowTexture},
};

int RunPath(const Path& path) {
    if (path.ownBuffer) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "no display: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("bench", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          kWidth, kHeight, SDL_WINDOW_SHOWN);
    if (!window) {
        std::fprintf(stderr, "no window: %s\n", SDL_GetError());
        return 1;
    }
    if (path.setUp) {
        path.setUp(window);
    }
    SDL_Surface* frame =
        SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(frame, nullptr, SDL_MapRGBA(frame->format, 16, 16, 24, 255));
    auto measure = [&](const SDL_Rect* rect) {
        for (int i = 0; i < 10; ++i) {
            path.show(window, frame, rect);
        }
        const double start = CpuMs();
        for (int i = 0; i < kFrames; ++i) {
            // Something new in the rectangle every frame.
            SDL_Rect dot{kLine.x + i % kLine.w, kLine.y, 1, 1};
            SDL_FillRect(frame, &dot, SDL_MapRGBA(frame->format, 255, i & 255, 0, 255));
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
            }
            path.show(window, frame, rect);
        }
        return (CpuMs() - start) / kFrames;
    };
    const double whole = measure(nullptr);
    const double line = measure(&kLine);
    std::printf("%-20s whole frame %7.3f ms   one line %7.3f ms   (CPU per frame)\n", path.name,
                whole, line);
    SDL_FreeSurface(frame);
    if (gTexture) {
        SDL_DestroyTexture(gTexture);
        SDL_DestroyRenderer(gRenderer);
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) {
        for (const Path& path : kPaths) {
            if (path.name == std::string(argv[1])) {
                return RunPath(path);
            }
        }
        std::fprintf(stderr, "no path %s\n", argv[1]);
        return 2;
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::printf("window_path_bench: no display (run it under xvfb-run)\n");
        return 0;
    }
    std::printf("Showing a %dx%d frame, %d frames each:\n", kWidth, kHeight, kFrames);
    std::fflush(stdout);
    int failed = 0;
    for (const Path& path : kPaths) {
        std::vector<char*> args{argv[0], const_cast<char*>(path.name), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), environ) != 0) {
            return 1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    return failed ? 1 : 0;
}
