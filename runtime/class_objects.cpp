// The runtime's server side: the class object offered on the connection the process was started
// with. The connection itself is served by the server's connection loop (set_connection_server).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/server_start.hpp"
#include "runtime/com_runtime.hpp"
#include "runtime/served_connection.hpp"

namespace kelsparse {
namespace {

constexpr DWORD kOnlyCookie = 1;

runtime::ConnectionServer connectionServer = nullptr;

struct RegisteredClass {
    IClassFactory* classObject = nullptr;
    std::unique_ptr<runtime::ServedConnection> connection;  // none: started by hand
};
RegisteredClass* registered = nullptr;

// The connection the runtime handed to this process, taken out of the environment; -1 when the
// process was not started by the runtime.
int inheritedConnection() {
    const bool usable = platform::server_connection_problem().empty();
    ::unsetenv(platform::kServerConnectionVariable);  // not for the processes this one may start
    if (!usable) return -1;
    // Inherited without close-on-exec; nothing this process starts (the distributed engine's
    // workers) may hold the connection, or the client would not see it end with this process.
    ::fcntl(platform::kServerConnectionDescriptor, F_SETFD, FD_CLOEXEC);
    return platform::kServerConnectionDescriptor;
}

}  // namespace

namespace runtime {

void set_connection_server(ConnectionServer server) {
    connectionServer = server;
}

}  // namespace runtime

HRESULT CoRegisterClassObject(const CLSID& /*clsid*/, IUnknown* factory, DWORD /*context*/, DWORD /*flags*/,
                              DWORD* cookie) {
    if (factory == nullptr || cookie == nullptr) return E_POINTER;
    if (registered != nullptr) return E_UNEXPECTED;  // one class, registered once
    IClassFactory* classObject = nullptr;
    if (const HRESULT found = factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&classObject));
        !succeeded(found)) {
        return found;
    }
    const int connection = inheritedConnection();
    if (connection >= 0 && connectionServer == nullptr) {
        ::close(connection);  // nobody could serve it: the client sees the process end without a hello
        classObject->Release();
        return E_UNEXPECTED;
    }
    registered = new RegisteredClass{classObject, nullptr};
    *cookie = kOnlyCookie;
    if (connection < 0) return S_OK;  // started by hand: no client will come
    registered->connection = connectionServer(connection, classObject);
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    if (registered == nullptr || cookie != kOnlyCookie) return E_INVALIDARG;
    registered->connection.reset();  // gives back whatever the client still held
    registered->classObject->Release();
    delete registered;
    registered = nullptr;
    return S_OK;
}

namespace platform {

bool has_client_connection() {
    return registered != nullptr && registered->connection != nullptr;
}

}  // namespace platform

}  // namespace kelsparse
