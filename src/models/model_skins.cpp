/*
 * Puts an outfit on a rig by writing its id, as a number, into one rig parameter. The controller
 * loads the stored id at start and hands it to the rig in each LateUpdate. SetSkin alters only the
 * id held in memory, so a choice reaches the store only through SaveSkin.
 */
#include "models/model_skins.h"

#include "storage/prefs.h"

namespace oru {

bool ModelSkinUtils::Change(engine::RigModel* model, int skinId) {
    // Zero is a real outfit value, so -1 alone means no choice.
    if (skinId == ModelSkinConstants::None || model == nullptr) {
        return false;
    }
    engine::GameObject* holder = model->gameObject().Find(SkinParameterPath);
    auto* parameter = holder ? holder->GetComponent<engine::RigParameter>() : nullptr;
    if (parameter == nullptr) {
        return false;
    }
    parameter->Set(static_cast<float>(skinId));
    return true;
}

void ModelSkinController::Configure(const nlohmann::json& properties) {
    modelName = properties.value("modelName", modelName);
}

void ModelSkinController::Start() {
    _currentSkinId = GetSavedSkin();
}

void ModelSkinController::LateUpdate() {
    ModelSkinUtils::Change(Model(), _currentSkinId);
}

void ModelSkinController::SaveSkin() {
    PrefsUtils::SetCurrentHumanSkin(_currentSkinId, modelName);
}

int ModelSkinController::GetSavedSkin() const {
    return PrefsUtils::GetCurrentHumanSkin(modelName);
}

engine::RigModel* ModelSkinController::Model() {
    if (!_model) {
        _model = gameObject().GetComponent<engine::RigModel>();
        if (!_model) {
            _model = gameObject().GetComponentInChildren<engine::RigModel>(true);
        }
    }
    return _model.get();
}

}  // namespace oru
