// The runtime's server side: the class object offered on the connection the process was started
// with. A reader thread takes each frame off the connection and posts it to the registering
// (main) thread, whose message loop runs the stub on it and sends the reply: calls reach the
// objects on the main thread, one at a time. When the connection ends, the main thread gives back
// everything the client held.
#include <unistd.h>

#include <sys/stat.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "host/stub.hpp"
#include "host/wire_codec.hpp"
#include "platform/com_runtime.hpp"
#include "platform/frame_socket.hpp"
#include "platform/server_start.hpp"

namespace kelsparse {
namespace {

constexpr DWORD kOnlyCookie = 1;

struct ClassRegistration {
    IClassFactory* classObject = nullptr;
    std::uint32_t mainThread = 0;
    std::unique_ptr<platform::FrameSocket> socket;
    std::unique_ptr<host::ServerStub> stub;
    std::thread reader;
};
ClassRegistration* registration = nullptr;

// The connection the runtime handed to this process, taken out of the environment; -1 when the
// process was not started by the runtime.
int inheritedConnection() {
    const char* value = std::getenv(platform::kServerConnectionVariable);
    if (value == nullptr) return -1;
    const std::string text = value;
    ::unsetenv(platform::kServerConnectionVariable);  // not for the processes this one may start
    if (text != std::to_string(platform::kServerConnectionDescriptor)) return -1;
    struct stat status {};
    if (::fstat(platform::kServerConnectionDescriptor, &status) != 0 || !S_ISSOCK(status.st_mode)) return -1;
    return platform::kServerConnectionDescriptor;
}

void sendReply(ClassRegistration& r, const host::FrameWriter& reply) {
    r.socket->send(host::kReplyFrame, reply.pieces());  // a client that has gone is noticed by the reader
}

void readRequests(ClassRegistration* r) {
    for (;;) {
        std::uint32_t kind = 0;
        auto body = std::make_shared<platform::FrameBytes>();
        const platform::FrameStatus status = r->socket->receive(kind, *body);
        if (status == platform::FrameStatus::Received) {
            if (kind == host::kRequestFrame) {
                PostThreadMessage(r->mainThread, WM_APP, [r, body] { sendReply(*r, r->stub->handleInPlace(*body)); });
            } else {
                PostThreadMessage(r->mainThread, WM_APP,
                                  [r] { sendReply(*r, host::ServerStub::refusal(RPC_E_INVALID_HEADER)); });
            }
            continue;
        }
        if (status == platform::FrameStatus::TooLarge) {
            // The rest of the stream cannot be told apart from the oversized body: refuse and end.
            PostThreadMessage(r->mainThread, WM_APP, [r] {
                sendReply(*r, host::ServerStub::refusal(RPC_E_INVALID_DATA));
                r->socket->shutdown();
            });
        }
        PostThreadMessage(r->mainThread, WM_APP, [r] { r->stub->disconnect(); });
        return;
    }
}

}  // namespace

HRESULT CoRegisterClassObject(const CLSID& /*clsid*/, IUnknown* factory, DWORD /*context*/, DWORD /*flags*/,
                              DWORD* cookie) {
    if (factory == nullptr || cookie == nullptr) return E_POINTER;
    if (registration != nullptr) return E_UNEXPECTED;  // one class, registered once
    IClassFactory* classObject = nullptr;
    if (const HRESULT found = factory->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&classObject));
        !succeeded(found)) {
        return found;
    }
    registration = new ClassRegistration;
    registration->classObject = classObject;
    registration->mainThread = GetCurrentThreadId();
    *cookie = kOnlyCookie;
    const int connection = inheritedConnection();
    if (connection < 0) return S_OK;  // started by hand: no client will come

    registration->socket = std::make_unique<platform::FrameSocket>(connection);
    registration->stub = std::make_unique<host::ServerStub>(classObject);
    host::FrameWriter hello;
    hello.put(static_cast<std::int32_t>(::getpid()));
    if (registration->socket->send(host::kHelloFrame, hello.body)) {
        registration->reader = std::thread(readRequests, registration);
    } else {
        registration->stub->disconnect();  // the client is already gone
    }
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    if (registration == nullptr || cookie != kOnlyCookie) return E_INVALIDARG;
    if (registration->socket) registration->socket->shutdown();
    if (registration->reader.joinable()) registration->reader.join();
    registration->stub.reset();  // gives back whatever the client still held
    registration->classObject->Release();
    delete registration;
    registration = nullptr;
    return S_OK;
}

}  // namespace kelsparse
