/*
 * Tests the CCoKelSparse service object through its interfaces. They cover creation through
 * CreateInstance with a counting server lock, interface queries on one shared reference count, and
 * the workspace extension's stored values. They also cover SetConfig: its bounds on two fractions,
 * its space request that only grows, its logging of region reservation and use, its directory
 * handling and its process-id record. A probe in the service namespace reads the object's
 * workspace and request, and the fixture reads the log file from a temporary directory. Each test
 * releases its objects, so the lock count and the destruction log can be checked at the end.
 */
#include "service/methods/co_kelsparse.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_directory.hpp"

using namespace kelsparse;
using namespace kelsparse::service;
using kelsparse::test::TemporaryWorkingDirectory;

namespace kelsparse::service {

// Read access to the object's state for the tests.
class CCoKelSparseProbe {
public:
    // Both probes static_cast the interface pointer down to CCoKelSparse, so they must only be
    // given objects made by create().
    static Workspace& workspace(IKelSparse* object) { return static_cast<CCoKelSparse*>(object)->workspace; }
    static int laRequest(IKelSparse* object) { return static_cast<CCoKelSparse*>(object)->laRequest; }
};

}  // namespace kelsparse::service

namespace {

// The server module's lock count, with the value after every unlock.
class CountingServerLock final : public ServerLock {
public:
    // Returns the new count, as CreateInstance's lock would see it.
    long Lock() override { return ++count; }
    // Records the count after each decrement, so a test can check both the order of unlocks and
    // when zero is reached.
    long Unlock() override {
        unlocked.push_back(--count);
        return count;
    }
    long count = 0;
    std::vector<long> unlocked;
};

class ServiceObject : public ::testing::Test {
protected:
    // EXPECT_EQ rather than ASSERT_EQ is used because the helper returns a value, so on failure
    // the test goes on with a null pointer.
    IKelSparse* create() {
        void* object = nullptr;
        EXPECT_EQ(CCoKelSparse::CreateInstance(nullptr, IID_IKelSparse, &object, serverLock), S_OK);
        return static_cast<IKelSparse*>(object);
    }
    std::string log() const { return directory.read(kLogFileName); }
    // Builds the expected log text for one reservation: a newline, then the "Reserve" line with
    // the real and integer regions' reserved sizes and bases, then another newline.
    static std::string reserveLine(const Workspace& workspace) {
        std::string line(1, '\n');
        line += regionsLine("Reserve", workspace.realRegion.reservedSize, workspace.realRegion.base,
                            workspace.intRegion.reservedSize, workspace.intRegion.base);
        return line + '\n';
    }

    TemporaryWorkingDirectory directory;
    CountingServerLock serverLock;
};

}  // namespace

