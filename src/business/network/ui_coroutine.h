#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/coroutine.h"
#include "engine/object.h"

namespace oru {

// Runs the business package's requests. Lives on its own object, made on
// first use and kept across scene changes, so a request outlives the
// screen that started it.
class UiCoroutine : public engine::Component {
  public:
    static constexpr const char* InstanceObjName = "UiCoroutine";
    std::string_view Kind() const override { return "UiCoroutine"; }

    static UiCoroutine& Instance();

    // Starts `task` owned by this object; an empty task gives an empty handle.
    engine::RoutineHandle StartTask(engine::Task task);
    // An object built from a view template, under `parent` (the scene root
    // when null); null, logged, when the template is wrong.
    engine::GameObject* NewObj(const nlohmann::json& view, engine::GameObject* parent = nullptr);
    // Destroys the object at the end of the frame; null is ignored.
    void Destory(engine::GameObject* object);
};

}  // namespace oru
