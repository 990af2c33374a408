/*
 * Builds the text of an ad report, encodes it and posts it without making the caller wait.
 * DoReport joins the public data and the items into one body, escapes that body as a whole and
 * sends it. A coroutine then waits for the request to finish and only logs failures, so nothing
 * about the outcome gets back to the caller.
 */
#include "analytics/buiness_data_reporter.h"

#include <memory>
#include <utility>

#include "business/network/http_transfer.h"
#include "business/network/network_imp.h"
#include "business/network/ui_coroutine.h"
#include "engine/coroutine.h"
#include "engine/web.h"
#include "platform/deployment.h"
#include "platform/klog.h"
#include "storage/prefs.h"

namespace oru::buiness_report::report {

namespace {

constexpr KLog::Tag kTag{"BuinessDataReporter"};

// The upper bound takes in every byte of a multi-byte UTF-8 character, so such text is escaped
// byte by byte.
bool Escaped(unsigned char c) {
    if (c <= 0x20 || c >= 0x7f) {
        return true;
    }
    static constexpr std::string_view kReserved = "@&;:<>=?'/\\!#%+$,{}|^[]\"`";
    return kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

// Takes its arguments by value because it outlives the DoReport call that starts it; references
// would dangle by the time the answer comes.
engine::Task AwaitReport(std::shared_ptr<engine::WebRequest> request, std::string url) {
    co_await engine::WaitDone(request);
    const engine::WebResult result = request->Result();
    if (result == engine::WebResult::Success && request->Status() == NetworkImp::SUCCESS_CODE) {
        co_return;
    }
    // A protocol error still means the host replied, so the status is worth logging; for other
    // failures the address is logged instead.
    const bool answered =
        result == engine::WebResult::Success || result == engine::WebResult::ProtocolError;
    if (answered) {
        KLog::Error(kTag, "response code{0} mesage{1}", request->Status(), request->ErrorMessage());
    } else {
        KLog::Error(kTag, "url = {0}请求出错{1}", url, request->ErrorMessage());
    }
}

}  // namespace

std::string BuinessDataReporter::FormEncode(std::string_view body) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string encoded;
    encoded.reserve(body.size() * 3);
    for (const char ch : body) {
        // Unsigned, so that the shift gives an index from 0 to 15 for high bytes too: 0xE6 becomes
        // "%e6".
        const auto c = static_cast<unsigned char>(ch);
        if (Escaped(c)) {
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 0x0f]);
        } else {
            encoded.push_back(ch);
        }
    }
    return encoded;
}

std::string BuinessDataReporter::Body(const BuinessPublicData& publicData,
                                      const std::vector<BuinessDataItem>& items) {
    std::string body = publicData.toReportString();
    if (items.empty()) {
        return body;
    }
    body += "&attach=[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            body.push_back(',');
        }
        body += items[i].toReportString();
    }
    body.push_back(']');
    return body;
}

std::string BuinessDataReporter::ReportUrl() {
    std::string host = Deployment::Get().report_host;
    // kPath brings its own leading slash, so a host ending in "//" still gives a single one before
    // "rp/".
    while (!host.empty() && host.back() == '/') {
        host.pop_back();
    }
    return host.empty() ? std::string() : host + kPath;
}

void BuinessDataReporter::DoReport(const std::optional<BuinessPublicData>& publicData,
                                   const std::vector<BuinessDataItem>& items) const {
    if (!publicData) {
        return;
    }
    const std::string url = ReportUrl();
    if (url.empty()) {
        KLog::Error(kTag, "网络请求地址为空");
        return;
    }
    auto request =
        engine::WebRequest::Post(url, FormEncode(Body(*publicData, items)), kContentType);
    request->SetTimeout(NetworkImp::RequestTimeout());
    request->SetMaxBodyBytes(NetworkImp::MAX_ANSWER_BYTES);
    // The same trust as the business package's requests.
    const std::string caFile = Prefs::GetString(DESKTOP_EXTRA_CA_FILE, "");
    // Set on the shared client before sending, so that this request already uses it.
    if (!caFile.empty()) {
        engine::WebClient::Instance().SetExtraCaFile(caFile);
    }
    engine::WebClient::Instance().Send(request);
    UiCoroutine::Instance().StartTask(AwaitReport(std::move(request), url));
}

}  // namespace oru::buiness_report::report
