// Encrypted app-server round trips on loopback: the client's transport, the
// reference services in the same process. Prints requests per second over
// 1,000 requests and the share of the time the client spends encrypting the
// requests and decrypting the answers.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "business/logic/business_sdk.h"
#include "business/logic/request_server.h"
#include "business/login/device_login.h"
#include "business/login/login_manager.h"
#include "business/utils/http_utils.h"
#include "engine/dispatcher.h"
#include "engine/engine.h"
#include "engine/resources.h"
#include "engine/settings_store.h"
#include "engine/web.h"
#include "net/app_records.h"
#include "net/http_common_params.h"
#include "platform/deployment.h"
#include "services.h"

namespace {

using Clock = std::chrono::steady_clock;
// Sizes the encrypt loop, the decrypt loop and the round trips alike, so the times in the last
// line compare equal amounts of work. The exit status also needs this many answers.
constexpr int kRequests = 1000;

// Drives the engine and the web client from this one thread until a callback has set what done()
// reads. It gives up after 200,000 rounds. The last done() call decides the result, so an answer
// that arrives in the final round still counts.
template <typename Done>
bool PumpUntil(Done done) {
    for (int i = 0; i < 200000 && !done(); ++i) {
        engine::Engine::Get().AdvanceFrames(1);
        engine::WebClient::Instance().WaitForActivity(1);
    }
    return done();
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("oru_app_bench_" + std::to_string(getpid()));
    // The process id keeps parallel runs apart. An earlier process may have had the same id, so
    // its leftovers go first.
    fs::remove_all(dir);
    fs::create_directories(dir);

    engine::Engine::Reset({});
    engine::Dispatcher::Instance().RecordMainThread();
    engine::Resources::Configure(dir, dir);
    engine::SettingsStore::Install(engine::SettingsStore::Open(":memory:").value());

    services::EmbeddedServices embedded;
    auto settings = oru::DeploymentSettings::Development();
    if (embedded.Start(settings, dir / "services") < 0) {
        std::fprintf(stderr, "cannot start the services\n");
        return 1;
    }
    // The address is known only once the services have started. It has to be in the settings
    // before they become the deployment that the SDK is built from.
    settings.FillEmptyHosts(embedded.BaseUrl());
    oru::Deployment::Set(settings);
    oru::BusinessSDK::FromDeployment().Build();
    oru::LoginParameterManager::setAndroidId("00000000bench000");
    oru::HttpUtils::SetAndroidIdSource(&oru::LoginParameterManager::getAndroidId);

    bool loggedIn = false;
    bool called = false;
    oru::BusinessLoginHelper::Get().DeviceLogin([&](bool ok, std::optional<oru::UserInfoBean>) {
        called = true;
        loggedIn = ok;
    });
    // Two flags tell "no answer yet" from "answered with a failure"; either one ends the run,
    // since the requests below follow a login.
    if (!PumpUntil([&] { return called; }) || !loggedIn) {
        std::fprintf(stderr, "device login failed\n");
        return 1;
    }

    // The client's own cryptography for the same work, measured alone.
    auto params = oru::HttpCommonParams::CreateCommonParams();
    const auto cryptoStart = Clock::now();
    std::string body;
    for (int i = 0; i < kRequests; ++i) {
        body = oru::HttpUtils::BusinessApiRequestEncrypt(params);
    }
    // This single encryption falls inside the timed span, so cryptoMs covers 1,001 encryptions and
    // 1,000 decryptions.
    const std::string answer = oru::HttpUtils::BusinessApiRequestEncrypt(oru::Params::parse(
        R"({"open_id":"0123456789abcdef0123456789abcdef","nickname":"用户100001","avatar":"",)"
        R"("user_type":1,"coin_list":[{"type":1,"count":10}]})"));
    for (int i = 0; i < kRequests; ++i) {
        body = oru::HttpUtils::BusinessApiResponseDecrypt(answer);
    }
    const double cryptoMs = Ms(Clock::now() - cryptoStart);

    int done = 0;
    int failed = 0;
    const auto start = Clock::now();
    // The next request waits for the previous answer, so the rate reflects latency and not
    // parallel capacity: 1,000 requests in 500 ms print as 2,000 per second.
    for (int i = 0; i < kRequests; ++i) {
        bool finished = false;
        oru::RequestServerHelper::PostRequest<oru::UserMessageBean>(
            oru::NetworkImp::TYPE_REQUEST_BUSINESS,
            oru::HttpUrlConstant::Url(oru::HttpUrlConstant::UserInfo),
            oru::HttpCommonParams::CreateCommonParams(),
            [&](std::optional<oru::UserMessageBean> record) {
                finished = true;
                ++done;
                // A missing record and a non-zero ret both add one; done counts the answer either
                // way.
                failed += !record || record->ret != 0;
            });
        // A request that times out ends the loop and leaves done below kRequests, so the exit
        // status is 1 even with no failed answer.
        if (!PumpUntil([&] { return finished; })) {
            break;
        }
    }
    const double totalMs = Ms(Clock::now() - start);

    std::printf("app-server round trips on loopback (\"/1/api/me\", one at a time)\n");
    std::printf("  requests            %d (failed %d)\n", done, failed);
    std::printf("  total               %.1f ms\n", totalMs);
    std::printf("  requests per second %.0f\n", done * 1000.0 / totalMs);
    // The share sets the separately timed cryptography against the round trips; it is not sampled
    // during them.
    std::printf("  client encryption   %.1f ms (%.1f%% of the total)\n", cryptoMs,
                100.0 * cryptoMs / totalMs);

    engine::WebClient::ResetForTests();
    embedded.Stop();
    engine::Engine::Shutdown();
    fs::remove_all(dir);
    return failed == 0 && done == kRequests ? 0 : 1;
}
