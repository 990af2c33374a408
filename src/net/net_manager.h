#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/coroutine.h"
#include "engine/object.h"
#include "engine/web.h"

namespace oru {

// Plain HTTP of the app: downloads and unencrypted text requests. Each
// operation is a timed step of the NetManager object and reports through
// its callback on the main thread.
class NetWorker {
  public:
    using OnDownload = std::function<void(bool success, const std::string& path)>;
    using OnText = std::function<void(bool success, const std::string& bodyOrError)>;

    // HEAD first: a target that already has the announced, non-zero length
    // is kept as it is. Otherwise the file is fetched afresh and replaces
    // the target only once complete; a transfer that fails leaves the
    // target as it was and no partial file.
    engine::Task DownloadFile(std::string url, std::string path, OnDownload callback);
    engine::Task Get(std::string url, std::map<std::string, std::string> params, OnText callback);
    engine::Task PostForm(std::string url, std::map<std::string, std::string> params,
                          OnText callback);
    engine::Task PostJson(std::string url, std::string json, OnText callback);

    // The GET address: the url, "?", and "key=value&" per entry.
    static std::string QueryUrl(const std::string& url,
                                const std::map<std::string, std::string>& params);
};

class NetManager : public engine::Component {
  public:
    static constexpr const char* _tag = "NetManager";
    std::string_view Kind() const override { return "NetManager"; }

    static NetManager& Instance();

    void DownloadFile(const std::string& url, const std::string& downloadFilePathAndName,
                      NetWorker::OnDownload callback);
    static void Get(const std::string& url, const std::map<std::string, std::string>& params,
                    NetWorker::OnText callback);
    static void Post(const std::string& serverURL, const std::map<std::string, std::string>& params,
                     NetWorker::OnText callback);
    static void Post(const std::string& serverURL, const std::string& paramsJson,
                     NetWorker::OnText callback);

  private:
    static NetWorker _worker;
};

}  // namespace oru
