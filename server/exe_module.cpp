#include "server/exe_module.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "kelsparse/service.hpp"
#include "platform/server_start.hpp"
#include "server/class_factory.hpp"
#include "server/connection_loop.hpp"

namespace kelsparse::host {

CExeModule::~CExeModule() {
    Term();
}

void CExeModule::Init(std::uint32_t mainThreadId) {
    mainThread = mainThreadId;
}

void CExeModule::Term() {
    // The monitor has returned once it posted the quit message, which is what ends the serving loop.
    if (monitor.joinable()) monitor.join();
}

long CExeModule::Lock() {
    return ++count;
}

long CExeModule::Unlock() {
    const long left = --count;
    if (left == 0) {
        activity = true;
        if (shutdownEvent) shutdownEvent->set();
    }
    return left;
}

bool CExeModule::StartMonitor() {
    shutdownEvent = std::make_unique<platform::Event>();
    try {
        monitor = std::thread(&CExeModule::MonitorShutdown, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CExeModule::MonitorShutdown() {
    for (;;) {
        shutdownEvent->wait();
        do {
            activity = false;
        } while (shutdownEvent->wait(kQuietTime));  // another Unlock to 0 within the quiet time
        if (!activity && count == 0) break;
    }
    PostThreadMessage(mainThread, WM_QUIT);
}

void CExeModule::followWorkingDirectory(int directory) {
    if (directory < 0) return;  // the process's own directory already
    const int changed = ::fchdir(directory);
    (void)changed;  // as the object's, a failed change is not reported
}

HRESULT serve(CExeModule& module, bool runtimeOption) {
    if (runtimeOption) {
        if (const std::string problem = platform::server_connection_problem(); !problem.empty()) {
            std::fprintf(stderr, kNoConnectionMessage, problem.c_str());
            return CO_E_SERVER_EXEC_FAILURE;
        }
    }
    // Neither a client's closed output nor a file-size limit reached by the log may end the server:
    // the write fails and the line is lost, as on a full disk.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    module.StartMonitor();
    CClassFactory classObject(module);
    runtime::set_connection_server(&serve_connection);
    CoRegisterClassObject(CLSID_CoKelSparse, &classObject, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &module.classCookie);
    if (!platform::has_client_connection()) {
        // Started by hand without an option: it would wait for ever without a word.
        std::fputs(kNoRuntimeMessage, stderr);
    }
    MSG message;
    while (GetMessage(&message)) DispatchMessage(&message);
    CoRevokeClassObject(module.classCookie);
    std::this_thread::sleep_for(CExeModule::kExitPause);
    return S_OK;
}

}  // namespace kelsparse::host
