/*
 * Decodes the voices of upcoming lines on a worker and starts each one with its line.
 * PrepareAround gathers the lines ahead, drops entries that are no longer needed and starts the
 * missing decodes. A finished decode is queued back to the main thread, where Arrived stores it
 * and plays it if PlayFor is waiting for that clip. The worker touches neither `_clips` nor
 * `_waiting`, which therefore need no lock as long as the methods are called on the main thread.
 */
#include "story/voice_clips.h"

#include <algorithm>
#include <set>

#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/log.h"
#include "story/story_container.h"

namespace oru {

namespace {
constexpr const char* kTag = "VoiceClips";
}  // namespace

VoiceClips::VoiceClips(PackageOf packageOf)
    : _packageOf(std::move(packageOf)), _self(std::make_shared<VoiceClips*>(this)) {}

VoiceClips::~VoiceClips() = default;

// Only a passive response with a sound name and a section has a voice. The story's address is part
// of the key, so equal sound names in two stories stay separate entries.
std::optional<VoiceClips::Key> VoiceClips::KeyOf(const PlotNode& node) {
    if (node.Type() != PlotNode::TYPE_PASSIVE_RESPONSE || node.SoundName.empty() ||
        !node.Section()) {
        return std::nullopt;
    }
    return Key{&node.Section()->Story(), node.SoundName};
}

void VoiceClips::Collect(const PlotNodePtr& node, int depth, std::vector<PlotNodePtr>& out) const {
    // The cap counts the whole list, which PrepareAround shares among its nodes: the earlier
    // answers on offer may use up all 8 places.
    if (!node || depth > kLookAheadDepth || out.size() >= kMaxAhead) {
        return;
    }
    if (KeyOf(*node)) {
        out.push_back(node);
    }
    if (depth == kLookAheadDepth) {
        return;
    }
    // A line is followed by its children directly; answers and automatic
    // steps lead on to the line behind them, which is the one to prepare.
    for (const PlotNodePtr& child : node->Children()) {
        if (child && std::find(out.begin(), out.end(), child) == out.end()) {
            const bool line = child->Type() == PlotNode::TYPE_PASSIVE_RESPONSE;
            Collect(child, line ? kLookAheadDepth - 1 : depth + 1, out);
        }
    }
}

void VoiceClips::PrepareAround(const PlotNodePtr& node) {
    PrepareAround(std::vector<PlotNodePtr>{node});
}

void VoiceClips::PrepareAround(const std::vector<PlotNodePtr>& nodes) {
    std::vector<PlotNodePtr> ahead;
    for (const PlotNodePtr& node : nodes) {
        Collect(node, 0, ahead);
    }
    KeepOnly(ahead);
    for (const PlotNodePtr& node : ahead) {
        Prepare(node);
    }
}

void VoiceClips::KeepOnly(const std::vector<PlotNodePtr>& nodes) {
    std::set<Key> keep;
    for (const PlotNodePtr& node : nodes) {
        // Safe to dereference, as Collect lists only nodes that have a key.
        keep.insert(*KeyOf(*node));
    }
    if (_waiting) {
        keep.insert(_waiting->key);
    }
    // Decodes under way stay listed so they are not started twice.
    std::erase_if(_clips, [&](const auto& item) {
        return !item.second.pending && !keep.contains(item.first);
    });
}

void VoiceClips::Prepare(const PlotNodePtr& node) {
    auto key = KeyOf(*node);
    // A failed entry counts as listed too, so a missing or broken clip is not tried again until
    // KeepOnly has dropped it.
    if (!key || _clips.contains(*key)) {
        return;
    }
    Entry& entry = _clips[*key];
    entry.node = node;
    const StoryContainer* package = _packageOf ? _packageOf(*node) : nullptr;
    // The package is read here: its archive belongs to the main thread.
    auto bytes = package ? package->ReadPackageFile(node->SoundName) : std::nullopt;
    if (!bytes) {
        entry.failed = true;
        return;
    }
    // The device opens on this thread; a worker only decodes into it.
    engine::AudioDevice::Instance().EnsureOpen();
    // While this is set, KeepOnly spares the entry and PlayFor is willing to wait for it; Arrived
    // clears it.
    entry.pending = true;
    std::weak_ptr<VoiceClips*> self = _self;
    engine::Dispatcher::Instance().RunAsync([self, key = *key, bytes = std::move(*bytes)] {
        auto decoded = engine::AudioClip::Decode(key.second, bytes);
        engine::AudioClipPtr clip;
        if (decoded) {
            clip = decoded.release_value();
        } else {
            // The clip stays null but is still sent back, because otherwise the entry would remain
            // pending for good.
            engine::Log::Error(
                kTag, "cannot decode voice '" + key.second + "': " + decoded.error().message);
        }
        engine::Dispatcher::Instance().QueueOnMainThread([self, key, clip] {
            if (auto alive = self.lock()) {
                (*alive)->Arrived(key, clip);
            }
        });
    });
}

void VoiceClips::Arrived(const Key& key, engine::AudioClipPtr clip) {
    if (auto it = _clips.find(key); it != _clips.end()) {
        it->second.pending = false;
        it->second.failed = !clip;
        it->second.clip = clip;
    }
    // No line is waiting for this clip, so it just stays in the cache for a later PlayFor.
    if (!_waiting || _waiting->key != key) {
        return;
    }
    // The wait ends here whatever follows, so a failed or late clip leaves no request behind.
    Waiting waiting = std::move(*_waiting);
    _waiting.reset();
    auto* player = waiting.player.get();
    // A line shown at 10.00 has its deadline at 10.05: a clip arriving at 10.04 plays, one at
    // 10.10 does not but remains cached. The small margin absorbs rounding right at the limit.
    if (!player || !clip || engine::Engine::Get().Time() > waiting.deadline + 1e-9) {
        return;
    }
    player->SetClip(clip);
    player->Play();
}

engine::AudioClipPtr VoiceClips::Ready(const PlotNode& node) const {
    auto key = KeyOf(node);
    if (!key) {
        return nullptr;
    }
    auto it = _clips.find(*key);
    // An entry that is pending or failed has a null clip, so it answers like one that is not
    // listed.
    return it == _clips.end() ? nullptr : it->second.clip;
}

void VoiceClips::PlayFor(const PlotNodePtr& node, engine::AudioSource* player) {
    // Dropped before any early return, so the voice of an earlier line cannot start under a new
    // line that has none.
    _waiting.reset();
    if (!player) {
        return;
    }
    player->Stop();
    player->SetClip(nullptr);
    auto key = node ? KeyOf(*node) : std::nullopt;
    if (!key) {
        return;
    }
    if (auto clip = Ready(*node)) {
        player->SetClip(clip);
        player->Play();
        return;
    }
    // Does nothing when the decode is already listed; either way the entry then tells whether
    // there is something to wait for.
    Prepare(node);
    auto it = _clips.find(*key);
    if (it == _clips.end() || !it->second.pending) {
        return;  // nothing to play: no such clip, or it failed to decode
    }
    // The limit runs from the moment the line starts, not from the start of the decode.
    _waiting = Waiting{*key, player, engine::Engine::Get().Time() + kLateLimitSeconds};
}

}  // namespace oru
