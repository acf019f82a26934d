// Frames that do not follow the protocol, written straight to a server's socket, its shared
// regions and its call channel: each is refused without reaching the object, or ends the
// connection, and the server goes on serving or ends by its rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <new>
#include <optional>
#include <span>
#include <sstream>
#include <thread>

#include "kelsparse/client.hpp"
#include "kelsparse/ks20.hpp"
#include "kelsparse/ks30.hpp"
#include "platform/frame_socket.hpp"
#include "platform/server_start.hpp"
#include "platform/shared_region.hpp"
#include "protocol/call_channel.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"
#include "tests/support/ks20_run.hpp"
#include "tests/support/server_processes.hpp"
#include "tests/support/service_clients.hpp"
#include "tests/support/temp_directory.hpp"
#include "tests/support/test_matrices.hpp"
#include "tools/lib/generators.hpp"

namespace kelsparse {
namespace {

using namespace std::chrono_literals;
using test::PrivateServer;

// Frames written straight to a server's socket.
class RawConnection {
public:
    RawConnection() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) throw std::runtime_error("socketpair");
        socket_ = std::make_unique<platform::FrameSocket>(ends[0]);
        pid = platform::start_server_process({test::server_executable(), "-Embedding"}, ends[1]);
        ::close(ends[1]);
        std::uint32_t kind = 0;
        platform::FrameBytes hello;
        if (pid < 0 || socket_->receive(kind, hello, 10s) != platform::FrameStatus::Received ||
            kind != host::kHelloFrame) {
            throw std::runtime_error("the server did not start");
        }
    }
    ~RawConnection() { test::kill_process(pid); }

    void sendRaw(const void* bytes, std::size_t length) {
        ASSERT_EQ(::send(socket_->descriptor(), bytes, length, MSG_NOSIGNAL), static_cast<ssize_t>(length));
    }
    bool send(std::uint32_t kind, const host::FrameWriter& body, int descriptor = -1) {
        return socket_->send(kind, body.pieces(), descriptor);
    }
    void close() { socket_->shutdown(); }

    // The reply's HRESULT and whether the method ran; nullopt when the connection was closed.
    std::optional<std::pair<HRESULT, bool>> reply() {
        std::uint32_t kind = 0;
        platform::FrameBytes received;
        if (socket_->receive(kind, received, 10s) != platform::FrameStatus::Received) return std::nullopt;
        EXPECT_EQ(kind, host::kReplyFrame);
        host::FrameReader reader(received);
        std::int32_t result = 0;
        std::uint32_t ran = 0;
        EXPECT_TRUE(reader.get(result) && reader.get(ran));
        return std::make_pair(static_cast<HRESULT>(result), ran != 0);
    }

    // The kind of the next frame; nullopt when the connection was closed.
    std::optional<std::uint32_t> nextKind() {
        std::uint32_t kind = 0;
        platform::FrameBytes received;
        if (socket_->receive(kind, received, 10s) != platform::FrameStatus::Received) return std::nullopt;
        return kind;
    }

    int pid = -1;

private:
    std::unique_ptr<platform::FrameSocket> socket_;
};

host::FrameWriter request(std::uint32_t object, host::InterfaceIndex interface, std::uint32_t slot) {
    host::FrameWriter frame;
    frame.put(object);
    frame.put(static_cast<std::uint32_t>(interface));
    frame.put(slot);
    return frame;
}

// CreateInstance on the class object: the service object becomes object 1.
void createObject(RawConnection& server) {
    host::FrameWriter create = request(0, host::InterfaceIndex::ClassFactory, host::slot::CreateInstance);
    create.put(std::int32_t{0});
    create.put(IID_IKelSparse);
    ASSERT_TRUE(server.send(host::kRequestFrame, create));
    ASSERT_EQ(server.reply(), std::make_optional(std::make_pair(S_OK, true)));
}

// KS20_PIVX on object 1 with `count` pivot places for a 3 x 3 matrix.
host::FrameWriter pivots(std::uint32_t count) {
    host::FrameWriter frame = request(1, host::InterfaceIndex::KelSparse, host::slot::KS20_PIVX);
    for (const std::int32_t scalar : {3, 3, 0, 0}) frame.put(scalar);  // M, N, NP, NZPVT
    frame.put(count);
    const std::vector<double> entries(count, 0.0);
    frame.putArray(entries.data(), count * sizeof(double));
    return frame;
}

