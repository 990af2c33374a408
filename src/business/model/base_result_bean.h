#pragma once

#include <cstdint>
#include <string>

namespace oru {

// Base of every answer of the app server, the wallet and the mall: `ret` 0
// is success. The records' own fields come from the answer's decrypted
// "data"; `ret` and `msg` from its envelope.
struct BaseResultBean {
    int32_t ret = 0;
    std::string msg;
};

}  // namespace oru
