#pragma once

#include <optional>
#include <string>

#include "engine/object.h"
#include "engine/rig.h"

namespace oru {

// Oru's five outfits: values of her rig's outfit parameter. The wardrobe
// sells four of them; the dress has no good of its own any more.
struct ModelSkinConstants {
    static constexpr int Normal = -30;       // white T-shirt
    static constexpr int Jack = -15;         // casual set
    static constexpr int Yellow = 0;         // dog pyjamas
    static constexpr int Noble = 15;         // dress
    static constexpr int CollegeStyle = 30;  // college style
    // No outfit chosen: the parameter is left to the animations.
    static constexpr int None = -1;
};

class ModelSkinUtils {
  public:
    // Where the outfit parameter sits below the rig's object.
    static constexpr const char* SkinParameterPath = "Parameters/Param";

    // Sets the outfit; false for -1 or a rig without the parameter.
    static bool Change(engine::RigModel* model, int skinId);
};

// Dresses a rigged model in the stored outfit and keeps it on: the value is
// applied after the frame's animations, so no animation undoes it. The
// wardrobe previews with `SetSkin`, keeps with `SaveSkin` and compares
// against `GetSavedSkin`.
class ModelSkinController : public engine::Component {
  public:
    std::string_view Kind() const override { return "ModelSkinController"; }
    void Configure(const nlohmann::json& properties) override;
    void Start() override;
    void LateUpdate() override;
    // The outfit worn now, which a wardrobe preview changes at once.
    std::optional<nlohmann::json> DumpState() const override {
        return nlohmann::json{{"skin", _currentSkinId}};
    }

    int Skin() const { return _currentSkinId; }
    void SetSkin(int skinId) { _currentSkinId = skinId; }
    void SaveSkin();
    int GetSavedSkin() const;

    // The store's key is this name followed by "human_model_skin".
    std::string modelName = "oru";

  private:
    engine::RigModel* Model();

    int _currentSkinId = ModelSkinConstants::None;
    engine::Ref<engine::RigModel> _model;
};

}  // namespace oru