// A body of one size, as the region and channel frames carry.
host::FrameWriter sizeFrame(std::uint64_t size) {
    host::FrameWriter frame;
    frame.put(size);
    return frame;
}

// Malformed frames get an error reply without reaching the object, and the server still serves;
// frames after which the stream cannot be followed close the connection, and the server ends.
TEST(ServerFrames, MalformedFramesAreRefused) {
    RawConnection server;
    createObject(server);

    struct Case {
        const char* what;
        std::uint32_t kind;
        host::FrameWriter body;
        HRESULT expected;
        bool decoded = false;  // refused after decoding, by the dispatch
    };
    host::FrameWriter trailing = pivots(3);
    trailing.put(std::int32_t{7});
    host::FrameWriter overlong = request(1, host::InterfaceIndex::KelSparse, host::slot::KS20_PIVX);
    for (const std::int32_t scalar : {3, 3, 0, 0}) overlong.put(scalar);
    overlong.put(std::uint32_t{0x10000000});  // more entries than the frame holds
    host::FrameWriter releaseTooMany = request(1, host::InterfaceIndex::Unknown, host::slot::Release);
    releaseTooMany.put(std::int32_t{5});
    host::FrameWriter missingInterface = request(0, host::InterfaceIndex::KelSparse, host::slot::SetConfig);
    missingInterface.put(std::uint32_t{0});
    for (const double scalar : {0.05, 0.75}) missingInterface.put(scalar);
    missingInterface.put(std::int32_t{0});
    host::FrameWriter shortHeader;
    shortHeader.put(std::uint32_t{1});
    const Case cases[] = {
        {"unknown slot", host::kRequestFrame, request(1, host::InterfaceIndex::KelSparse, 99), RPC_E_INVALIDMETHOD},
        {"unknown interface", host::kRequestFrame, request(1, static_cast<host::InterfaceIndex>(9), 3),
         RPC_E_INVALID_HEADER},
        {"unknown object", host::kRequestFrame, request(42, host::InterfaceIndex::KelSparse, host::slot::KS21ADX),
         CO_E_OBJNOTCONNECTED},
        {"short header", host::kRequestFrame, shortHeader, RPC_E_INVALID_HEADER},
        {"length below the rule", host::kRequestFrame, pivots(2), RPC_E_INVALID_DATA},
        {"length above the rule", host::kRequestFrame, pivots(4), RPC_E_INVALID_DATA},
        {"count beyond the frame", host::kRequestFrame, overlong, RPC_E_INVALID_DATA},
        {"bytes after the arguments", host::kRequestFrame, trailing, RPC_E_INVALID_DATA},
        {"arguments cut short", host::kRequestFrame, request(1, host::InterfaceIndex::KelSparse, host::slot::KS21ADX),
         RPC_E_INVALID_DATA},
        {"unknown frame kind", 0x12345678u, pivots(3), RPC_E_INVALID_HEADER},
        {"releases more than it holds", host::kRequestFrame, releaseTooMany, RPC_E_INVALID_DATA, true},
        {"interface it never obtained", host::kRequestFrame, missingInterface, E_NOINTERFACE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server.send(c.kind, c.body));
        EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(c.expected, c.decoded)));
        ASSERT_TRUE(server.send(host::kRequestFrame, pivots(3)));  // a good call still works
        EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(S_OK, true)));
    }
    EXPECT_TRUE(test::process_running(server.pid));

    // A length beyond the frame limit: refused, and the connection ends.
    const std::uint32_t huge[2] = {host::kRequestFrame, 0xFFFFFFF0u};
    server.sendRaw(huge, sizeof huge);
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(RPC_E_INVALID_DATA, false)));
    EXPECT_EQ(server.reply(), std::nullopt);
    const auto lived = test::wait_for_exit(server.pid, 10s);
    EXPECT_LT(lived, 10s);  // the client's object was released, so the quiet-time rule ends the process
}

