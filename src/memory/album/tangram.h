#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"
#include "engine/ui.h"
#include "storage/memory_bean.h"

namespace oru {

// A memory card's puzzle: the cover picture cut into pieces, one alpha mask
// per piece ("TangramMask1", ...), each mask holding a child "Image" that
// spans the whole puzzle, so every mask lets through its own piece of the
// one picture. A piece shows only once its chip is collected.
class Tangram : public engine::Component {
  public:
    void Awake() override;

    // Loads the cover and gives it to every piece; shows the pieces of the
    // collected positions. Positions beyond the pieces are left out.
    void SetChip(const std::string& coverPath, const std::vector<Chip>& chips);

    size_t PieceCount() const { return _mTangramMasks.size(); }
    // Piece `index` (0-based): its mask and the picture inside it.
    engine::GameObject* Mask(size_t index) const;
    engine::Image* PieceImage(size_t index) const;

  protected:
    // The mask objects of the pieces, in piece order.
    virtual std::vector<engine::GameObject*> FindAllChipTransforms() = 0;
    std::vector<engine::GameObject*> FindMasks(int count);

  private:
    // Finds the pieces once, hides them and empties their pictures.
    void PreparePieces();
    void ShowCover(const std::string& spritePath);
    void ShowCoverPixels(const engine::Picture& picture, const std::string& name);

    bool _prepared = false;
    std::vector<engine::Ref<engine::GameObject>> _mTangramMasks;
    std::vector<engine::Ref<engine::Image>> _mImages;
};

// One piece: the whole card.
class TangramOne : public Tangram {
  public:
    std::string_view Kind() const override { return "TangramOne"; }

  protected:
    std::vector<engine::GameObject*> FindAllChipTransforms() override { return FindMasks(1); }
};

// Four pieces that tile the card.
class TangramFour : public Tangram {
  public:
    std::string_view Kind() const override { return "TangramFour"; }

  protected:
    std::vector<engine::GameObject*> FindAllChipTransforms() override { return FindMasks(4); }
};

class TangramFactory {
  public:
    enum class Type : int { One = 1, Four = 4 };
    static constexpr const char* TANGRAM_ONE_PREFAB_PATH = "Prefabs/Memory/Tangram_1";
    static constexpr const char* TANGRAM_FOUR_PREFAB_PATH = "Prefabs/Memory/Tangram_4";

    // A new puzzle of `type` pieces under `parent`, stretched over it; null
    // for a piece count the album has no puzzle for, or a broken template.
    static Tangram* CreateTangram(int type, engine::GameObject* parent);
};

// Hands a cover address's picture to `onSprite` (a packaged picture: its
// resource path) or to `onPixels` (a downloaded one). Plain resource paths
// and "resource://" addresses load at once; "http(s)://" ones arrive later.
// Nothing is called when the picture cannot be had.
void LoadCoverPicture(const std::string& coverPath,
                      std::function<void(const std::string& spritePath)> onSprite,
                      std::function<void(const engine::Picture&, const std::string&)> onPixels);

}  // namespace oru