TEST(ServiceIdentifiers, ShareTheirLastGroupsAndCountUpInTheFirst) {
    EXPECT_EQ(guid_registry_string(CLSID_CoKelSparse), "{ED1633ED-A302-4777-AC56-FE329C1134E4}");
    EXPECT_EQ(guid_registry_string(LIBID_KelSparseServer), "{ED1633EE-A302-4777-AC56-FE329C1134E4}");
    EXPECT_EQ(guid_registry_string(IID_IKelSparse), "{ED1633EF-A302-4777-AC56-FE329C1134E4}");
    EXPECT_EQ(guid_registry_string(IID_IKelSparseWorkSpaceExt), "{ED1633F0-A302-4777-AC56-FE329C1134E4}");
    // The IUnknown value is the standard COM identifier, not part of the server's sequence.
    EXPECT_EQ(guid_registry_string(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
}

TEST_F(ServiceObject, CreationRefusesAggregationAndUnknownInterfaces) {
    IKelSparse* outer = create();
    void* object = &serverLock;
    // A null out pointer is refused before any object is made, so the lock count stays at the
    // outer object's 1.
    EXPECT_EQ(CCoKelSparse::CreateInstance(nullptr, IID_IKelSparse, nullptr, serverLock), E_POINTER);
    // Passing an outer object asks for aggregation; creation fails and the out pointer, preset to
    // a non-null value, is cleared.
    EXPECT_EQ(CCoKelSparse::CreateInstance(outer, IID_IUnknown, &object, serverLock), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(serverLock.count, 1) << "only the outer object holds a lock";
    outer->Release();
    EXPECT_EQ(serverLock.count, 0);
}

TEST_F(ServiceObject, UnknownInterfaceDestroysTheNewObject) {
    void* object = &serverLock;
    // The class id is no interface of the object, so the object is built and then destroyed, which
    // writes its "Used" line with zero sizes and bases because nothing was reserved.
    EXPECT_EQ(CCoKelSparse::CreateInstance(nullptr, CLSID_CoKelSparse, &object, serverLock), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(serverLock.count, 0);
    EXPECT_EQ(log(), "KelSparseExe:  Used 0 Mb @ 0x00000000, 0 Mb @ 0x00000000\n");
}

TEST_F(ServiceObject, BothInterfacesShareOneReferenceCount) {
    IKelSparse* solver = create();
    EXPECT_EQ(serverLock.count, 1);
    void* found = nullptr;
    ASSERT_EQ(solver->QueryInterface(IID_IKelSparseWorkSpaceExt, &found), S_OK);
    auto* extension = static_cast<IKelSparseWorkSpaceExt*>(found);
    ASSERT_EQ(extension->QueryInterface(IID_IUnknown, &found), S_OK);
    EXPECT_EQ(found, static_cast<void*>(solver)) << "IUnknown gives the object's one identity";
    EXPECT_EQ(solver->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    found = &serverLock;
    EXPECT_EQ(solver->QueryInterface(LIBID_KelSparseServer, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);

    // The count is 3 before this call: one from create, one from the extension query and one from
    // the IUnknown query, whose reference is never released separately. So AddRef returns 4.
    EXPECT_EQ(solver->AddRef(), 4u);
    EXPECT_EQ(extension->Release(), 3u);
    EXPECT_EQ(solver->Release(), 2u);
    EXPECT_EQ(extension->Release(), 1u);
    EXPECT_TRUE(serverLock.unlocked.empty());
    EXPECT_EQ(solver->Release(), 0u);
    // The object's own lock goes back while an extra lock is held, so the count reaches 0 only once,
    // after the destruction.
    EXPECT_EQ(serverLock.unlocked, (std::vector<long>{1, 0}));
}

TEST_F(ServiceObject, WorkspaceExtensionStoresFourValues) {
    IKelSparse* solver = create();
    void* found = nullptr;
    ASSERT_EQ(solver->QueryInterface(IID_IKelSparseWorkSpaceExt, &found), S_OK);
    auto* extension = static_cast<IKelSparseWorkSpaceExt*>(found);
    int flag = -1, count = -1, limit = -1;
    double factor = -1.0;
    EXPECT_EQ(extension->GetWorkSpace(&flag, &count, &limit, &factor), S_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(factor, 0.0);

    // The four values are stored as given, with no checking; a limit of 0 comes back as 0.
    EXPECT_EQ(extension->SetWorkSpace(1, 1000, 0, 15.0), S_OK);
    EXPECT_EQ(extension->GetWorkSpace(&flag, &count, &limit, &factor), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(factor, 15.0);

    EXPECT_EQ(extension->SetWorkSpace(0, -1, 7, 2.5), S_OK);  // the count is kept unsigned, returned as sent
    EXPECT_EQ(extension->GetWorkSpace(&flag, &count, &limit, &factor), S_OK);
    EXPECT_EQ(count, -1);
    // Null out pointers are skipped and the call still succeeds.
    EXPECT_EQ(extension->GetWorkSpace(nullptr, nullptr, nullptr, nullptr), S_OK);
    extension->Release();
    solver->Release();
}

TEST_F(ServiceObject, SetConfigTakesOnlyFractionsInsideTheirBounds) {
    struct Case {
        double oFrac, ratio;
        double storedOFrac, storedRatio;
    };
    const double nan = std::nan("");
    // Each fraction is checked on its own against an open range, and a rejected one keeps the
    // default. oFrac 0.01 and 0.2 are taken while 0.0, 0.25, -0.1 and NaN are not; ratio 0.51 and
    // 0.9 are taken while 0.5, 1.0, 2.0 and NaN are not. A fresh object per case makes the
    // defaults the starting values.
    const Case cases[] = {
        {0.2, 0.9, 0.2, 0.9},
        {0.25, 0.5, kDefaultOFrac, kDefaultRatio},
        {0.0, 1.0, kDefaultOFrac, kDefaultRatio},
        {-0.1, 0.51, kDefaultOFrac, 0.51},
        {0.01, 2.0, 0.01, kDefaultRatio},
        {nan, nan, kDefaultOFrac, kDefaultRatio},
    };
    for (const Case& c : cases) {
        IKelSparse* solver = create();
        EXPECT_EQ(solver->SetConfig("", c.oFrac, c.ratio, 0), S_OK);
        EXPECT_EQ(CCoKelSparseProbe::workspace(solver).oFrac, c.storedOFrac);
        EXPECT_EQ(CCoKelSparseProbe::workspace(solver).ratio, c.storedRatio);
        solver->Release();
    }
}

TEST_F(ServiceObject, SetConfigOnlyRaisesTheSpaceRequest) {
    IKelSparse* solver = create();
    // The request keeps the largest value seen: 5000 stays through 100 and -7, and 8000 then
    // raises it.
    const int requests[] = {5000, 100, -7, 8000};
    const int expected[] = {5000, 5000, 5000, 8000};
    for (int i = 0; i < 4; ++i) {
        solver->SetConfig("", 0.05, 0.75, requests[i]);
        EXPECT_EQ(CCoKelSparseProbe::laRequest(solver), expected[i]);
    }
    solver->Release();
}

TEST_F(ServiceObject, SetConfigLogsTheReservationAndDestructionTheUse) {
    IKelSparse* solver = create();
    const Workspace& workspace = CCoKelSparseProbe::workspace(solver);
    // A nonzero request with a directory reserves both regions and appends one reserve line to
    // that directory's log.
    ASSERT_EQ(solver->SetConfig(directory.path().string(), 0.05, 0.75, 1000), S_OK);
    EXPECT_NE(workspace.realRegion.base, 0u);
    EXPECT_NE(workspace.intRegion.reservedSize, 0u);
    const std::string reserved = reserveLine(workspace);
    EXPECT_EQ(log(), reserved);

    // Sizing the workspace commits part of each region, so the next SetConfig keeps both bases but
    // still logs the same reserve line again.
    CCoKelSparseProbe::workspace(solver).sizeWorkspace(10, 10, 300, 300000, KernelFamily::ks20);
    const WorkRegion real = workspace.realRegion, integer = workspace.intRegion;
    solver->SetConfig("", 0.2, 0.9, 0);  // the regions hold data now: they stay
    EXPECT_EQ(workspace.realRegion.base, real.base);
    EXPECT_EQ(log(), reserved + reserved);

    // Releasing the last reference logs the committed sizes under "Used" and frees the real
    // region, which the page query then reports as free.
    solver->Release();
    EXPECT_EQ(log(), reserved + reserved +
                         regionsLine("Used", real.committedSize, real.base, integer.committedSize, integer.base) +
                         "\n");
    EXPECT_EQ(kelsparse::platform::process_virtual_memory().query(real.base)->state,
              kelsparse::platform::PageState::free);
}

TEST_F(ServiceObject, SetConfigChangesOnlyToAPlainDirectory) {
    const std::filesystem::path root = directory.path();
    std::filesystem::create_directory(root / "work");
    std::filesystem::create_directory(root / "other");
    // Absolute paths of an exact length, padded with repeated separators.
    auto padded = [&](const std::string& leaf, std::size_t length) {
        const std::string start = root.string();
        return start + std::string(length - start.size() - leaf.size(), '/') + leaf;
    };
    struct Case {
        std::string workdir;
        const char* expected;  // the directory afterwards
    };
    // The cases run in order on one object, and relative paths resolve from the object's current
    // directory, so "../other" after "work" lands in other.
    const Case cases[] = {
        {"work", "work"},
        {"../other", "other"},
        {(root / "work").string(), "work"},
        {"", "work"},                                  // nothing given: stays
        {"missing", "work"},                           // the change fails: stays
        {std::string("../other\0/work", 14), "work"},  // cut at the NUL it would name another directory
        {padded("other", 255), "other"},               // 255 bytes is the longest taken
        {padded("work", 256), "other"},                // longer: stays
    };
    // The object's directory is where its configuration line goes; the process's stays.
    auto logSize = [&](const char* where) {
        std::error_code error;
        const auto size = std::filesystem::file_size(root / where / kLogFileName, error);
        // A missing log counts as size 0, so the first write into a directory still counts as
        // growth.
        return error ? std::uintmax_t{0} : size;
    };
    const std::filesystem::path start = std::filesystem::current_path();
    IKelSparse* solver = create();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.workdir);
        const std::uintmax_t before = logSize(c.expected);
        EXPECT_EQ(solver->SetConfig(c.workdir, 0.05, 0.75, 0), S_OK);
        // The configuration line is appended even when the change is refused, in whichever
        // directory the object then uses.
        EXPECT_GT(logSize(c.expected), before) << "the log follows the directory";
        // SetConfig never moves the process's own working directory.
        EXPECT_EQ(std::filesystem::current_path(), start);
    }
    solver->Release();
    // A failed change does not create the directory it named.
    EXPECT_FALSE(std::filesystem::exists(root / "missing"));
    EXPECT_FALSE(std::filesystem::exists(root / kLogFileName)) << "nothing was logged in the process's directory";
}

TEST_F(ServiceObject, SetConfigRecordsTheProcessIdOnlyWhereCollected) {
    std::filesystem::create_directory(directory.path() / "collected");
    // An empty process-id file marks this directory as one where the id is recorded.
    std::ofstream(directory.path() / "collected" / kProcessIdFileName).flush();
    IKelSparse* solver = create();
    solver->SetConfig(directory.path().string(), 0.05, 0.75, 0);
    // No id file is created in a directory that had none.
    EXPECT_FALSE(std::filesystem::exists(directory.path() / kProcessIdFileName));
    solver->SetConfig("collected", 0.05, 0.75, 0);
    // "." resolves to collected, and the file still holds exactly one line after both calls there.
    solver->SetConfig(".", 0.05, 0.75, 1000);  // the same directory again: a larger space request
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(directory.read("collected/" + std::string(kProcessIdFileName)), pid + "\n");
    solver->Release();
}
