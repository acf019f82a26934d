/*
 * Runs one process of the server. It initialises the component runtime on the calling thread,
 * builds a module that records this thread as the one that receives the quit message, and scans
 * the command line to either serve or add or remove the registry entries. The module is terminated
 * and destroyed before the runtime is uninitialised. The final result code is then turned into an
 * exit status.
 */
#include "server/process_entry.hpp"

#include <cstdint>
#include <string>

#include "platform/message_box.hpp"
#include "platform/system_messages.hpp"
#include "runtime/com_runtime.hpp"
#include "server/command_line.hpp"
#include "server/exe_module.hpp"
#include "server/registry_entries.hpp"

namespace kelsparse::host {
namespace {

// Cuts `text` to at most `limit` bytes without splitting a UTF-8 character.
std::string truncated(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) --end;
    text.resize(end);
    return text;
}

// (Un)registers; the box is shown unless silent came earlier and the result is a success code.
HRESULT update_registry_entries(const CommandLineScan& scan) {
    const bool registering = scan.action == CommandAction::Register;
    const HRESULT result =
        registering ? write_registry_entries(running_module()) : remove_registry_entries(running_module());
    // A failure always shows the box, even after the silent option; a success shows it only when
    // silent was not given.
    if (!scan.silent || !succeeded(result)) {
        platform::message_box(truncated(platform::system_message_text(result), kMessageTextLimit),
                              registering ? "KelSparseExe -RegServer" : "KelSparseExe -UnregServer");
    }
    return result;
}

}  // namespace

int process_entry(std::string_view commandLine) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the result is not used
    HRESULT result = S_OK;
    {
        CExeModule module;
        module.Init(GetCurrentThreadId());
        const CommandLineScan scan = scan_command_line(commandLine);
        if (scan.action == CommandAction::Serve) {
            result = serve(module, names_runtime_option(commandLine));
        } else {
            result = update_registry_entries(scan);
        }
        // Joins the monitor thread if serving started it; the destructor's later Term then finds
        // nothing left to join.
        module.Term();
    }
    CoUninitialize();
    return exit_status(result);
}

int exit_status(HRESULT result) {
    if (succeeded(result)) return 0;
    // For example, 0x80070005 gives 5, while a failure code whose low byte is 0x00 gives 1.
    const int lowByte = static_cast<int>(static_cast<std::uint32_t>(result) & 0xFFu);
    return lowByte != 0 ? lowByte : 1;
}

}  // namespace kelsparse::host
