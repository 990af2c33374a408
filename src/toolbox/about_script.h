#pragma once

#include <string>

#include "app/core/page.h"

namespace oru {

// The about page: the version, the users' chat group, whose number a tap
// copies to the clipboard, and the privacy policy.
//
// Template children, below "Panel": "BackButton", "Version" (a text the page
// fills), "ContactButton" with "Number" (a text the page fills with the
// group number), "ProtocolText".
class AboutScript : public BasePageScript {
  public:
    static constexpr const char* PAGE_NAME = "UiAbout";
    static constexpr const char* TOAST_PREFIX = "Oru群号：";
    static constexpr const char* TOAST_SUFFIX = "已成功复制到剪切板";
    static constexpr const char* COPY_FAILED = "复制失败，请记下群号";

    std::string_view Kind() const override { return "AboutScript"; }
    void OnCreate() override;

    // What a tap on the contact does: the number to the clipboard, a toast.
    void OnClickContact();
    void OnClickProtocol();
};

void RegisterAboutComponents();

}  // namespace oru
