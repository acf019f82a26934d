// The runtime's client side: initialisation and the activation of a local server.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "client/proxy.hpp"
#include "platform/frame_socket.hpp"
#include "platform/registry.hpp"
#include "platform/server_start.hpp"
#include "protocol/wire_codec.hpp"
#include "runtime/com_runtime.hpp"

namespace kelsparse {
namespace {

thread_local int initialisations = 0;
std::atomic<long long> activationTimeoutMs{10000};

// Waits for the hello of a started server: its process id. False when the server ended, said
// something else, or said nothing in time.
bool awaitHello(platform::FrameSocket& socket, int& serverPid) {
    std::uint32_t kind = 0;
    platform::FrameBytes body;
    const auto timeout = std::chrono::milliseconds(activationTimeoutMs.load());
    if (socket.receive(kind, body, timeout) != platform::FrameStatus::Received || kind != host::kHelloFrame) {
        return false;
    }
    host::FrameReader reader(body);
    std::int32_t pid = 0;
    if (!reader.get(pid) || !reader.atEnd()) return false;
    serverPid = pid;
    return true;
}

// Starts the registered server of `clsid` and returns the proxy of its class object.
HRESULT startServer(const CLSID& clsid, host::ObjectProxy** classObject) {
    std::string commandLine;
    const std::string key = "CLSID\\" + guid_registry_string(clsid) + "\\LocalServer32";
    const HRESULT lookup = platform::registry_read_class_value(key, "", commandLine);
    if (lookup == REGDB_E_KEYMISSING) return REGDB_E_CLASSNOTREG;
    if (!succeeded(lookup)) return lookup;
    std::vector<std::string> words = platform::split_command_line(commandLine);
    if (words.empty()) return CO_E_SERVER_EXEC_FAILURE;
    words.emplace_back("-Embedding");

    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return E_OUTOFMEMORY;
    auto socket = std::make_unique<platform::FrameSocket>(ends[0]);
    socket->enlargeBuffers();
    {
        platform::FrameSocket serverEnd(ends[1]);
        serverEnd.enlargeBuffers();
        serverEnd.release();  // still ours to hand over
    }
    const int pid = platform::start_server_process(words, ends[1]);
    ::close(ends[1]);  // the server holds its end now; ours must go, so that its end shows when it dies
    if (pid < 0) return CO_E_SERVER_EXEC_FAILURE;
    int serverPid = 0;
    if (!awaitHello(*socket, serverPid)) {
        ::kill(pid, SIGKILL);  // a server that did not come up in time is not left behind
        return CO_E_SERVER_EXEC_FAILURE;
    }
    *classObject = host::connect_class_object(socket->release(), serverPid, pid);  // the connection takes it over
    return S_OK;
}

}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD /*coinit*/) {
    return initialisations++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (initialisations > 0) --initialisations;
}

HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, void* /*serverInfo*/, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (initialisations == 0) return CO_E_NOTINITIALIZED;
    if ((context & CLSCTX_LOCAL_SERVER) == 0) return REGDB_E_CLASSNOTREG;  // only local servers are registered
    host::ObjectProxy* classObject = nullptr;
    if (const HRESULT started = startServer(clsid, &classObject); !succeeded(started)) return started;
    const HRESULT result = classObject->QueryInterface(iid, object);
    classObject->Release();
    return result;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    const HRESULT found =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (!succeeded(found)) return found;
    const HRESULT result = factory->CreateInstance(outer, iid, object);
    factory->Release();
    return result;
}

namespace platform {

void set_activation_timeout(std::chrono::milliseconds timeout) {
    activationTimeoutMs = timeout.count();
}

int server_process_id(IUnknown* proxy) {
    if (proxy == nullptr) return 0;
    // Only this runtime's proxies are ObjectProxy; a dynamic_cast tells them from other objects.
    auto* object = dynamic_cast<host::ObjectProxy*>(proxy);
    return object != nullptr ? object->connection()->serverPid() : 0;
}

}  // namespace platform

}  // namespace kelsparse
