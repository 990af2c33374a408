/*
 * Prepares input for story tests: a scratch folder, JSON rows for sections and nodes, and zip
 * packages that hold a story document. WritePackage chooses a path inside the scratch folder,
 * leaves the zip work to WritePackageAt and hands the path back. Both take the document as
 * finished text, so JSON put together from the row builders must be dumped to a string first.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace oru::testing_util {

// A folder of this test process: ctest runs the test binaries side by side.
inline std::filesystem::path ProcessTempDir(const std::string& name) {
    auto dir = std::filesystem::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes a story package at `path` holding `document` as "story.json" plus
// extra files.
inline void WritePackageAt(const std::string& path, const std::string& document,
                           const std::map<std::string, std::string>& files = {}) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // libzip reads the buffers at zip_close, so they must live until then.
    std::vector<std::unique_ptr<std::string>> buffers;
    auto add = [&](const std::string& entry, const std::string& bytes) {
        // Held through pointers because the vector may move its elements as it grows, and the
        // bytes of a short string move with it. The heap string stays where libzip was told to
        // look.
        buffers.push_back(std::make_unique<std::string>(bytes));
        zip_source_t* source =
            zip_source_buffer(archive, buffers.back()->data(), buffers.back()->size(), 0);
        // Extra files are added after the document, so an entry named "story.json" in `files`
        // replaces it.
        zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE);
    };
    add("story.json", document);
    for (const auto& [entry, bytes] : files) {
        add(entry, bytes);
    }
    EXPECT_EQ(zip_close(archive), 0);
}

inline std::string WritePackage(const std::string& name, const std::string& document,
                                const std::map<std::string, std::string>& files = {}) {
    std::string path = (ProcessTempDir("story_packages") / name).string();
    WritePackageAt(path, document, files);
    return path;
}

inline nlohmann::json Section(const std::string& id, int category, const std::string& roots,
                              int selectMode = 0, int sceneType = 2) {
    return {{"id", id},
            {"sceneType", sceneType},
            {"category", category},
            {"rootNodes", roots},
            {"selectMode", selectMode}};
}

// An empty `word` is replaced by one made from the id: id "12" gives "w12".
inline nlohmann::json Node(const std::string& section, const std::string& id,
                           const std::string& children, int eventState = 0,
                           const std::string& word = "", int type = 1) {
    return {{"sectionId", section},
            {"type", type},
            {"id", id},
            {"word", word.empty() ? "w" + id : word},
            {"children", children},
            {"eventState", eventState}};
}

}  // namespace oru::testing_util
