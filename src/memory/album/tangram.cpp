/*
 * Builds a card's puzzle and fills it with the cover picture. TangramFactory makes the puzzle from
 * a template, and SetChip then prepares the pieces, asks LoadCoverPicture for the cover and turns
 * on the masks of the collected chips. A packaged cover comes back as a sprite path and a
 * downloaded one as pixels, so each has its own way into the pieces. The cover and the masks are
 * independent: a piece may be turned on before its picture has arrived.
 */
#include "memory/album/tangram.h"

#include "app/core/resources_mgr.h"
#include "business/network/http_image_loader.h"
#include "platform/klog.h"

namespace oru {

namespace {
constexpr KLog::Tag kTag{"Tangram"};

// The match is case-sensitive and covers the start of the address only; whatever fails it is
// treated as a packaged picture.
bool IsDownloadAddress(const std::string& address) {
    return address.starts_with("http://") || address.starts_with("https://");
}
}  // namespace

void LoadCoverPicture(const std::string& coverPath,
                      std::function<void(const std::string& spritePath)> onSprite,
                      std::function<void(const engine::Picture&, const std::string&)> onPixels) {
    if (coverPath.empty()) {
        KLog::Warning(kTag, "memory card without a cover");
        return;
    }
    if (IsDownloadAddress(coverPath)) {
        // The request outlives this call, so the callback is moved into the lambda rather than
        // captured by reference.
        HttpImageLoader::Instance().LoadImg<engine::Picture>(
            coverPath, ImageLoaderType::png,
            [onPixels = std::move(onPixels)](engine::Picture picture, const std::string& url) {
                if (onPixels) {
                    onPixels(picture, url);
                }
            });
        return;
    }
    // The database names packaged covers by their bare path.
    const std::string uri = coverPath.starts_with(ImageLoader::Scheme)
                                ? coverPath
                                : std::string(ImageLoader::Scheme) + coverPath;
    const std::string path = uri.substr(ImageLoader::Scheme.size());
    // The lambda captures locals by reference, so it has to run before LoadImage returns. The
    // loaded picture itself serves only as proof that the path works; the sprite is passed on by
    // path.
    ImageLoader::LoadImage<engine::Picture>(
        uri, [&](std::shared_ptr<const engine::Picture> picture) {
            if (!picture) {
                KLog::Warning(kTag, "cover {0} does not load", coverPath);
                return;
            }
            if (onSprite) {
                onSprite(path);
            }
        });
}

// ---- Tangram ----

void Tangram::Awake() {
    PreparePieces();
}

void Tangram::PreparePieces() {
    // A second run would hide pieces that SetChip has already shown and add each of them to the
    // lists again.
    if (_prepared) {
        return;
    }
    _prepared = true;
    for (engine::GameObject* mask : FindAllChipTransforms()) {
        if (!mask) {
            continue;
        }
        // Hiding comes before the picture check, so a mask without a picture stays hidden as well.
        mask->SetActive(false);
        engine::GameObject* holder = mask->FindChild("Image");
        engine::Image* image = holder ? holder->GetComponent<engine::Image>() : nullptr;
        if (!image) {
            KLog::Warning(kTag, "piece {0} has no picture", mask->Path());
            continue;
        }
        // An image without a picture would draw a plain rectangle.
        image->sprite.clear();
        image->SetEnabled(false);
        // The two lists grow together, so one index names the same piece in Mask and PieceImage.
        _mTangramMasks.emplace_back(mask);
        _mImages.emplace_back(image);
    }
}

std::vector<engine::GameObject*> Tangram::FindMasks(int count) {
    std::vector<engine::GameObject*> masks;
    for (int i = 1; i <= count; ++i) {
        const std::string name = "TangramMask" + std::to_string(i);
        engine::GameObject* mask = gameObject().FindChild(name);
        if (!mask) {
            KLog::Warning(kTag, "{0} has no {1}", gameObject().Path(), name);
        }
        // A missing mask is still added, as null; PreparePieces skips it.
        masks.push_back(mask);
    }
    return masks;
}

engine::GameObject* Tangram::Mask(size_t index) const {
    return index < _mTangramMasks.size() ? _mTangramMasks[index].get() : nullptr;
}

engine::Image* Tangram::PieceImage(size_t index) const {
    return index < _mImages.size() ? _mImages[index].get() : nullptr;
}

void Tangram::SetChip(const std::string& coverPath, const std::vector<Chip>& chips) {
    // SetChip may be called before Awake has run, and the lists it needs would then be empty.
    PreparePieces();
    // A download can finish after the card is gone; the callbacks test this reference before they
    // touch the puzzle.
    engine::Ref<Tangram> self(this);
    LoadCoverPicture(
        coverPath,
        [self](const std::string& sprite) {
            if (self) {
                self->ShowCover(sprite);
            }
        },
        [self](const engine::Picture& picture, const std::string& name) {
            if (self) {
                self->ShowCoverPixels(picture, name);
            }
        });
    for (const Chip& chip : chips) {
        // Positions count from 0 and mask names from 1: with all four masks found, _pos 2 shows
        // TangramMask3 and _pos 4 is ignored.
        if (chip._pos >= 0 && static_cast<size_t>(chip._pos) < _mTangramMasks.size()) {
            if (auto* mask = _mTangramMasks[static_cast<size_t>(chip._pos)].get()) {
                mask->SetActive(true);
            }
        }
    }
}

void Tangram::ShowCover(const std::string& spritePath) {
    // Hidden pieces get the picture too, so turning on a mask later needs no new load.
    for (auto& image : _mImages) {
        if (image) {
            image->sprite = spritePath;
            image->SetEnabled(true);
        }
    }
}

void Tangram::ShowCoverPixels(const engine::Picture& picture, const std::string& name) {
    for (auto& image : _mImages) {
        if (!image) {
            continue;
        }
        engine::GameObject& holder = image->gameObject();
        auto* raw = holder.GetComponent<engine::RawImage>();
        // The RawImage is made for the first downloaded cover and used again for later ones. It
        // takes no raycasts, so it does not catch taps meant for the card.
        if (!raw) {
            raw = holder.AddComponent<engine::RawImage>();
            raw->raycastTarget = false;
        }
        raw->SetPixels(picture, name);
    }
}

// ---- TangramFactory ----

Tangram* TangramFactory::CreateTangram(int type, engine::GameObject* parent) {
    const char* path = nullptr;
    // The enum has int as its fixed base, so casting another number is well defined: 2 matches no
    // case, path stays null and no puzzle is made.
    switch (static_cast<Type>(type)) {
        case Type::One:
            path = TANGRAM_ONE_PREFAB_PATH;
            break;
        case Type::Four:
            path = TANGRAM_FOUR_PREFAB_PATH;
            break;
    }
    if (!path) {
        return nullptr;
    }
    engine::GameObject* made = ResourcesMgr::GetInstance().LoadAsset(path, true, parent);
    if (!made) {
        return nullptr;
    }
    auto* tangram = made->GetComponent<Tangram>();
    if (!tangram) {
        KLog::Error(kTag, "{0} carries no puzzle", path);
        // The object already hangs under the parent, so it has to be removed before reporting
        // failure.
        engine::GameObject::Destroy(made);
        return nullptr;
    }
    return tangram;
}

}  // namespace oru