// The frames of the shared region: a request placed in a region the server could map is served
// there; a region that is not a sealed memory file of the size announced is not mapped, and a
// request that needs a region the server does not have is refused. The server goes on serving.
TEST(ServerFrames, SharedRegionsAreChecked) {
    RawConnection server;
    createObject(server);
    const host::FrameWriter good = pivots(3);
    const std::vector<std::byte> goodBody = good.flatten();

    // Before any region: nothing to read the request from.
    ASSERT_TRUE(server.send(host::kSharedRequestFrame, sizeFrame(goodBody.size())));
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(RPC_E_INVALID_DATA, false)));

    struct Case {
        const char* what;
        int (*descriptor)(std::uint64_t& size);  // the descriptor sent (-1: none) and the size announced
        HRESULT expected;
    };
    const Case cases[] = {
        {"no descriptor",
         [](std::uint64_t& size) {
             size = 1 << 20;
             return -1;
         },
         E_OUTOFMEMORY},
        {"a pipe",
         [](std::uint64_t& size) {
             int ends[2];
             if (::pipe(ends) != 0) return -1;
             ::close(ends[1]);
             size = 1 << 20;
             return ends[0];
         },
         E_OUTOFMEMORY},
        {"a memory file that may shrink",
         [](std::uint64_t& size) {
             const int fd = ::memfd_create("test", MFD_CLOEXEC);
             size = 1 << 20;
             if (fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) != 0) return -1;
             return fd;
         },
         E_OUTOFMEMORY},
        {"a size other than the file's",
         [](std::uint64_t& size) {
             const int fd = ::memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING);
             if (fd < 0 || ::ftruncate(fd, 1 << 20) != 0 || ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK) != 0) return -1;
             size = 2 << 20;
             return fd;
         },
         E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t size = 0;
        const int fd = c.descriptor(size);
        ASSERT_TRUE(server.send(host::kRegionFrame, sizeFrame(size), fd));
        if (fd >= 0) ::close(fd);
        ASSERT_TRUE(server.send(host::kSharedRequestFrame, sizeFrame(goodBody.size())));
        EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(c.expected, false)));
    }

    // A region made as the client makes it: the request is served where it lies, and one that
    // claims more than the region holds is refused.
    const std::unique_ptr<platform::SharedRegion> region = platform::SharedRegion::create(4096);
    ASSERT_NE(region, nullptr);
    ASSERT_TRUE(server.send(host::kRegionFrame, sizeFrame(region->size()), region->descriptor()));
    std::memcpy(region->data(), goodBody.data(), goodBody.size());
    ASSERT_TRUE(server.send(host::kSharedRequestFrame, sizeFrame(goodBody.size())));
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(S_OK, true)));
    ASSERT_TRUE(server.send(host::kSharedRequestFrame, sizeFrame(region->size() + 1)));
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(RPC_E_INVALID_DATA, false)));
    ASSERT_TRUE(server.send(host::kRequestFrame, good));  // through the connection as before
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(S_OK, true)));
    EXPECT_TRUE(test::process_running(server.pid));
}

// KS20_PIVX on object 1 as `pivots(3)`, its pivot array said to lie in placed region `id` at
// `offset` (id 0: in the frame).
host::FrameWriter placedPivots(std::uint32_t count, std::uint32_t id, std::uint64_t offset) {
    host::FrameWriter frame = request(1, host::InterfaceIndex::KelSparse, host::slot::KS20_PIVX | host::kPlacedArrays);
    for (const std::int32_t scalar : {3, 3, 0, 0}) frame.put(scalar);
    frame.put(count);
    frame.put(id);
    if (id == 0) {
        const std::vector<double> entries(count, 0.0);
        frame.putArray(entries.data(), count * sizeof(double));
    } else {
        frame.put(offset);
    }
    return frame;
}

