#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/core/page.h"

namespace oru {

// The page "MemoryFirstTipDialog": what the album is, shown on a first visit
// of the list until its button is pressed. Template properties:
// "dialogButton" and "outsideArea", paths below the page.
class MemoryFirstTipsDialog : public BasePageScript {
  public:
    static constexpr const char* PAGE_NAME = "MemoryFirstTipDialog";

    std::string_view Kind() const override { return "MemoryFirstTipsDialog"; }
    void Configure(const nlohmann::json& properties) override;
    void OnCreate() override;

    // Remembers that the tips were read and closes.
    void OnClickDialogButton();
    // A tap beside the dialog; nothing unless a handler is set.
    void SetOnClickOutSide(std::function<void()> handler) { _onClickOutSide = std::move(handler); }

  private:
    std::string _dialogButtonPath;
    std::string _outsideAreaPath;
    std::function<void()> _onClickOutSide;
};

}  // namespace oru
