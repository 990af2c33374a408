#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace oru {

namespace http_json {
// Reads `key` into `out` when present and not null; a value of another
// type throws, which fails the whole answer.
template <typename V>
void Read(const nlohmann::json& j, const char* key, V& out) {
    auto it = j.find(key);
    if (it != j.end() && !it->is_null()) {
        it->get_to(out);
    }
}

inline void RequireObject(const nlohmann::json& j) {
    if (!j.is_object()) {
        throw std::invalid_argument("an answer must be a JSON object");
    }
}
}  // namespace http_json

// An answer whose "data" is encrypted text.
struct HttpStringResult {
    int32_t ret = 0;
    std::string msg;
    std::string data;

    HttpStringResult() = default;
    HttpStringResult(int32_t ret_, std::string msg_) : ret(ret_), msg(std::move(msg_)) {}
};

inline void from_json(const nlohmann::json& j, HttpStringResult& result) {
    http_json::RequireObject(j);
    http_json::Read(j, "ret", result.ret);
    http_json::Read(j, "msg", result.msg);
    http_json::Read(j, "data", result.data);
}

// An answer whose "data" is a plain JSON record; `data` is empty when the
// answer has none.
template <typename T>
struct HttpResult {
    int32_t ret = 0;
    std::string msg;
    std::optional<T> data;

    HttpResult() = default;
    HttpResult(int32_t ret_, std::string msg_) : ret(ret_), msg(std::move(msg_)) {}
};

template <typename T>
void from_json(const nlohmann::json& j, HttpResult<T>& result) {
    http_json::RequireObject(j);
    http_json::Read(j, "ret", result.ret);
    http_json::Read(j, "msg", result.msg);
    auto it = j.find("data");
    if (it != j.end() && !it->is_null()) {
        result.data = it->template get<T>();
    }
}

}  // namespace oru