// Placed regions are mapped only when they are sealed memory files of the size announced, under an
// identifier not in use; a request may name only the whole of an array inside one of them, at an
// offset a double may have. Anything else is refused without reaching the object; the server
// goes on serving.
TEST(ServerFrames, PlacedArraysAreChecked) {
    RawConnection server;
    createObject(server);
    const auto offer = [](std::uint32_t id, std::uint64_t size) {
        host::FrameWriter frame;
        frame.put(id);
        frame.put(size);
        return frame;
    };
    const std::unique_ptr<platform::SharedRegion> region = platform::SharedRegion::create(4096);
    ASSERT_NE(region, nullptr);
    const std::uint64_t size = region->size();

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[1]);
    struct Offer {
        const char* what;
        std::uint32_t id;
        std::uint64_t size;
        int descriptor;
        HRESULT expected;
    };
    const Offer offers[] = {
        {"no descriptor", 1, size, -1, E_OUTOFMEMORY},
        {"a pipe", 1, size, ends[0], E_OUTOFMEMORY},
        {"a size other than the file's", 1, 2 * size, region->descriptor(), E_OUTOFMEMORY},
        {"identifier 0", 0, size, region->descriptor(), E_INVALIDARG},
        {"a good region", 7, size, region->descriptor(), S_OK},
        {"an identifier in use", 7, size, region->descriptor(), E_INVALIDARG},
    };
    for (const Offer& o : offers) {
        SCOPED_TRACE(o.what);
        ASSERT_TRUE(server.send(host::kPlacedRegionFrame, offer(o.id, o.size), o.descriptor));
        EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(o.expected, false)));
    }
    ::close(ends[0]);

    struct Call {
        const char* what;
        host::FrameWriter body;
        HRESULT expected;
        bool ran;
    };
    const Call calls[] = {
        {"entries in the frame", placedPivots(3, 0, 0), S_OK, true},
        {"entries in the region", placedPivots(3, 7, 64), S_OK, true},
        {"the last entries of the region", placedPivots(3, 7, size - 24), S_OK, true},
        {"an unknown region", placedPivots(3, 8, 0), RPC_E_INVALID_DATA, false},
        {"an offset no double has", placedPivots(3, 7, 4), RPC_E_INVALID_DATA, false},
        {"entries past the end", placedPivots(3, 7, size - 16), RPC_E_INVALID_DATA, false},
        {"an offset past the end", placedPivots(3, 7, size + 8), RPC_E_INVALID_DATA, false},
        {"an offset that wraps", placedPivots(3, 7, ~std::uint64_t{7}), RPC_E_INVALID_DATA, false},
        {"length below the rule", placedPivots(2, 7, 0), RPC_E_INVALID_DATA, false},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(server.send(host::kRequestFrame, c.body));
        EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(c.expected, c.ran)));
    }

    // Once the client has freed it, the region cannot be named.
    host::FrameWriter gone;
    gone.put(std::uint32_t{7});
    ASSERT_TRUE(server.send(host::kPlacedRegionGoneFrame, gone));
    ASSERT_TRUE(server.send(host::kRequestFrame, placedPivots(3, 7, 64)));
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(RPC_E_INVALID_DATA, false)));
    ASSERT_TRUE(server.send(host::kRequestFrame, pivots(3)));
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(S_OK, true)));
    EXPECT_TRUE(test::process_running(server.pid));
}

// The call channel of a raw connection, as the client library makes and uses it.
class RawChannel {
public:
    explicit RawChannel(RawConnection& server) : server_(server) {
        if (region_ == nullptr) throw std::runtime_error("no memory file for the channel");
        control_ = new (region_->data()) host::ChannelControl{};
    }
    // Offers the channel to the server; the reply, which did not run.
    std::optional<std::pair<HRESULT, bool>> offer() {
        if (!server_.send(host::kChannelFrame, sizeFrame(region_->size()), region_->descriptor())) return std::nullopt;
        return server_.reply();
    }

    host::ChannelControl& control() { return *control_; }
    std::byte* requestArea() { return region_->data() + host::kChannelRequestAt; }
    std::span<const std::byte> replyArea() {
        return std::span(region_->data() + host::kChannelReplyAt, control_->replyLength.load());
    }

    // Posts `body` (claiming `length` bytes when given), wakes the server when it sleeps, and
    // returns the reply's HRESULT and whether the method ran.
    std::optional<std::pair<HRESULT, bool>> call(const host::FrameWriter& body,
                                                 std::optional<std::uint64_t> length = std::nullopt) {
        const std::vector<std::byte> bytes = body.flatten();
        std::memcpy(requestArea(), bytes.data(), bytes.size());
        return post(length.value_or(bytes.size()));
    }
    // Posts the request of `length` bytes that is in the request area already.
    std::optional<std::pair<HRESULT, bool>> post(std::uint64_t length) {
        control_->requestLength.store(length);
        control_->requestCount.store(++posted_);
        if (control_->serverAsleep.load() != 0) {
            EXPECT_TRUE(server_.send(host::kWakeFrame, host::FrameWriter()));
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (control_->replyCount.load() != posted_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100us);
        }
        std::optional<std::pair<HRESULT, bool>> result;
        if (control_->replyCount.load() != posted_) return result;
        host::FrameReader reader(replyArea());
        std::int32_t status = 0;
        std::uint32_t ran = 0;
        if (reader.get(status) && reader.get(ran)) result = std::make_pair(static_cast<HRESULT>(status), ran != 0);
        return result;
    }
    std::uint64_t posted() const { return posted_; }

private:
    RawConnection& server_;
    std::unique_ptr<platform::SharedRegion> region_ = platform::SharedRegion::create(host::kChannelBytes);
    host::ChannelControl* control_ = nullptr;
    std::uint64_t posted_ = 0;
};

