/*
 * Loads story text and reads single entries of a zip archive through libzip. ReadStoryText looks
 * at the first two bytes of a file to choose between returning it as it is and going through
 * StoryPackage, where Open makes the archive handle that Read and EntryNames then use. That handle
 * has one owner, the package, and is released with it.
 */
#include "story/format/story_package.h"

#include <zip.h>

#include <fstream>
#include <sstream>

namespace oru {

void StoryPackage::Closer::operator()(zip* archive) const {
    // Discarding releases the handle without writing anything, and unlike zip_close it cannot fail
    // and leave the archive open.
    zip_discard(archive);
}

StoryPackage::StoryPackage(std::unique_ptr<zip, Closer> archive) : _archive(std::move(archive)) {}
StoryPackage::StoryPackage(StoryPackage&&) noexcept = default;
StoryPackage& StoryPackage::operator=(StoryPackage&&) noexcept = default;
StoryPackage::~StoryPackage() = default;

engine::ErrorOr<StoryPackage> StoryPackage::Open(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) {
        return engine::Error{"not a readable zip package (zip error " + std::to_string(error) +
                             ")"};
    }
    return StoryPackage(std::unique_ptr<zip, Closer>(archive));
}

engine::ErrorOr<std::string> StoryPackage::Read(const std::string& name) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (name.empty() || zip_stat(_archive.get(), name.c_str(), 0, &stat) != 0 ||
        !(stat.valid & ZIP_STAT_SIZE)) {
        return engine::Error{"the package holds no " + name};
    }
    // The size is what the archive claims, so it is checked before it decides the allocation
    // below.
    if (stat.size > kMaxEntryBytes) {
        return engine::Error{name + " is too large"};
    }
    zip_file_t* file = zip_fopen(_archive.get(), name.c_str(), 0);
    if (!file) {
        return engine::Error{"cannot read " + name};
    }
    std::string bytes(static_cast<size_t>(stat.size), '\0');
    // An empty entry skips the read and succeeds with an empty string; for others a short read is
    // an error.
    zip_int64_t read = bytes.empty() ? 0 : zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) {
        return engine::Error{"cannot read " + name};
    }
    return bytes;
}

std::vector<std::string> StoryPackage::EntryNames() const {
    std::vector<std::string> names;
    zip_int64_t count = zip_get_num_entries(_archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(_archive.get(), static_cast<zip_uint64_t>(i), 0)) {
            names.emplace_back(name);
        }
    }
    return names;
}

engine::ErrorOr<std::string> ReadStoryText(const std::string& path,
                                           std::optional<std::vector<std::string>>* entries) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return engine::Error{"cannot open"};
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = buffer.str();
    // Zip records begin with these two bytes and JSON text cannot, so the content decides and the
    // file's extension plays no part.
    if (bytes.rfind("PK", 0) != 0) {
        return bytes;
    }
    auto package = StoryPackage::Open(path);
    if (!package) {
        return package.error();
    }
    if (entries) {
        *entries = package->EntryNames();
    }
    return package->Read(StoryPackage::JSON_FILE);
}

}  // namespace oru
