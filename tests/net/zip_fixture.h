#pragma once

// Archives made by the tests themselves: well-formed ones through libzip,
// and hostile ones by patching what libzip wrote (it will not write a
// duplicate name or a false size itself).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zipfix {

namespace fs = std::filesystem;

struct ZipEntry {
    ZipEntry(std::string entryName, std::string entryData,
             std::optional<uint32_t> mode = std::nullopt)
        : name(std::move(entryName)), data(std::move(entryData)), unixMode(mode) {}
    std::string name;
    std::string data;
    // A Unix mode for the external attributes (S_IFLNK | 0777 makes a link).
    std::optional<uint32_t> unixMode;
};

inline void MakeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr) << "zip error " << error;
    for (const ZipEntry& entry : entries) {
        zip_int64_t index = -1;
        if (!entry.name.empty() && entry.name.back() == '/') {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* source =
                zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
            index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
            if (index < 0) {
                zip_source_free(source);
            }
        }
        ASSERT_GE(index, 0) << entry.name << ": " << zip_strerror(archive);
        if (entry.unixMode) {
            ASSERT_EQ(zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                                       ZIP_OPSYS_UNIX, *entry.unixMode << 16),
                      0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline uint32_t Little32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

inline void PutLittle(std::string& bytes, size_t at, uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
}

// Sets the uncompressed size that the local and the central header of
// `name` declare.
inline void PatchDeclaredSize(const fs::path& path, const std::string& name, uint32_t size) {
    std::string bytes = ReadAll(path);
    int patched = 0;
    for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
        const uint32_t signature = Little32(bytes, at);
        if (signature == 0x04034b50 && bytes.compare(at + 30, name.size(), name) == 0) {
            PutLittle(bytes, at + 22, size, 4);
            ++patched;
        } else if (signature == 0x02014b50 && bytes.compare(at + 46, name.size(), name) == 0) {
            PutLittle(bytes, at + 24, size, 4);
            ++patched;
        }
    }
    ASSERT_EQ(patched, 2) << name;
    WriteAll(path, bytes);
}

// Replaces every occurrence of `from` by `to` (same length): renames an
// entry in both of its headers.
inline void PatchBytes(const fs::path& path, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    std::string bytes = ReadAll(path);
    int patched = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
        bytes.replace(at, from.size(), to);
        ++patched;
    }
    ASSERT_GT(patched, 0) << from;
    WriteAll(path, bytes);
}

// `count` empty stored entries, written directly: libzip takes seconds and
// hundreds of megabytes for a million. Always in the 64-bit form, so that a
// small count checks the same layout against libzip.
inline void MakeManyEmptyEntries(const fs::path& path, uint64_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string central;
    uint64_t offset = 0;
    auto put = [](std::string& to, uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            to.push_back(static_cast<char>(value >> (8 * i)));
        }
    };
    std::string local;
    for (uint64_t i = 0; i < count; ++i) {
        std::string name;
        for (uint64_t n = i;; n /= 36) {
            name.push_back("0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
            if (n < 36) {
                break;
            }
        }
        local.clear();
        put(local, 0x04034b50, 4);
        put(local, 20, 2);    // version needed
        put(local, 0, 2);     // flags
        put(local, 0, 2);     // stored
        put(local, 0, 2);     // time
        put(local, 0x21, 2);  // date: 1980-01-01
        put(local, 0, 4);     // crc
        put(local, 0, 4);     // compressed size
        put(local, 0, 4);     // size
        put(local, name.size(), 2);
        put(local, 0, 2);  // extra
        local += name;
        out.write(local.data(), static_cast<std::streamsize>(local.size()));

        put(central, 0x02014b50, 4);
        put(central, 20, 2);  // made by
        put(central, 20, 2);  // needed
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0, 2);
        put(central, 0x21, 2);
        put(central, 0, 4);
        put(central, 0, 4);
        put(central, 0, 4);
        put(central, name.size(), 2);
        put(central, 0, 2);  // extra
        put(central, 0, 2);  // comment
        put(central, 0, 2);  // disk
        put(central, 0, 2);  // internal attributes
        put(central, 0, 4);  // external attributes
        put(central, offset, 4);
        central += name;
        offset += local.size();
    }
    out.write(central.data(), static_cast<std::streamsize>(central.size()));
    const uint64_t zip64At = offset + central.size();
    std::string tail;
    put(tail, 0x06064b50, 4);
    put(tail, 44, 8);
    put(tail, 45, 2);
    put(tail, 45, 2);
    put(tail, 0, 4);
    put(tail, 0, 4);
    put(tail, count, 8);
    put(tail, count, 8);
    put(tail, central.size(), 8);
    put(tail, offset, 8);
    put(tail, 0x07064b50, 4);
    put(tail, 0, 4);
    put(tail, zip64At, 8);
    put(tail, 1, 4);
    put(tail, 0x06054b50, 4);
    put(tail, 0, 2);
    put(tail, 0, 2);
    put(tail, 0xFFFF, 2);
    put(tail, 0xFFFF, 2);
    put(tail, central.size(), 4);
    put(tail, offset, 4);
    put(tail, 0, 2);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    ASSERT_TRUE(out.good());
}

// Every file and link under `root` with its content (a link's target), and
// every folder: a refused unpack must leave this unchanged.
inline std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(root)) {
        return tree;
    }
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = entry.path().lexically_relative(root).string();
        if (entry.is_symlink()) {
            tree[relative] = "-> " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            tree[relative + "/"] = "";
        } else {
            tree[relative] = ReadAll(entry.path());
        }
    }
    return tree;
}

}  // namespace zipfix
