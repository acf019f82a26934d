// The server's connection loop (server/connection_loop.cpp): the client's connection served on the
// main thread, one frame at a time, through the stub.
#pragma once

#include <memory>

#include "platform/com.hpp"
#include "runtime/served_connection.hpp"

namespace kelsparse::host {

// Says hello on `connection` and serves it from the calling thread's message loop until it ends
// or the result is destroyed; every reference the client holds then goes back to `classObject`'s
// objects. The runtime's ConnectionServer.
std::unique_ptr<runtime::ServedConnection> serve_connection(int connection, IClassFactory* classObject);

}  // namespace kelsparse::host
