/*
 * Writes a message box as one line on standard error: the caption, a colon, then the text.
 * Interrupted writes are retried, and any other write failure drops the rest silently.
 */
#include "platform/message_box.hpp"

#include <errno.h>
#include <unistd.h>

#include <string>

namespace kelsparse::platform {

void message_box(std::string_view text, std::string_view caption) {
    std::string line;
    // The extra 3 bytes are the ": " separator and the closing newline.
    line.reserve(caption.size() + text.size() + 3);
    line.append(caption).append(": ").append(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    line += '\n';
    // One write, so that the line is not interleaved with other output.
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t count = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
}

}  // namespace kelsparse::platform
