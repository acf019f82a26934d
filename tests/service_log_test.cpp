#include "service/log/service_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "kelsparse/diag.hpp"
#include "tests/support/temp_directory.hpp"

using namespace kelsparse::service;
using kelsparse::test::TemporaryWorkingDirectory;

namespace {

class ServiceLogFiles : public ::testing::Test {
protected:
    TemporaryWorkingDirectory directory;
    ServiceLog log;

    // A directory in the log's place: no one, root included, can open it for appending.
    void makeLogUnwritable() { std::filesystem::create_directory(directory.path() / kLogFileName); }
};

}  // namespace

TEST_F(ServiceLogFiles, AppendsWholeLinesToTheCurrentDirectory) {
    log.appendLogLine("first");
    log.appendLogLine("\nKelSparseExe:  second");
    EXPECT_EQ(directory.read(kLogFileName), "first\n\nKelSparseExe:  second\n");
}

// The object keeps its log open between lines; a log removed, renamed or replaced meanwhile is not
// written through the descriptor kept, but opened again by its name.
TEST_F(ServiceLogFiles, LinesFollowTheLogsNameNotTheFileKeptOpen) {
    const std::filesystem::path current = directory.path() / kLogFileName;
    const std::filesystem::path moved = directory.path() / "moved";
    struct Case {
        const char* name;
        std::function<void()> change;
        const char* expected;  // the log's text after the next line
    };
    const Case cases[] = {
        {"removed", [&] { std::filesystem::remove(current); }, "next\n"},
        {"renamed", [&] { std::filesystem::rename(current, moved); }, "next\n"},
        {"replaced", [&] { std::filesystem::remove(current); std::ofstream(current) << "other\n"; },
         "other\nnext\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.appendLogLine("before");
        c.change();
        log.appendLogLine("next");
        EXPECT_EQ(directory.read(kLogFileName), c.expected);
        std::filesystem::remove(current);
        std::filesystem::remove(moved);
    }
}

TEST_F(ServiceLogFiles, UnwritableLogDropsLinesAndSilencesTheKernel) {
    makeLogUnwritable();
    log.appendLogLine("lost");
    int ICNTL[20] = {6, 6, 4};
    log.bindMessageUnit(ICNTL);
    EXPECT_EQ(ICNTL[0], kLogUnit) << "the log is opened at the kernel's first message";
    EXPECT_EQ(ICNTL[1], kLogUnit);
    EXPECT_EQ(ICNTL[2], 4) << "the print level is the client's";
    kelsparse::diag::Writer(kelsparse::diag::error_unit(ICNTL)).text(" nowhere");
    log.releaseMessageUnit(ICNTL);
    EXPECT_TRUE(std::filesystem::is_directory(directory.path() / kLogFileName));
}

TEST_F(ServiceLogFiles, KernelCallWithoutMessagesOpensNoLog) {
    int ICNTL[20] = {6, 6, 2};
    log.bindMessageUnit(ICNTL);
    log.releaseMessageUnit(ICNTL);
    EXPECT_FALSE(std::filesystem::exists(directory.path() / kLogFileName));
    log.bindMessageUnit(ICNTL);
    kelsparse::diag::Writer(kelsparse::diag::error_unit(ICNTL)).text(" first message");
    kelsparse::diag::Writer(kelsparse::diag::error_unit(ICNTL)).text(" second");
    log.releaseMessageUnit(ICNTL);
    kelsparse::diag::Writer(kelsparse::diag::error_unit(ICNTL)).text(" after the call");
    EXPECT_EQ(directory.read(kLogFileName), " first message\n second\n");
}

TEST_F(ServiceLogFiles, KernelMessagesGoToTheLogWhateverTheClientsUnits) {
    struct Case {
        int errorUnit, diagnosticUnit;
    };
    const Case cases[] = {{6, 6}, {0, 0}, {-1, 17}};
    for (const Case& c : cases) {
        int ICNTL[20] = {c.errorUnit, c.diagnosticUnit, 2};
        log.bindMessageUnit(ICNTL);
        EXPECT_EQ(ICNTL[0], kLogUnit);
        EXPECT_EQ(ICNTL[1], kLogUnit);
        kelsparse::diag::Writer(kelsparse::diag::error_unit(ICNTL)).text(" error");
        kelsparse::diag::Writer(kelsparse::diag::diagnostic_unit(ICNTL)).text(" warning");
        log.releaseMessageUnit(ICNTL);
        log.appendLogLine("summary");  // follows the call's kernel messages
    }
    EXPECT_EQ(directory.read(kLogFileName),
              " error\n warning\nsummary\n error\n warning\nsummary\n error\n warning\nsummary\n");
}

// Once per directory: a client configures again in the same directory for every larger space
// request, and the collector wants one line per process there.
TEST_F(ServiceLogFiles, ProcessIdIsAppendedOnlyToAnExistingFileOncePerDirectory) {
    log.recordProcessId();
    EXPECT_FALSE(std::filesystem::exists(directory.path() / kProcessIdFileName));

    std::filesystem::create_directory(directory.path() / "other");
    std::ofstream(directory.path() / kProcessIdFileName) << "123\n";
    std::ofstream(directory.path() / "other" / kProcessIdFileName).flush();
    log.recordProcessId();
    log.recordProcessId();
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(directory.read(kProcessIdFileName), "123\n" + pid + "\n");
    log.changeDirectory("other");
    log.recordProcessId();
    log.changeDirectory("..");  // back where the id was appended before another directory
    log.recordProcessId();
    EXPECT_EQ(directory.read(kProcessIdFileName), "123\n" + pid + "\n" + pid + "\n");
    EXPECT_EQ(directory.read("other/" + std::string(kProcessIdFileName)), pid + "\n");
}

// The working directory is the log's own descriptor: lines follow it while the process's current
// directory stays; a relative change is taken from the log's directory, a failed one keeps it.
TEST_F(ServiceLogFiles, WorkingDirectoryIsTheLogsOwnNotTheProcesss) {
    const std::filesystem::path start = std::filesystem::current_path();
    std::filesystem::create_directories(directory.path() / "a" / "b");
    struct Case {
        std::string workdir;
        const char* expected;  // where the line goes, relative to the temporary directory
    };
    const Case cases[] = {
        {"a", "a"}, {"b", "a/b"}, {"missing", "a/b"}, {"", "a/b"}, {"../..", "."}, {(directory.path() / "a").string(), "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workdir);
        log.changeDirectory(c.workdir);
        log.appendLogLine(c.workdir);
        EXPECT_EQ(std::filesystem::current_path(), start);
        const std::string text = directory.read(std::string(c.expected) + "/" + kLogFileName);
        EXPECT_TRUE(text.ends_with(c.workdir + "\n")) << text;
    }
    int ICNTL[20] = {6, 6, 2};  // unit 91 opens in the log's directory too
    log.bindMessageUnit(ICNTL);
    kelsparse::diag::Writer(kelsparse::diag::error_unit(ICNTL)).text(" kernel");
    log.releaseMessageUnit(ICNTL);
    EXPECT_TRUE(directory.read("a/" + std::string(kLogFileName)).ends_with(" kernel\n"));
    EXPECT_EQ(directory.read(kLogFileName).find("kernel"), std::string::npos);
}

// A symbolic link in the place of the log or the process-id file is not followed (whoever could
// make one would otherwise choose the file the service appends to); the file it names is untouched.
// Files the service creates are its owner's alone.
TEST_F(ServiceLogFiles, SymbolicLinksAreNotFollowedAndNewFilesArePrivate) {
    const std::filesystem::path target = directory.path() / "target";
    std::ofstream(target) << "kept\n";
    ::chmod(target.c_str(), 0600);
    struct Case {
        const char* name;
    };
    const Case cases[] = {{kLogFileName}, {kProcessIdFileName}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path link = directory.path() / c.name;
        std::filesystem::create_symlink(target, link);
        ServiceLog fresh;  // no process id recorded yet
        fresh.appendLogLine("line");
        fresh.recordProcessId();
        int ICNTL[20] = {6, 6, 2};
        fresh.bindMessageUnit(ICNTL);
        kelsparse::diag::Writer(kelsparse::diag::error_unit(ICNTL)).text(" kernel");
        fresh.releaseMessageUnit(ICNTL);
        EXPECT_EQ(directory.read("target"), "kept\n");
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        std::filesystem::remove(link);
    }
    log.appendLogLine("new");
    struct stat status {};
    ASSERT_EQ(::stat((directory.path() / kLogFileName).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A full log is renamed aside before the next line or kernel call, replacing the older one: the
// log and its one older file hold at most about twice the cap.
TEST_F(ServiceLogFiles, FullLogIsRenamedAsideOnce) {
    const std::filesystem::path current = directory.path() / kLogFileName;
    const std::filesystem::path older = directory.path() / kRotatedLogFileName;
    log.appendLogLine("first");
    std::filesystem::resize_file(current, kLogRotationBytes - 1);
    log.appendLogLine("fits");  // the log was below the cap
    EXPECT_FALSE(std::filesystem::exists(older));
    const auto full = std::filesystem::file_size(current);
    log.appendLogLine("second");
    EXPECT_EQ(std::filesystem::file_size(older), full);
    EXPECT_EQ(directory.read(kLogFileName), "second\n");

    std::filesystem::resize_file(current, kLogRotationBytes);
    int ICNTL[20] = {6, 6, 2};
    log.bindMessageUnit(ICNTL);
    kelsparse::diag::Writer(kelsparse::diag::error_unit(ICNTL)).text(" kernel");
    log.releaseMessageUnit(ICNTL);
    EXPECT_EQ(std::filesystem::file_size(older), static_cast<std::uintmax_t>(kLogRotationBytes))
        << "the older file is replaced";
    EXPECT_EQ(directory.read(kLogFileName), " kernel\n");
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "KelSparseExe.out.2"));
}

// A FIFO (or anything else that is not a regular file) in the place of the log or the process-id
// file is neither waited for nor written to: its lines are dropped and the kernel is silent. The
// test holds both ends of each FIFO open, so that a wrong open would not wait for ever here but
// write into it.
TEST_F(ServiceLogFiles, FilesThatAreNoRegularFilesAreNotWritten) {
    const std::filesystem::path names[] = {directory.path() / kLogFileName, directory.path() / kProcessIdFileName};
    int held[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(::mkfifo(names[k].c_str(), 0644), 0);
        held[k] = ::open(names[k].c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held[k], 0);
    }
    log.appendLogLine("dropped");
    log.recordProcessId();
    int ICNTL[20] = {6, 6, 4};
    log.bindMessageUnit(ICNTL);
    kelsparse::diag::Writer(kelsparse::diag::error_unit(ICNTL)).text(" nowhere");
    log.releaseMessageUnit(ICNTL);
    for (int k = 0; k < 2; ++k) {
        char byte = 0;
        EXPECT_EQ(::read(held[k], &byte, 1), -1) << names[k] << " was written";
        EXPECT_EQ(errno, EAGAIN);
        ::close(held[k]);
    }
}

TEST(ServiceLogLines, SummaryLinesCarryRankDeficiencyAndStatus) {
    struct Case {
        LoggedRoutine routine;
        int M, N;
        int info1, info3, info4, info5;
        const char* line;
    };
    const Case cases[] = {
        {LoggedRoutine::KS20BD, 100, 100, 1, 0, 5000, 97,
         "KS20BD: factorize min = 5000,  rank deficient = 3, Status = 1"},
        {LoggedRoutine::KS30BD, 100, 100, 2, 0, 5000, 97,
         "KS30BD: factorize min = 5000,  rank deficient = 3, Status = 2"},
        {LoggedRoutine::KS30BD, 100, 100, 0, 0, 5000, 100, "KS30BD: factorize min = 5000"},
        {LoggedRoutine::KS20BD, 50, 80, 0, 0, 700, 50, "KS20BD: factorize min = 700"},
        {LoggedRoutine::KS20BD, 80, 50, -3, 0, 9000, 48,
         "KS20BD: factorize min = 9000,  rank deficient = 2, Status = out_of_memory"},
        {LoggedRoutine::KS30BD, 10, 10, -33, 0, 20000, 10, "KS30BD: factorize min = 20000, Status = -33"},
        {LoggedRoutine::KS30AD, 100, 100, 0, 1200, 3400, 7, "KS30AD: analyze min = 1200,  factorize min = 3400"},
        {LoggedRoutine::KS20AD, 100, 100, -3, 1200, 3400, 7,
         "KS20AD: analyze min = 1200,  factorize min = 3400, Status = out_of_memory"},
        {LoggedRoutine::KS20AD, 100, 100, 4, 1, 2, 99, "KS20AD: analyze min = 1,  factorize min = 2, Status = 4"},
    };
    for (const Case& c : cases) {
        int INFO[20] = {c.info1, 0, c.info3, c.info4, c.info5};
        EXPECT_EQ(summaryLine(c.routine, INFO, c.M, c.N), c.line);
    }
}

TEST(ServiceLogLines, RegionLinesGiveMebibytesAndHexadecimalBases) {
    EXPECT_EQ(regionsLine("Reserve", 2331508736u, 0x10000u, 1748697088u, 0x8AF90000u),
              "KelSparseExe:  Reserve 2223 Mb @ 0x00010000, 1667 Mb @ 0x8af90000");
    EXPECT_EQ(regionsLine("Used", (3u << 20) - 1, 0x10000u, 0, 0),
              "KelSparseExe:  Used 2 Mb @ 0x00010000, 0 Mb @ 0x00000000");
}
