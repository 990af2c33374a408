#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oru {

// Seals small secrets (the access token, the user record) before they go
// into the settings store. Values are encrypted with AES-256-GCM under a
// random per-user key kept in a file only the user can read:
// $XDG_CONFIG_HOME/oru/secret.key, else $HOME/.config/oru/secret.key. The key
// file is made on first use and read on every later start. A key file that
// holds no key (wrong length, not a regular file) is moved aside as
// "secret.key.invalid-<UTC time>" and a new key made; values sealed under
// the old one then read as absent.
//
// A sealed value is "enc:v1:" + base64(nonce | ciphertext | tag), with a
// fresh 12-byte nonce per value. The label (the settings key the value lives
// under) is authenticated with it, so a value copied under another key does
// not open.
//
// Nothing here ever logs a plain value or key bytes. Safe from any thread.
class SecretBox {
  public:
    static constexpr std::string_view PREFIX = "enc:v1:";

    // True when the text has the sealed form's prefix; it may still fail to open.
    static bool IsSealed(std::string_view stored);

    // The sealed text, or nullopt (logged) when the key is unavailable or the
    // cipher failed.
    static std::optional<std::string> Seal(std::string_view label, std::string_view plain);

    // The plain value, or nullopt when the text is not a sealed value, was
    // altered, was sealed under another key or label, or the key is
    // unavailable. Only a missing or broken key is logged here; callers
    // decide how to report a value that does not open.
    static std::optional<std::string> Open(std::string_view label, std::string_view sealed);

    // The key file in use: the test override, else the per-user location.
    // Empty when neither XDG_CONFIG_HOME nor HOME gives an absolute folder.
    static std::string KeyFilePath();

    // Tests: use this key file and forget the loaded key.
    static void SetKeyFileForTests(std::string path);
    // Tests, and a stand-in for a restart: forget the loaded key and the
    // override, so the next use reads the key file again.
    static void ResetForTests();
};

}  // namespace oru