// The call channel: mapped only when it is a sealed memory file of the channel's size. A request
// posted in it is served there, the server woken by a frame when it sleeps and the client told by
// a frame when it does; a request that claims more than the channel holds, or that the table
// refuses, gets its error reply there. The connection serves on.
TEST(ServerFrames, CallChannelIsChecked) {
    RawConnection server;
    createObject(server);
    const std::unique_ptr<platform::SharedRegion> small = platform::SharedRegion::create(4096);
    ASSERT_NE(small, nullptr);
    ASSERT_TRUE(server.send(host::kChannelFrame, sizeFrame(host::kChannelBytes)));
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(E_OUTOFMEMORY, false)));  // no descriptor
    ASSERT_TRUE(server.send(host::kChannelFrame, sizeFrame(small->size()), small->descriptor()));
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(E_OUTOFMEMORY, false)));  // not the channel's size

    RawChannel channel(server);
    host::ChannelControl& control = channel.control();
    EXPECT_EQ(channel.offer(), std::make_optional(std::make_pair(S_OK, false)));
    EXPECT_EQ(control.serverAsleep.load(), 1u);

    EXPECT_EQ(channel.call(pivots(3)), std::make_optional(std::make_pair(S_OK, true)));
    EXPECT_EQ(channel.call(pivots(3), host::kChannelRequestBytes + 1),
              std::make_optional(std::make_pair(RPC_E_INVALID_DATA, false)));
    EXPECT_EQ(channel.call(pivots(2)), std::make_optional(std::make_pair(RPC_E_INVALID_DATA, false)));
    EXPECT_EQ(channel.call(request(1, host::InterfaceIndex::KelSparse, 99)),
              std::make_optional(std::make_pair(RPC_E_INVALIDMETHOD, false)));

    // A client asleep is woken by a reply-ready frame once its reply is there.
    control.clientAsleep.store(1);
    EXPECT_EQ(channel.call(pivots(3)), std::make_optional(std::make_pair(S_OK, true)));
    EXPECT_EQ(server.nextKind(), std::make_optional(host::kReplyReadyFrame));
    control.clientAsleep.store(0);

    // A wake frame with nothing posted changes nothing; the connection serves as before.
    ASSERT_TRUE(server.send(host::kWakeFrame, host::FrameWriter()));
    ASSERT_TRUE(server.send(host::kRequestFrame, pivots(3)));
    EXPECT_EQ(server.reply(), std::make_optional(std::make_pair(S_OK, true)));
    EXPECT_EQ(control.replyCount.load(), channel.posted());
    EXPECT_TRUE(test::process_running(server.pid));
}

void putInts(host::FrameWriter& frame, const std::vector<int>& entries) {
    frame.put(static_cast<std::uint32_t>(entries.size()));
    frame.putArray(entries.data(), entries.size() * sizeof(int));
}
void putReals(host::FrameWriter& frame, const std::vector<double>& entries) {
    frame.put(static_cast<std::uint32_t>(entries.size()));
    frame.putArray(entries.data(), entries.size() * sizeof(double));
}
void putScalars(host::FrameWriter& frame, std::initializer_list<std::int32_t> scalars) {
    for (const std::int32_t scalar : scalars) frame.put(scalar);
}

