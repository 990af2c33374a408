/*
 * Writes a WAV clip for each memory and clears out the clips that no longer belong.
 * WriteMemoryNarrations takes speech from the synthesiser or falls back to SilentClip, stores the
 * bytes through WriteAside and remembers the names it wrote. Once the writes have succeeded, it
 * removes the files that IsNarrationFile recognises and that are not among those names.
 * MemoryNarrationFile and IsNarrationFile must agree on the name pattern, or stale clips would
 * stay behind.
 */
#include "story/format/memory_narration.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>

namespace oru {

namespace {

namespace fs = std::filesystem;

// The rate espeak-ng speaks at, so silent and spoken clips match.
constexpr uint32_t kRate = 22050;
constexpr const char* kPrefix = "memory_";
constexpr const char* kExtension = ".wav";
constexpr const char* kPartSuffix = ".part";

// Low byte first whatever the machine's own byte order, as RIFF files require; Put32 does the
// same.
void Put16(std::string& out, uint16_t value) {
    out.push_back(static_cast<char>(value & 0xff));
    out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// "memory_<digits>.wav" (or a ".part" left by a stopped run): the files
// this writer owns in its folder, and the only ones it ever removes.
bool IsNarrationFile(const std::string& name) {
    std::string stem = name;
    if (stem.ends_with(kPartSuffix)) {
        stem.resize(stem.size() - std::string_view(kPartSuffix).size());
    }
    if (!stem.starts_with(kPrefix) || !stem.ends_with(kExtension)) {
        return false;
    }
    // The prefix and the extension cannot overlap, so the subtraction does not wrap; "memory_.wav"
    // leaves no digits and is refused.
    const std::string_view digits(
        stem.data() + std::string_view(kPrefix).size(),
        stem.size() - std::string_view(kPrefix).size() - std::string_view(kExtension).size());
    // Ids are signed, so MemoryNarrationFile can produce "memory_-3.wav". A lone minus sign is not
    // enough.
    const size_t sign = digits.starts_with('-') ? 1 : 0;
    return digits.size() > sign &&
           std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(sign), digits.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

engine::ErrorOr<void> WriteAside(const fs::path& target, const std::string& bytes) {
    const fs::path part = target.string() + kPartSuffix;
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << bytes;
        // Closing before the check flushes the buffer, so a full disk shows up here and not after
        // the rename.
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(part, ignored);
            return engine::Error{"cannot write " + part.string()};
        }
    }
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) {
        fs::remove(part, ec);
        return engine::Error{"cannot move " + part.string() + " into place"};
    }
    return {};
}

}  // namespace

std::string MemoryNarrationFile(int64_t id) {
    return kPrefix + std::to_string(id) + kExtension;
}

// Half a second is 11025 samples, so 22050 data bytes and a RIFF size of 22086: the 36 header
// bytes that follow the size field, plus the data. A negative length gives a valid clip without
// samples.
std::string SilentClip(double seconds) {
    const auto samples = static_cast<uint32_t>(std::lround(std::max(0.0, seconds) * kRate));
    const uint32_t dataBytes = samples * 2;
    std::string wav = "RIFF";
    Put32(wav, 36 + dataBytes);
    wav += "WAVEfmt ";
    Put32(wav, 16);
    Put16(wav, 1);  // PCM
    Put16(wav, 1);  // mono
    Put32(wav, kRate);
    Put32(wav, kRate * 2);
    Put16(wav, 2);
    Put16(wav, 16);
    wav += "data";
    Put32(wav, dataBytes);
    wav.append(dataBytes, '\0');
    return wav;
}

engine::ErrorOr<void> WriteMemoryNarrations(const std::vector<MemoryText>& memories,
                                            const std::string& outDir,
                                            const LineSynthesizer& synthesize,
                                            NarrationReport& report) {
    const fs::path dir(outDir);
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The outcome is tested rather than the error code, so a folder that already exists is fine,
    // while a plain file of that name is an error.
    if (!fs::is_directory(dir, ec)) {
        return engine::Error{"cannot make the folder " + outDir};
    }
    std::set<std::string> kept;
    for (const auto& memory : memories) {
        const std::string name = MemoryNarrationFile(memory.id);
        std::optional<std::string> clip;
        if (memory.text.empty()) {
            report.warnings.push_back("memory " + std::to_string(memory.id) +
                                      " has no text, its narration is silent");
        } else if (synthesize) {
            clip = synthesize(SpokenText(memory.text));
            if (!clip) {
                report.warnings.push_back("memory " + std::to_string(memory.id) +
                                          ": no voice, its narration is silent");
            }
        }
        if (clip) {
            ++report.voiced;
        } else {
            clip = SilentClip(kSilentNarrationSeconds);
            ++report.silent;
        }
        TRY(WriteAside(dir / name, *clip));
        kept.insert(name);
        report.written.push_back(name);
    }
    // A memory taken out of the seed takes its narration with it.
    std::vector<fs::path> stale;
    // Stale paths are gathered first, since removing entries during the walk could disturb it.
    // Leftover ".part" files are not in kept, so they go too.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!kept.contains(name) && IsNarrationFile(name)) {
            stale.push_back(entry.path());
        }
    }
    for (const auto& path : stale) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    return {};
}

}  // namespace oru
