#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

enum class HttpMethod { Get, Head, Post };

enum class WebResult {
    InProgress,
    Success,          // transfer finished with a status below 400
    ConnectionError,  // no answer: refused, unknown host, TLS failure
    ProtocolError,    // an answer with status 400 or above
    Timeout,
    FileError,  // a download could not be written
    Aborted,
    TooLarge,  // the answer passed the request's size limit
};

// Limits every request starts with. An answer kept in memory is bounded in
// size and in time; a download streams to its file, so its size limit is
// generous and it is ended by a stall rather than by its length.
inline constexpr int64_t kDefaultMaxBodyBytes = int64_t{16} << 20;
inline constexpr int64_t kDefaultMaxDownloadBytes = int64_t{2} << 30;
inline constexpr double kDefaultTimeoutSeconds = 30;
inline constexpr double kDefaultStallSeconds = 30;

struct FormField {
    std::string name;
    std::string value;
};

// Header names compare without regard to case.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HeaderMap = std::map<std::string, std::string, CaseInsensitiveLess>;

// One HTTP exchange. Build it, hand it to WebClient::Send, then read the
// results once IsDone(). All members are touched on the main thread only.
class WebRequest {
  public:
    static std::shared_ptr<WebRequest> Get(std::string url);
    static std::shared_ptr<WebRequest> Head(std::string url);
    static std::shared_ptr<WebRequest> Post(std::string url, std::string body,
                                            std::string contentType);
    // application/x-www-form-urlencoded body from the fields, in order.
    static std::shared_ptr<WebRequest> PostForm(std::string url, std::vector<FormField> fields);
    // GET whose body is written to `filePath` through "<filePath>.part",
    // which replaces the target only once complete; on failure it is removed
    // and a file already at `filePath` stays as it was.
    static std::shared_ptr<WebRequest> Download(std::string url, std::string filePath);

    void SetHeader(const std::string& name, const std::string& value);
    // Whole-transfer limit in seconds, kDefaultTimeoutSeconds unless this is
    // a download; 0 means none.
    void SetTimeout(double seconds);
    // Ends the request with Timeout once no byte has arrived for this long,
    // counted from the send; kDefaultStallSeconds for downloads, 0 (none)
    // otherwise. A request sent with neither limit gets the default stall
    // limit: none may wait for ever.
    void SetStallTimeout(double seconds);
    // The most answer bytes taken (kDefaultMaxBodyBytes, or
    // kDefaultMaxDownloadBytes for downloads); a longer answer, announced or
    // not, is cut off as soon as it passes and ends with TooLarge. Values
    // below 1 keep the current limit.
    void SetMaxBodyBytes(int64_t bytes);
    // Called once, on the main thread, from WebClient::Pump when the request ends.
    void OnComplete(std::function<void(WebRequest&)> callback);

    const std::string& Url() const;
    HttpMethod Method() const;

    bool IsDone() const;
    WebResult Result() const;
    long Status() const;              // 0 when no answer arrived
    const std::string& Body() const;  // empty for downloads
    const HeaderMap& ResponseHeaders() const;
    std::string ResponseHeader(const std::string& name) const;  // "" when absent
    const std::string& ErrorMessage() const;
    // Download progress 0..1; -1 while the total size is unknown.
    double Progress() const;
    int64_t BytesReceived() const;

    // Stops the transfer; the request ends with Aborted at the next Pump.
    void Abort();

    struct Impl;
    Impl& impl() { return *_impl; }

    ~WebRequest();

  private:
    WebRequest();
    std::unique_ptr<Impl> _impl;
};

// The one libcurl multi handle of the process, pumped by the frame loop.
class WebClient {
  public:
    static WebClient& Instance();
    // Aborts everything in flight and drops the client (tests).
    static void ResetForTests();
    // Loads curl on the calling thread unless it is loaded already; any
    // thread. The first request does it too: this lets a worker pay for it
    // ahead of time. A curl that cannot be loaded fails each request.
    static void LoadLibrary();

    ~WebClient();

    void Send(const std::shared_ptr<WebRequest>& request);
    // Moves transfers along without blocking and completes finished ones,
    // calling their OnComplete callbacks.
    void Pump();
    // Blocks up to `maxMilliseconds` until a transfer has something to do.
    // Returns at once when nothing is in flight.
    void WaitForActivity(int maxMilliseconds);
    size_t InFlight() const;

    // An extra CA bundle trusted besides the system's (test servers).
    void SetExtraCaFile(std::string path);

    struct Impl;

  private:
    WebClient();
    std::unique_ptr<Impl> _impl;
};

}  // namespace engine
