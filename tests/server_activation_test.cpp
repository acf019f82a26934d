// Activation of the server and its failures: each gives its code promptly, and no process is left
// behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "kelsparse/client.hpp"
#include "platform/server_start.hpp"
#include "tests/support/server_processes.hpp"
#include "tests/support/test_matrices.hpp"

namespace kelsparse {
namespace {

using namespace std::chrono_literals;
using test::PrivateServer;

// Activation failures: each gives its code promptly, and no process is left behind.
TEST(ServerActivation, FailuresGiveTheirCodes) {
    // Mode 0644 lets the script exist but not run, so starting it fails with the exec-failure
    // code.
    const std::string notExecutable = test::temp_path("not_executable");
    std::ofstream(notExecutable) << "#!/bin/sh\n";
    ::chmod(notExecutable.c_str(), 0644);
    // The script lives on in sleep but never answers. It can fail only through the activation
    // timeout: about half a second here, against its 60 s.
    const std::string silent = test::temp_path("silent_server");
    std::ofstream(silent) << "#!/bin/sh\nexec sleep 60\n";
    ::chmod(silent.c_str(), 0755);
    // An empty command line leaves the class unregistered, which is the case expecting
    // REGDB_E_CLASSNOTREG. Every other case expects CO_E_SERVER_EXEC_FAILURE.
    struct Case {
        const char* what;
        std::string commandLine;
        HRESULT expected;
    };
    const Case cases[] = {
        {"class not registered", "", REGDB_E_CLASSNOTREG},
        {"executable missing", "\"/nonexistent/KelSparseExe\"", CO_E_SERVER_EXEC_FAILURE},
        {"not executable", test::quoted(notExecutable), CO_E_SERVER_EXEC_FAILURE},
        {"relative path", "KelSparseExe", CO_E_SERVER_EXEC_FAILURE},
        {"ends before it answers", "/bin/true", CO_E_SERVER_EXEC_FAILURE},
        {"never answers", test::quoted(silent), CO_E_SERVER_EXEC_FAILURE},
    };
    // The short timeout makes the "never answers" case fail within 500 ms. The loop is followed by
    // setting it to 10 s.
    platform::set_activation_timeout(500ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateServer server(c.commandLine);
        // Starting at S_OK, a result that activate never writes matches none of the expected
        // codes, since every expected code is an error.
        HRESULT result = S_OK;
        EXPECT_EQ(server.activate(&result), nullptr);
        EXPECT_EQ(result, c.expected);
    }
    platform::set_activation_timeout(10s);
    std::remove(notExecutable.c_str());
    std::remove(silent.c_str());
}

}  // namespace
}  // namespace kelsparse
