#include "platform/nimbo.h"

#include "engine/bridge.h"

namespace oru {

namespace {
template <typename T>
T Ask(const char* method, const std::string& section, const std::string& key, T defValue) {
    return engine::Bridge::Instance().CallStatic<T>(Nimbo::kClassName, method,
                                                    {section, key, defValue});
}
}  // namespace

std::string Nimbo::getStringValue(const std::string& section, const std::string& key,
                                  const std::string& defValue) {
    return Ask<std::string>("getStringValue", section, key, defValue);
}

int32_t Nimbo::getIntValue(const std::string& section, const std::string& key, int32_t defValue) {
    return Ask<int32_t>("getIntValue", section, key, defValue);
}

bool Nimbo::getBooleanValue(const std::string& section, const std::string& key, bool defValue) {
    return Ask<bool>("getBooleanValue", section, key, defValue);
}

double Nimbo::getDoubleValue(const std::string& section, const std::string& key, double defValue) {
    return Ask<double>("getDoubleValue", section, key, defValue);
}

int64_t Nimbo::getLongValue(const std::string& section, const std::string& key, int64_t defValue) {
    return Ask<int64_t>("getLongValue", section, key, defValue);
}

}  // namespace oru
