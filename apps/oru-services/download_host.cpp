// The download host: GET and HEAD of the plain files under the operator's
// folder, then under the packaged "files" folder that ships with the
// services, with the file's length as "Content-Length" on both. A path is
// refused (403) unless every segment is an ordinary name, and again when the
// file it names resolves (through links) to somewhere outside its folder.
#include <httplib.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "http_server.h"

namespace services {

namespace {

std::string ContentType(const std::filesystem::path& file) {
    const std::string ext = file.extension().string();
    if (ext == ".zip") {
        return "application/zip";
    }
    if (ext == ".json") {
        return "application/json";
    }
    if (ext == ".png") {
        return "image/png";
    }
    if (ext == ".jpg" || ext == ".jpeg") {
        return "image/jpeg";
    }
    if (ext == ".txt") {
        return "text/plain";
    }
    // The pages the app shows (the privacy policy, the frequent questions)
    // are written in Chinese.
    if (ext == ".html") {
        return "text/html; charset=utf-8";
    }
    return "application/octet-stream";
}

// The relative path of a request path, or none when a segment is empty,
// "." or "..", or holds a backslash or a NUL.
std::optional<std::filesystem::path> RelativePath(const std::string& requestPath) {
    if (requestPath.size() < 2 || requestPath[0] != '/') {
        return std::nullopt;
    }
    std::filesystem::path relative;
    size_t start = 1;
    while (start <= requestPath.size()) {
        size_t end = requestPath.find('/', start);
        if (end == std::string::npos) {
            end = requestPath.size();
        }
        const std::string segment = requestPath.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\\') != std::string::npos || segment.find('\0') != std::string::npos) {
            return std::nullopt;
        }
        relative /= segment;
        start = end + 1;
    }
    return relative;
}

bool Inside(const std::filesystem::path& root, const std::filesystem::path& file) {
    auto r = root.begin();
    auto f = file.begin();
    for (; r != root.end(); ++r, ++f) {
        if (f == file.end() || *r != *f) {
            return false;
        }
    }
    return true;
}

// The regular file `relative` names under `root`, or none with the status
// to answer: 404 when nothing is there, 403 when a link leads outside.
struct Found {
    std::filesystem::path file;
    int status = 200;
};

Found Lookup(const std::filesystem::path& rootDir, const std::filesystem::path& relative) {
    std::error_code ec;
    if (rootDir.empty()) {
        return {{}, 404};
    }
    const auto root = std::filesystem::canonical(rootDir, ec);
    if (ec) {
        return {{}, 404};
    }
    const auto file = std::filesystem::canonical(root / relative, ec);
    if (ec) {
        return {{}, 404};
    }
    if (!Inside(root, file)) {
        return {{}, 403};
    }
    if (!std::filesystem::is_regular_file(file, ec)) {
        return {{}, 404};
    }
    return {file, 200};
}

}  // namespace

void AddDownloadRoutes(HttpRouter& server, const ServiceContext& context) {
    server.GetAny([&context](const httplib::Request& req, httplib::Response& res) {
        auto relative = RelativePath(req.path);
        if (!relative) {
            res.status = 403;
            return;
        }
        // The operator's folder first, so a file put there replaces the one
        // that shipped; a refusal there is final.
        Found found = Lookup(context.filesDir, *relative);
        if (found.status == 404 && !context.packagedDir.empty()) {
            found = Lookup(context.packagedDir / "files", *relative);
        }
        if (found.status != 200) {
            res.status = found.status;
            return;
        }
        const auto& file = found.file;
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
        if (ec || !*in) {
            res.status = 404;
            return;
        }
        if (size == 0) {
            res.set_content("", ContentType(file));
            return;
        }
        res.set_content_provider(static_cast<size_t>(size), ContentType(file),
                                 [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::vector<char> buffer(std::min<size_t>(length, 64 * 1024));
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(buffer.data(),
                                              static_cast<std::streamsize>(buffer.size()));
                                     const auto got = in->gcount();
                                     if (got <= 0) {
                                         return false;
                                     }
                                     return sink.write(buffer.data(), static_cast<size_t>(got));
                                 });
    });
}

}  // namespace services
