// The alarm-clock daemon that the app starts from these tests lives in the
// build folder: its socket under ORU_E2E_RUNTIME_DIR, its records under
// ORU_E2E_DATA_HOME, and a bus address where nothing listens, so a ring
// never reaches the desktop of whoever runs the tests. Set before any test
// starts a program, which inherits them; e2e_stop_alarmd ends the daemon
// after the last test.

#include <cstdlib>

namespace {

struct AlarmdEnvironment {
    AlarmdEnvironment() {
        ::setenv("XDG_RUNTIME_DIR", ORU_E2E_RUNTIME_DIR, 1);
        ::setenv("XDG_DATA_HOME", ORU_E2E_DATA_HOME, 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" ORU_E2E_RUNTIME_DIR "/no-bus", 1);
    }
} environment;

}  // namespace
