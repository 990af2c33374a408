#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The bodies of the fuzz targets. The fuzzer executables and the replay
// test in the normal build call the same functions, so every crash the
// fuzzer found stays a test.
namespace oru::fuzz {

// One input to one reader: any bytes must be handled without a crash, and
// the rules each function checks must hold for them. A broken rule goes to
// Violation().
using TargetFunction = void (*)(std::string_view input);

struct Target {
    const char* name;  // also the folder of its corpus and regressions
    TargetFunction run;
};

// The story document parser, the checker and the figures over the same text.
void StoryDocument(std::string_view input);
// A ".st" package as the story tool and as the player read it.
void StoryPackage(std::string_view input);
// Scene and page addresses as the router reads and writes them.
void SceneAddress(std::string_view input);
// The app server's request bodies: the first byte picks a hex envelope as
// sent or clear text to be sealed first.
void ServicesEnvelope(std::string_view input);
// The device-login service's form bodies.
void ServicesForm(std::string_view input);
// A run of typed writes and reads on a settings store and through Prefs,
// against a plain map.
void SettingsValues(std::string_view input);
// The PNG reader of our own pictures, against libpng.
void PicturePng(std::string_view input);

const std::vector<Target>& Targets();

// What a broken rule does: by default it prints `what` and aborts, which is
// how the fuzzer learns of it; the replay test records it instead.
using ViolationHandler = std::function<void(const std::string& what)>;
void SetViolationHandler(ViolationHandler handler);
void Violation(const std::string& what);

}  // namespace oru::fuzz
