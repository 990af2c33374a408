#include "engine/terminal.h"

#include <atomic>
#include <chrono>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/input.h"
#include "engine/ui.h"

namespace engine {

namespace {

std::string Render(const TerminalView& view) {
    std::string text = "----------------------------------------\n";
    for (const auto& line : view.lines) {
        text += line + "\n";
    }
    for (size_t i = 0; i < view.actions.size(); ++i) {
        text += "  [" + std::to_string(i + 1) + "] " + view.actions[i].label + "\n";
    }
    text += "> ";
    return text;
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(std::istream& in, std::ostream& out, TerminalDescriber describer)
    : _in(in), _out(out), _describer(std::move(describer)) {}

bool TerminalFrontEnd::Tap(GameObject& object) {
    if (!object.ActiveInHierarchy()) {
        return false;
    }
    auto rect = ScreenRectOf(object);
    if (!rect) {
        return false;
    }
    Engine& engine = Engine::Get();
    const Vec2 centre = rect->Centre();
    const auto now = static_cast<int64_t>(engine.Time() * 1000);
    engine.Pointer().Inject({PointerAction::Down, centre.x, centre.y, now});
    engine.RunFrame();
    engine.Pointer().Inject({PointerAction::Up, centre.x, centre.y, now});
    engine.RunFrame();
    return true;
}

void TerminalFrontEnd::Command(const std::string& line) {
    if (line == "q" || line == "quit") {
        _quit = true;
        return;
    }
    if (line.empty()) {
        return;
    }
    size_t used = 0;
    int index = 0;
    try {
        index = std::stoi(line, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != line.size() || index < 1 || static_cast<size_t>(index) > _shown.actions.size()) {
        _out << "(type a number from the list, or q)\n> " << std::flush;
        return;
    }
    if (auto run = _shown.actions[static_cast<size_t>(index) - 1].run) {
        run();
    }
}

void TerminalFrontEnd::Refresh() {
    if (!_describer) {
        return;
    }
    _shown = _describer();
    std::string text = Render(_shown);
    if (text != _printed) {
        _printed = text;
        _out << "\n" << text << std::flush;
    }
}

int TerminalFrontEnd::Run() {
    Engine& engine = Engine::Get();
    // Lines typed reach the main thread through the dispatcher's queue.
    auto lines = std::make_shared<std::vector<std::string>>();
    auto lock = std::make_shared<std::mutex>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread reader([this, lines, lock, ended] {
        std::string line;
        while (std::getline(_in, line)) {
            std::lock_guard guard(*lock);
            lines->push_back(line);
        }
        ended->store(true);
    });
    reader.detach();

    const auto frame = std::chrono::duration<double>(1.0 / 60.0);
    auto nextView = std::chrono::steady_clock::now();
    while (!engine.QuitRequested() && !_quit) {
        const auto start = std::chrono::steady_clock::now();
        engine.RunFrame();
        std::vector<std::string> typed;
        {
            std::lock_guard guard(*lock);
            typed.swap(*lines);
        }
        for (const auto& line : typed) {
            Command(line);
        }
        if (start >= nextView || !typed.empty()) {
            Refresh();
            nextView = start + std::chrono::milliseconds(100);
        }
        if (ended->load()) {
            std::lock_guard guard(*lock);
            if (lines->empty()) {
                break;
            }
        }
        std::this_thread::sleep_until(start + frame);
    }
    _out << "\n" << std::flush;
    return engine.QuitRequested() ? engine.ExitCode() : 0;
}

}  // namespace engine
