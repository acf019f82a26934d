// The message box. There is no window system: the box is one line on standard error, its caption,
// a colon and its text. Line breaks inside the text become blanks, so the message stays one line.
#pragma once

#include <string_view>

namespace kelsparse::platform {

// Shows `text` under `caption` with one OK button and no owner window.
void message_box(std::string_view text, std::string_view caption);

}  // namespace kelsparse::platform