// KS30ADX on object 1: an order of 2 000 000 with one entry, and an IW of no entries, which the
// length rule accepts only while ICNTL(8) is 0 (otherwise it would need N).
host::FrameWriter ks30adxChangedColumns(int changed) {
    constexpr int kOrder = 2000000;
    host::FrameWriter frame = request(1, host::InterfaceIndex::KelSparse, host::slot::KS30ADX);
    putScalars(frame, {kOrder, kOrder, 1, 1, 1000});  // M, N, NE, JOB, LA
    putReals(frame, {1.0});
    putInts(frame, {1});  // IRN
    putInts(frame, {1});  // JCN
    putInts(frame, {});   // KEEP
    std::vector<double> cntl(kCntlLength);
    std::vector<int> icntl(kIcntlLength);
    ks30_default_controls(cntl.data(), icntl.data());
    icntl[2] = 0;
    icntl[7] = changed;  // ICNTL(8)
    putReals(frame, cntl);
    putInts(frame, icntl);
    putInts(frame, {});  // IW
    putInts(frame, std::vector<int>(kKs30InfoLength));
    putReals(frame, std::vector<double>(kRinfoLength));
    return frame;
}

// The sparse LU calls on object 1 for the analysed `client`, with a column order `iq` and the
// column starts `iptra` of the client's own choice.
host::FrameWriter ks20bdx(const test::Ks20Client& client, const std::vector<int>& iq, const std::vector<int>& iptra) {
    host::FrameWriter frame = request(1, host::InterfaceIndex::KelSparse, host::slot::KS20BDX);
    const tools::ColumnMatrix& a = client.a;
    putScalars(frame, {a.m, a.n, a.entries(), 1});  // M, N, NE, JOB
    putReals(frame, a.values);
    putInts(frame, a.rowIndex);
    putInts(frame, iptra);
    putReals(frame, {client.cntl.begin(), client.cntl.end()});
    putInts(frame, {client.icntl.begin(), client.icntl.end()});
    putInts(frame, client.ip);
    putInts(frame, iq);
    putScalars(frame, {client.np});
    putInts(frame, std::vector<int>(kKs20InfoLength));
    putReals(frame, std::vector<double>(kRinfoLength));
    return frame;
}
host::FrameWriter ks20cdx(const test::Ks20Client& client, const std::vector<int>& iq) {
    host::FrameWriter frame = request(1, host::InterfaceIndex::KelSparse, host::slot::KS20CDX);
    putScalars(frame, {client.a.m, client.a.n});
    putInts(frame, {client.icntl.begin(), client.icntl.end()});
    putInts(frame, iq);
    putScalars(frame, {client.np, 0});  // NP, TRANS
    putReals(frame, std::vector<double>(static_cast<std::size_t>(client.a.m), 1.0));
    putInts(frame, std::vector<int>(kKs20InfoLength));
    putReals(frame, std::vector<double>(static_cast<std::size_t>(client.a.n)));
    return frame;
}
host::FrameWriter ks21bdx(const test::Ks20Client& client, const std::vector<int>& iq) {
    host::FrameWriter frame = request(1, host::InterfaceIndex::KelSparse, host::slot::KS21BDX);
    putScalars(frame, {client.a.m, client.a.n});
    putInts(frame, iq);
    putScalars(frame, {client.np, 0});  // NP, RANK
    putInts(frame, std::vector<int>(static_cast<std::size_t>(client.a.m)));
    putInts(frame, std::vector<int>(static_cast<std::size_t>(client.a.n)));
    return frame;
}

