/*
 * Reads the id from the data folder's file and, when there is none, draws a new one and writes it
 * there. One mutex covers the whole read-or-create, so two threads in their first call cannot end
 * up with different ids.
 */
#include "platform/device_id.h"

#include <fstream>
#include <mutex>
#include <random>

#include "engine/random_seeds.h"
#include "engine/resources.h"
#include "platform/klog.h"

namespace oru {

namespace {

constexpr KLog::Tag kTag{"DeviceId"};
constexpr const char* kDeviceIdFile = "device_id";

// 16 lower-case hexadecimal digits, as the shell's ids look.
std::string NewDeviceId() {
    std::seed_seq seeds{engine::RandomSeeds::Next(), engine::RandomSeeds::Next(),
                        engine::RandomSeeds::Next()};
    std::mt19937_64 random(seeds);
    std::uniform_int_distribution<int> digit(0, 15);
    std::string id;
    for (int i = 0; i < 16; ++i) {
        id += "0123456789abcdef"[digit(random)];
    }
    return id;
}

}  // namespace

std::string DesktopDeviceId() {
    static std::mutex lock;
    std::lock_guard guard(lock);
    const auto path = engine::Resources::Instance().DataDir() / kDeviceIdFile;
    {
        std::ifstream in(path);
        std::string id;
        // Reading by word drops the newline that the write below adds.
        if (in >> id && !id.empty()) {
            return id;
        }
    }
    std::string id = NewDeviceId();
    std::ofstream out(path, std::ios::trunc);
    out << id << "\n";
    // A failed write costs only the keeping: this caller still gets its id.
    if (!out) {
        KLog::Warning(kTag, "cannot keep the device id in {0}", path.string());
    }
    return id;
}

}  // namespace oru
