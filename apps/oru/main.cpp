#include <iostream>
#include <string>
#include <vector>

#include "engine/app_runner.h"
#include "engine/engine.h"
#include "engine/rig.h"
#include "engine/ui.h"

namespace {

// The first scene until the start-up flow arrives: Oru and Pim under a
// title, and a start button at which Oru greets the user.
engine::ErrorOr<void> SetUpScenes() {
    auto& scenes = engine::Engine::Get().Scenes();
    scenes.RegisterTemplate("Splash", "Scenes/Splash", [](engine::Scene& scene) {
        engine::GameObject* title = scene.Find("Canvas/Title");
        engine::GameObject* button = scene.Find("Canvas/StartButton");
        if (!title || !button) {
            return;
        }
        engine::Ref<engine::Text> text(title->GetComponent<engine::Text>());
        engine::GameObject* oru = scene.Find("Canvas/Oru");
        engine::Ref<engine::RigModel> rig(oru ? oru->GetComponent<engine::RigModel>() : nullptr);
        button->GetComponent<engine::Button>()->AddListener([text, rig] {
            if (text) {
                text->text = "你好，我是Oru";
            }
            if (rig) {
                rig->SetParameter("ParamMouthOpenY", 1);
            }
        });
    });
    if (!scenes.LoadScene("Splash")) {
        return engine::Error{"the first scene could not be loaded"};
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    auto options = engine::ParseCommandLine(args);
    if (!options) {
        std::cerr << "oru: " << options.error().message << "\n" << engine::UsageText("oru");
        return 2;
    }
    if (options->help) {
        std::cout << engine::UsageText("oru");
        return 0;
    }
    if (options->version) {
        std::cout << "oru " << ORU_VERSION << "\n";
        return 0;
    }
    return engine::RunApp(options.value(), SetUpScenes);
}
