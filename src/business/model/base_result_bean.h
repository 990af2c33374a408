#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace oru {

// Base of every answer of the app server, the wallet and the mall: `ret` 0
// is success. The records' own fields come from the answer's decrypted
// "data"; `ret` and `msg` from its envelope.
struct BaseResultBean {
    int32_t ret = 0;
    std::string msg;
};

namespace json_read {
// Reads `key` into `out` when present and not null; another type throws,
// which fails the whole record.
template <typename T>
void Field(const nlohmann::json& j, const char* key, T& out) {
    auto it = j.find(key);
    if (it != j.end() && !it->is_null()) {
        it->get_to(out);
    }
}
}  // namespace json_read

}  // namespace oru
