// Where the solver's front ends keep its log: the fallback folder in the shared temporary directory
// is private or refused, nothing in it is followed through a symbolic link, and an object in this
// process logs into its own directory without ever changing the process's current directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "kelsparse/ks30.hpp"
#include "tests/support/scoped_environment.hpp"
#include "tests/support/temp_directory.hpp"
#include "tools/lib/frontend/errors.hpp"
#include "tools/lib/frontend/session.hpp"
#include "tools/lib/generators.hpp"

namespace kelsparse::command {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnvironment;
using test::TemporaryWorkingDirectory;

constexpr uid_t kNobody = 65534;

// An analysis and a factorization of `a` through `session`, configured in `workdir`.
void solve_once(Session& session, const std::string& workdir, const tools::CoordinateMatrix& a) {
    std::array<double, kCntlLength> cntl{};
    std::array<int, kIcntlLength> icntl{};
    ks30_default_controls(cntl.data(), icntl.data());
    icntl[2] = 2;  // the kernel's diagnostics go to the log too
    std::array<int, kKs30InfoLength> info{};
    std::array<double, kRinfoLength> rinfo{};
    session.configure(workdir);
    session.analyse(a, cntl.data(), icntl.data(), info.data(), rinfo.data());
    ASSERT_EQ(info[0], 0);
    session.factorize(a, 1, a.values.data(), cntl.data(), icntl.data(), info.data(), rinfo.data());
    ASSERT_EQ(info[0], 0);
}

// With neither XDG_STATE_HOME nor HOME the log falls back to kelsparse-UID in TMPDIR. Each case
// prepares that folder; a refused one is named with the reason, and the file `target` (which a
// followed link would reach) keeps its content whatever the solver then does there.
TEST(LogFolder, FallbackFolderIsPrivateAndNothingInItIsFollowed) {
    TemporaryWorkingDirectory directory;
    const ScopedEnvironment noState("XDG_STATE_HOME", nullptr);
    const ScopedEnvironment noHome("HOME", nullptr);
    const ScopedEnvironment temporary("TMPDIR", directory.path().c_str());
    const fs::path folder = directory.path() / ("kelsparse-" + std::to_string(::getuid()));
    const fs::path target = directory.path() / "target";
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(6);
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* refusal;  // null when the folder is used
    };
    const Case cases[] = {
        {"missing: made private", [] {}, nullptr},
        {"another user's",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
         },
         "it belongs to user 65534"},
        {"writable by all",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
         },
         "others may write to it (mode 0777)"},
        {"a symbolic link",
         [&] {
             fs::create_directory(directory.path() / "elsewhere");
             ::chmod((directory.path() / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(directory.path() / "elsewhere", folder);
         },
         "it is a symbolic link"},
        {"log a symbolic link",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             fs::create_symlink(target, folder / "KelSparseExe.out");
         },
         nullptr},
        {"process-id file a symbolic link",
         [&] {
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             fs::create_symlink(target, folder / "KelSparseExePID.txt");
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::remove_all(directory.path() / "elsewhere");
        std::ofstream(target) << "kept\n";
        ::chmod(target.c_str(), 0600);
        c.prepare();
        std::string note;
        if (c.refusal != nullptr) {
            try {
                default_workdir(note);
                ADD_FAILURE() << "accepted";
            } catch (const CommandError& error) {
                const std::string message = error.what();
                EXPECT_NE(message.find(folder.string() + " is refused: " + c.refusal), std::string::npos) << message;
            }
            EXPECT_FALSE(fs::exists(directory.path() / "elsewhere" / "KelSparseExe.out"));
            continue;
        }
        const std::string workdir = default_workdir(note);
        EXPECT_EQ(workdir, folder.string());
        EXPECT_NE(note.find("the log goes to " + folder.string()), std::string::npos) << note;
        struct stat status {};
        ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        Session session(true);
        solve_once(session, workdir, a);
        std::ifstream kept(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept\n");
    }
}

// What the command checks of a --workdir before it starts a solver there: whether the log can be
// appended to as the solver appends (root may write anywhere, so each case blocks the log itself).
TEST(LogFolder, LogThatCannotBeWrittenIsNamedWithTheReason) {
    TemporaryWorkingDirectory directory;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        const char* problem;  // "" when the log can be written
    };
    const Case cases[] = {
        {"no log yet", [](const fs::path&) {}, ""},
        {"a log", [](const fs::path& log) { std::ofstream(log) << "old\n"; }, ""},
        {"a directory in its place", [](const fs::path& log) { fs::create_directory(log); }, "it is not a regular file"},
        {"a symbolic link", [](const fs::path& log) { fs::create_symlink("/dev/null", log); },
         "it is a symbolic link, which the solver does not follow"},
        {"a missing folder", [](const fs::path& log) { fs::remove_all(log.parent_path()); }, "No such file or directory"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path workdir = directory.path() / std::to_string(round++);
        fs::create_directory(workdir);
        c.prepare(workdir / "KelSparseExe.out");
        EXPECT_EQ(log_path(workdir.string()), (workdir / "KelSparseExe.out").string());
        EXPECT_EQ(log_write_problem(workdir.string()), c.problem);
    }
}

// Two objects in this process, each configured in a directory of its own and called from a thread
// of its own, while this thread watches the current directory: it never changes, and each log gets
// its own object's lines.
TEST(LogFolder, InProcessCallsNeverChangeTheCurrentDirectory) {
    TemporaryWorkingDirectory directory;
    const fs::path start = fs::current_path();
    const tools::CoordinateMatrix a = tools::convection_diffusion_2d(30);
    constexpr int kRounds = 10;
    std::atomic<int> running{2};
    auto work = [&](const std::string& workdir) {
        fs::create_directory(workdir);
        Session session(true);
        for (int round = 0; round < kRounds; ++round) solve_once(session, workdir, a);
        --running;
    };
    std::thread first(work, (directory.path() / "first").string());
    std::thread second(work, (directory.path() / "second").string());
    bool moved = false;
    while (running > 0) moved = moved || fs::current_path() != start;
    first.join();
    second.join();
    EXPECT_FALSE(moved);
    EXPECT_FALSE(fs::exists(start / "KelSparseExe.out"));
    for (const char* name : {"first", "second"}) {
        std::ifstream log(directory.path() / name / "KelSparseExe.out");
        int analyses = 0;
        for (std::string line; std::getline(log, line);) analyses += line.starts_with("KS30AD:");
        EXPECT_EQ(analyses, kRounds) << name;
    }
}

}  // namespace
}  // namespace kelsparse::command
