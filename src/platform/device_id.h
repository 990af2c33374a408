#pragma once

#include <string>

namespace oru {

// The id of this data folder's device: the file `device_id` of the data
// folder, made on first use (16 lower-case hexadecimal digits drawn from the
// run's seeds, so a replayed first start makes the same id). Each data folder
// is one device to the services. Any thread.
std::string DesktopDeviceId();

}  // namespace oru
