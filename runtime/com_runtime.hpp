// The component runtime: initialisation, activation of a local server, class-object registration
// in the server, and the thread message loop through which calls reach a server's main thread.
//
// Activation. CoGetClassObject (and CoCreateInstance, which uses it) looks the class up in the
// registry (CLSID\{...}\LocalServer32), makes a private connected socket pair and starts the
// registered command line in a new process with "-Embedding" added and the server's end of the pair
// inherited. Nothing is reachable through the file system or the network, so only the activating
// client talks to its server. Each activation starts a fresh server process.
//
// The registered command line is split into words as a Windows command line is (a quoted program
// path, then blank-separated arguments, double quotes grouping) and the program is started
// directly, never through a shell; it must be an absolute path.
//
// Failures: REGDB_E_CLASSNOTREG when the class is not registered; CO_E_SERVER_EXEC_FAILURE when the
// program is missing or not executable, exits before it offers its class, or does not offer it
// within the start time (activation_timeout). A call whose server has gone returns
// RPC_E_DISCONNECTED, and so does every later call on its proxies.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/com.hpp"

namespace kelsparse {

using DWORD = std::uint32_t;

// Initialisation flags and class contexts.
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Initialises the runtime for the calling thread; S_FALSE when it was already initialised.
HRESULT CoInitializeEx(void* reserved, DWORD coinit);
void CoUninitialize();

// The class object of `clsid` in a new server process; `context` must include CLSCTX_LOCAL_SERVER.
HRESULT CoGetClassObject(const CLSID& clsid, DWORD context, void* serverInfo, const IID& iid, void** object);
// CoGetClassObject, CreateInstance on the class object, and its release.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object);

// In a server started by the runtime: offers `factory` to the client that started the process.
// With REGCLS_SINGLEUSE the one client that obtains it is the only one. A process started by hand
// has no client: the registration succeeds and no call ever arrives.
HRESULT CoRegisterClassObject(const CLSID& clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// Thread messages.
constexpr std::uint32_t WM_QUIT = 0x0012;
constexpr std::uint32_t WM_APP = 0x8000;
struct MSG {
    std::uint32_t message = 0;
    std::function<void()> call;  // what DispatchMessage runs (calls of the runtime's stub)
};
std::uint32_t GetCurrentThreadId();
// Waits for the next message of the calling thread; false when it is WM_QUIT.
bool GetMessage(MSG* message);
void DispatchMessage(const MSG* message);
bool PostThreadMessage(std::uint32_t threadId, std::uint32_t message, std::function<void()> call = {});

namespace platform {

// The time a started server has to offer its class object (default 10 s).
void set_activation_timeout(std::chrono::milliseconds timeout);

// Makes `descriptor` a source of the calling thread's messages: GetMessage on this thread then also
// wakes when it becomes readable (or its connection ends) and returns a message whose call is
// `onReadable`; posted messages come first. One descriptor per thread; unwatch_descriptor ends it.
void watch_descriptor(int descriptor, std::function<void()> onReadable);
void unwatch_descriptor();

// In a server, after CoRegisterClassObject: whether the process was started by the runtime for a
// client (it has the client's connection), rather than by hand.
bool has_client_connection();

// The process id of the server behind a proxy of this runtime; 0 when `proxy` is not one.
int server_process_id(IUnknown* proxy);

}  // namespace platform

}  // namespace kelsparse
