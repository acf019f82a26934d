// The server's side of the connection a server process was started with. The runtime takes the
// connection over when the class object is registered and hands it to the server's connection
// loop, which says hello, serves the client's frames on the main thread and gives back what the
// client held; the runtime ends it when the class object is revoked.
#pragma once

#include <memory>

#include "platform/com.hpp"

namespace kelsparse::runtime {

class ServedConnection {
public:
    virtual ~ServedConnection() = default;  // the connection is shut down and the client's references go
};

// Makes the served connection of `connection` (a connected socket, now the loop's) for `classObject`.
using ConnectionServer = std::unique_ptr<ServedConnection> (*)(int connection, IClassFactory* classObject);

// The server's connection loop, set before its class object is registered: CoRegisterClassObject
// in a process started for a client fails with E_UNEXPECTED while there is none.
void set_connection_server(ConnectionServer server);

}  // namespace kelsparse::runtime
