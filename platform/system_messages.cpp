/*
 * Gives each result code a fixed English text by searching a table. Any code not in the table gets
 * a generic sentence that names it in hexadecimal.
 */
#include "platform/system_messages.hpp"

#include <array>
#include <cstdio>
#include <string_view>

#include "platform/registry.hpp"

namespace kelsparse::platform {
namespace {

// One table entry: a code and the text returned for it.
struct MessageText {
    HRESULT code;
    std::string_view text;
};

// The texts are searched in this order, so if two codes share a value, the earlier entry's text is
// the one returned.
constexpr std::array kTexts{
    MessageText{S_OK, "The operation succeeded."},
    MessageText{S_FALSE, "The operation succeeded; the answer is no."},
    MessageText{E_UNEXPECTED, "An unexpected failure occurred."},
    MessageText{E_FAIL, "The operation failed."},
    MessageText{E_INVALIDARG, "An argument is not valid."},
    MessageText{E_NOINTERFACE, "The object does not support the requested interface."},
    MessageText{E_POINTER, "A required pointer is null."},
    MessageText{E_OUTOFMEMORY, "There is not enough memory to complete the operation."},
    MessageText{CLASS_E_NOAGGREGATION, "The class cannot be created as part of an aggregate object."},
    MessageText{CLASS_E_CLASSNOTAVAILABLE, "The class object cannot create objects of the requested class."},
    MessageText{REGDB_E_CLASSNOTREG, "The class is not registered."},
    MessageText{CO_E_SERVER_EXEC_FAILURE, "The server process could not be started or did not answer in time."},
    MessageText{CO_E_NOTINITIALIZED, "The component runtime has not been initialised on this thread."},
    MessageText{CO_E_OBJNOTCONNECTED, "The object is not connected to its server."},
    MessageText{RPC_E_DISCONNECTED, "The connection to the server process has been lost."},
    MessageText{RPC_E_SERVERFAULT, "The server failed while it processed the call."},
    MessageText{RPC_E_INVALIDMETHOD, "The call names a method that the object does not have."},
    MessageText{RPC_E_INVALID_DATA, "The data of the call are malformed."},
    MessageText{RPC_E_INVALID_HEADER, "The header of the call is malformed."},
    MessageText{RPC_E_TIMEOUT, "The call did not end within its time limit; the server process was ended."},
    MessageText{REGDB_E_READREGDB, "The registry store cannot be read or is damaged."},
    MessageText{REGDB_E_WRITEREGDB, "The registry store cannot be written."},
    MessageText{REGDB_E_KEYMISSING, "The registry key or value does not exist."},
};

}  // namespace

std::string system_message_text(HRESULT result) {
    // A linear scan that returns the first matching entry.
    for (const MessageText& entry : kTexts) {
        if (entry.code == result) return std::string(entry.text);
    }
    // The longest text, the 43-character sentence with eight hex digits, fits in 64 bytes with its
    // NUL.
    char text[64];
    // The cast prints negative codes as eight unsigned hex digits; for example, -1 prints as
    // 0xFFFFFFFF.
    std::snprintf(text, sizeof text, "Result code 0x%08X has no message text.", static_cast<unsigned>(result));
    return text;
}

}  // namespace kelsparse::platform
