#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Web pages. The desktop has no page view of its own: an accepted address
// is remembered as the current page and handed to the system's opener
// ("xdg-open" by default), started directly (no shell) with the address as
// its last argument. Openers are not waited for; finished ones are collected
// on later calls.
class WebView {
  public:
    // True when the address was accepted (http or https with a host); the
    // page is recorded even when nothing can show it.
    static bool Open(std::string_view url);
    static void Close();
    static bool IsOpen();
    static std::string CurrentUrl();

    static bool IsAllowedUrl(std::string_view url);

    // The program and leading arguments that open a page; the address is
    // appended as one more argument. Empty: pages are recorded, not opened.
    static void SetOpener(std::vector<std::string> command);
    static std::vector<std::string> Opener();

    // Collects openers that have exited, without waiting.
    static void Reap();
    // Blocks until every started opener has exited.
    static void WaitForOpeners();
    static size_t PendingOpeners();

    // Back to the default opener with no page.
    static void ResetForTests();
};

}  // namespace engine
