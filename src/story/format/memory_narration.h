#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/error.h"
#include "story/format/growth_rules.h"
#include "story/format/story_pack.h"

namespace oru {

// The file a memory's narration ships as, under Audio/Memory/ in the
// assets: "memory_<id>.wav", which the audio loader finds as
// "Audio/Memory/memory_<id>".
std::string MemoryNarrationFile(int64_t id);

// `seconds` of silence as a mono 16-bit WAV at the voices' rate: what a
// memory says when no voice could be made, so its clip is never missing.
std::string SilentClip(double seconds);

inline constexpr double kSilentNarrationSeconds = 0.5;

struct NarrationReport {
    int voiced = 0;                    // clips spoken by the synthesiser
    int silent = 0;                    // clips that are silence
    std::vector<std::string> written;  // file names, in id order
    std::vector<std::string> warnings;
};

// Writes one clip per memory into `outDir`: its text, as SpokenText reads
// it, spoken by `synthesize`; silence for a memory without text, without a
// synthesiser or when it fails. Each clip is written aside and renamed into
// place, so a build stopped halfway leaves no cut clip under a real name.
// Clips of memories the list no longer holds are removed. An error when
// the folder or a clip cannot be written; `report` says what was done.
engine::ErrorOr<void> WriteMemoryNarrations(const std::vector<MemoryText>& memories,
                                            const std::string& outDir,
                                            const LineSynthesizer& synthesize,
                                            NarrationReport& report);

}  // namespace oru