// Requests in the call channel, which the client can still write while the server works on them: a
// second thread of the client flips the entries that a length rule or the object checks, between a
// request the server accepts and one it must refuse (or whose values the kernel rejects), while the
// same request is posted again and again. Whatever the server saw, it answers each request in one
// of the two ways and never crashes; the connection serves on.
TEST(ServerFrames, SharedRequestsAreCheckedWhereTheClientCannotChangeThem) {
    const test::Ks20Client client = [] {
        test::Ks20Client analysed(tools::convection_diffusion_2d(100));
        test::CountingServerLock lock;
        IKelSparse* local = test::create_solver(lock);
        EXPECT_EQ(local->SetConfig(".", 0.05, 0.75, 8 * analysed.a.entries()), S_OK);
        analysed.analyse(*local, 8 * analysed.a.entries());
        local->Release();
        return analysed;
    }();
    ASSERT_EQ(client.info[0], 0);
    const std::vector<int> iptra(client.a.colStart.begin(), client.a.colStart.end() - 1);
    std::vector<int> farIptra = iptra;
    farIptra.back() = 2000000000;  // far past the entries
    const host::FrameWriter factorize = ks20bdx(client, client.iq, iptra);
    const int firstColumn = client.iq.front();
    ASSERT_GT(firstColumn, 0);

    struct Case {
        const char* what;
        host::FrameWriter accepted, other;
        bool factorizeFirst;  // the solves and queries need the factors of a factorization
    };
    const Case cases[] = {
        {"KS30ADX ICNTL(8) with an IW of no entries", ks30adxChangedColumns(0), ks30adxChangedColumns(1), false},
        {"KS20BDX IQ(1)", ks20bdx(client, {-1}, iptra), ks20bdx(client, {firstColumn}, iptra), false},
        {"KS20BDX IPTRA", factorize, ks20bdx(client, client.iq, farIptra), false},
        {"KS20CDX IQ(1)", ks20cdx(client, {-1}), ks20cdx(client, {firstColumn}), true},
        {"KS21BDX IQ(1)", ks21bdx(client, {-1}), ks21bdx(client, {firstColumn}), true},
    };
    const test::TemporaryWorkingDirectory directory;  // the server's working directory
    RawConnection server;
    createObject(server);
    host::FrameWriter configure = request(1, host::InterfaceIndex::KelSparse, host::slot::SetConfig);
    const std::string workdir = directory.path().string();
    configure.put(static_cast<std::uint32_t>(workdir.size()));
    configure.putBytes(workdir.data(), workdir.size());
    configure.put(0.05);
    configure.put(0.75);
    configure.put(std::int32_t{8 * client.a.entries()});
    RawChannel channel(server);
    ASSERT_EQ(channel.offer(), std::make_optional(std::make_pair(S_OK, false)));
    ASSERT_EQ(channel.call(configure), std::make_optional(std::make_pair(S_OK, true)));

    constexpr int kPosts = 200;
    constexpr auto kLongest = 3s;  // per case, on a slow machine
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.factorizeFirst) {
            ASSERT_EQ(channel.call(factorize), std::make_optional(std::make_pair(S_OK, true)));
        }
        const std::vector<std::byte> accepted = c.accepted.flatten(), other = c.other.flatten();
        ASSERT_EQ(accepted.size(), other.size());
        ASSERT_LE(accepted.size(), host::kChannelRequestBytes);
        std::vector<std::size_t> differing;
        for (std::size_t k = 0; k < accepted.size(); ++k) {
            if (accepted[k] != other[k]) differing.push_back(k);
        }
        ASSERT_FALSE(differing.empty());
        std::memcpy(channel.requestArea(), accepted.data(), accepted.size());

        std::atomic<bool> racing{true};
        std::thread writer([&] {
            volatile std::byte* area = channel.requestArea();
            for (std::size_t round = 0; racing.load(std::memory_order_relaxed); ++round) {
                const std::vector<std::byte>& now = round % 2 == 0 ? other : accepted;
                for (const std::size_t k : differing) area[k] = now[k];
            }
        });
        int ran = 0, refused = 0;
        const auto end = std::chrono::steady_clock::now() + kLongest;
        for (int post = 0; post < kPosts && std::chrono::steady_clock::now() < end; ++post) {
            const std::optional<std::pair<HRESULT, bool>> reply = channel.post(accepted.size());
            if (!reply.has_value()) break;
            if (*reply == std::make_pair(S_OK, true)) {
                ++ran;
            } else {
                EXPECT_EQ(*reply, std::make_pair(RPC_E_INVALID_DATA, false));
                ++refused;
            }
        }
        racing = false;
        writer.join();
        ASSERT_TRUE(test::process_running(server.pid)) << "after " << ran << " calls and " << refused << " refusals";
        EXPECT_GT(ran + refused, 0);
        EXPECT_EQ(channel.call(pivots(3)), std::make_optional(std::make_pair(S_OK, true)));
    }
}

// A frame cut short by the end of the connection: the server releases what the client held and ends.
TEST(ServerFrames, TruncatedFrameEndsTheConnection) {
    RawConnection server;
    createObject(server);
    const std::uint32_t header[2] = {host::kRequestFrame, 100};
    server.sendRaw(header, sizeof header);
    server.sendRaw("0123456789", 10);
    server.close();
    const auto lived = test::wait_for_exit(server.pid, 10s);
    EXPECT_GE(lived, 5000ms);  // the object was released when the connection ended, then 5 s of quiet
    EXPECT_LT(lived, 10s) << "still waiting for the rest of the frame";
}

}  // namespace
}  // namespace kelsparse
