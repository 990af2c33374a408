#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio.h"
#include "engine/object.h"
#include "story/format/story_data.h"

namespace oru {

class StoryContainer;

// Oru's voice clips, decoded on a worker before their line is shown, so a
// new line starts without a decode on the frame. A line's voice belongs
// with its text: a clip that is not ready when the line starts plays as
// soon as it is, unless the line has been up for longer than
// kLateLimitSeconds by then (a voice that begins well into the reading
// sounds out of step, so the line goes unvoiced instead).
class VoiceClips {
  public:
    // Three frames at 60 Hz: one decode on a worker takes well under that.
    static constexpr double kLateLimitSeconds = 0.05;
    // Lines looked ahead of the current one are at most this many steps
    // down (past answers and automatic steps), and at most kMaxAhead clips.
    static constexpr int kLookAheadDepth = 3;
    static constexpr size_t kMaxAhead = 8;

    // Where a node's clip comes from: the package of its story, or null
    // when none of the known packages holds the node.
    using PackageOf = std::function<const StoryContainer*(const PlotNode& node)>;

    explicit VoiceClips(PackageOf packageOf);
    ~VoiceClips();
    VoiceClips(const VoiceClips&) = delete;
    VoiceClips& operator=(const VoiceClips&) = delete;

    // Starts decoding the clips of the lines that may follow `node` (its
    // own too), and lets go of clips no longer ahead.
    void PrepareAround(const PlotNodePtr& node);
    // The same for the lines that may follow any of `nodes` (answers or
    // topics on offer).
    void PrepareAround(const std::vector<PlotNodePtr>& nodes);

    // Plays the clip of `node` on `player`: at once when it is ready, else
    // when it arrives (within the late limit). The player is stopped and
    // left without a clip meanwhile; a later call takes its place.
    void PlayFor(const PlotNodePtr& node, engine::AudioSource* player);

    // The clip of `node` if it is decoded; null otherwise.
    engine::AudioClipPtr Ready(const PlotNode& node) const;
    // Clips ready or being decoded.
    size_t Held() const { return _clips.size(); }

  private:
    using Key = std::pair<const StoryData*, std::string>;
    struct Entry {
        // Holds the story, so no other story takes its address while listed.
        PlotNodePtr node;
        engine::AudioClipPtr clip;
        bool pending = false;
        bool failed = false;
    };
    struct Waiting {
        Key key;
        engine::Ref<engine::AudioSource> player;
        double deadline = 0;
    };

    static std::optional<Key> KeyOf(const PlotNode& node);
    void Prepare(const PlotNodePtr& node);
    void Arrived(const Key& key, engine::AudioClipPtr clip);
    void Collect(const PlotNodePtr& node, int depth, std::vector<PlotNodePtr>& out) const;
    void KeepOnly(const std::vector<PlotNodePtr>& nodes);

    PackageOf _packageOf;
    std::map<Key, Entry> _clips;
    std::optional<Waiting> _waiting;
    // Decodes still under way hold this weakly: they hand nothing back to a
    // cache that is gone.
    std::shared_ptr<VoiceClips*> _self;
};

}  // namespace oru
