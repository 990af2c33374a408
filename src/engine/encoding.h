#pragma once

#include <string>
#include <string_view>

#include "engine/error.h"

namespace engine {

// Standard Base64 with padding.
std::string Base64Encode(std::string_view bytes);
ErrorOr<std::string> Base64Decode(std::string_view text);

}  // namespace engine
