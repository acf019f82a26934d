// The server's connection loop: the connection the process was started with, served on the main
// thread. The message loop watches the connection: the loop reads each frame, runs the stub on it
// and sends the reply, so calls reach the objects on the main thread, one at a time, and a posted
// quit message is never kept waiting behind the connection. When the connection ends, the main
// thread gives back everything the client held.
//
// A call can last minutes. A thread of its own watches the connection meanwhile for its end alone
// (not for data: requests that wait do not wake it); when the client goes away while a call runs,
// the call's result can reach nobody, and the process ends at once after a line in its log.
#include "server/connection_loop.hpp"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/frame_socket.hpp"
#include "platform/server_start.hpp"
#include "platform/shared_region.hpp"
#include "platform/spin.hpp"
#include "protocol/call_channel.hpp"
#include "protocol/wire_codec.hpp"
#include "runtime/com_runtime.hpp"
#include "server/stub.hpp"
#include "service/log/service_log.hpp"

namespace kelsparse::host {
namespace {

// Ends the process when the connection ends while the stub runs a call: one line in the log, and
// the workspace and shared memory go with the process.
class HangUpWatcher {
public:
    HangUpWatcher(int connection, const ServerStub& stub) {
        try {
            thread_ = std::thread([this, connection, &stub] { watch(connection, stub); });
        } catch (const std::system_error&) {
            // Without the watcher a call runs to its end; the connection's end is seen after it.
        }
    }
    ~HangUpWatcher() { stop(); }  // the connection was shut down before
    HangUpWatcher(const HangUpWatcher&) = delete;
    HangUpWatcher& operator=(const HangUpWatcher&) = delete;

    // Once the connection is shut down on this side (which wakes the watcher), before it is closed.
    void stop() {
        stopping_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    // While the connection ends, the main thread is either in a call (it would not look again until
    // the call is over) or about to see the end itself; a call it begins before it sees the end is
    // still watched for.
    static constexpr auto kLookAgain = std::chrono::milliseconds(20);
    static constexpr int kClientGoneStatus = EXIT_FAILURE;

    void watch(int connection, const ServerStub& stub) {
        pollfd end{connection, POLLRDHUP, 0};  // hang-ups and errors are always reported
        for (;;) {
            int ready = ::poll(&end, 1, -1);
            if (ready < 0 && errno != EINTR) return;
            if (stopping_.load()) return;
            if (ready <= 0) continue;
            if (const MethodDescription* method = stub.runningMethod(); method != nullptr) {
                service::ServiceLog().appendLogLine("KelSparseExe:  client gone during " + std::string(method->name) +
                                                    ", exiting");
                // Ended at once: a distributed engine's job goes with it, since its keeper sees the
                // server's end of their socket close.
                ::_exit(kClientGoneStatus);
            }
            std::this_thread::sleep_for(kLookAgain);
        }
    }

    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The client's connection as the loop serves it.
struct ClientConnection {
    std::unique_ptr<platform::FrameSocket> socket;
    std::unique_ptr<ServerStub> stub;
    std::unique_ptr<HangUpWatcher> watcher;           // while the connection serves
    platform::FrameBytes request;                     // the last request's body, reused
    std::unique_ptr<platform::SharedRegion> region;   // where large requests lie, once the client sent one
    bool regionRefused = false;                       // the client's last region could not be mapped
    platform::SpinPolicy spin;                        // whether to look for the next request before sleeping
    std::unique_ptr<platform::SharedRegion> channel;  // the call channel, once the client sent one
    std::uint64_t served = 0;                         // the requests of the channel served so far
    ChannelControl& control() const { return channel_control(channel->data()); }
};

void sendReply(ClientConnection& r, const FrameWriter& reply) {
    r.socket->send(kReplyFrame, reply.pieces());  // a client that has gone is seen at the next read
    // Clients often call again at once: the message loop then finds the request without sleeping.
    if (r.spin.shouldSpin()) r.spin.record(r.socket->spinUntilReadable(platform::SpinPolicy::kBudget));
}

// The connection has ended (or must end): nothing more is read, and the client's references go.
void endConnection(ClientConnection& r) {
    platform::unwatch_descriptor();
    r.socket->shutdown();
    if (r.watcher) r.watcher->stop();
    r.region.reset();
    r.channel.reset();
    r.stub->disconnect();
}

// A body of one 64-bit length, as the region and shared-request frames carry.
bool readLength(const platform::FrameBytes& body, std::uint64_t& length) {
    FrameReader reader(body);
    return reader.get(length) && reader.atEnd();
}

// The memory file that came with the frame, mapped as `size` bytes (at most `limit`); null, with
// the descriptor closed, when none came, when the frame could not be `read`, or when the file is
// not one that may be mapped (SharedRegion::adopt).
std::unique_ptr<platform::SharedRegion> adoptOffered(ClientConnection& r, bool read, std::uint64_t size,
                                                     std::size_t limit) {
    const int descriptor = r.socket->takeDescriptor();
    if (descriptor < 0) return nullptr;
    if (!read) {
        ::close(descriptor);
        return nullptr;
    }
    return platform::SharedRegion::adopt(descriptor, size, limit);
}

void takeRegion(ClientConnection& r) {
    std::uint64_t size = 0;
    const bool read = readLength(r.request, size);
    r.region.reset();
    r.region = adoptOffered(r, read, size, platform::kMaxFrameBody);
    r.regionRefused = r.region == nullptr;
}

// A region of the client's own arrays: mapped and kept under the client's identifier, or refused.
void takePlacedRegion(ClientConnection& r) {
    FrameReader reader(r.request);
    std::uint32_t id = 0;
    std::uint64_t size = 0;
    const bool read = reader.get(id) && reader.get(size) && reader.atEnd();
    std::unique_ptr<platform::SharedRegion> region = adoptOffered(r, read, size, platform::kMaxFrameBody);
    if (region == nullptr) return sendReply(r, ServerStub::refusal(read ? E_OUTOFMEMORY : RPC_E_INVALID_DATA));
    const bool kept = r.stub->keepPlacedRegion(id, std::move(region));
    sendReply(r, ServerStub::refusal(kept ? S_OK : E_INVALIDARG));
}

void dropPlacedRegion(ClientConnection& r) {
    FrameReader reader(r.request);
    std::uint32_t id = 0;
    if (reader.get(id) && reader.atEnd()) r.stub->dropPlacedRegion(id);
}

// The call channel: mapped when it is a sealed memory file of the channel's size. The server is
// asleep on the connection until a wake frame says that a request is waiting.
void takeChannel(ClientConnection& r) {
    std::uint64_t size = 0;
    const bool read = readLength(r.request, size) && size == kChannelBytes;
    r.channel.reset();
    r.channel = adoptOffered(r, read, size, kChannelBytes);
    if (r.channel != nullptr) {
        r.served = r.control().requestCount.load();
        r.control().serverAsleep.store(1);
    }
    sendReply(r, ServerStub::refusal(r.channel != nullptr ? S_OK : E_OUTOFMEMORY));
}

// Serves the request waiting in the channel and posts the reply there.
void serveChannelRequest(ClientConnection& r, std::uint64_t number) {
    ChannelControl& control = r.control();
    r.served = number;
    const std::uint64_t length = control.requestLength.load();
    FrameWriter reply =
        length <= kChannelRequestBytes
            ? r.stub->handleInPlace(std::span(r.channel->data() + kChannelRequestAt, length), ReplyArrays::InPlace)
            : ServerStub::refusal(RPC_E_INVALID_DATA);
    if (reply.size() > kChannelReplyBytes) reply = ServerStub::refusal(E_UNEXPECTED);  // cannot be
    reply.copyTo(r.channel->data() + kChannelReplyAt);
    control.replyLength.store(reply.size());
    control.replyCount.store(number);
    if (control.clientAsleep.load() != 0) r.socket->send(kReplyReadyFrame, std::span<const std::byte>());
}

// Serves the channel's requests while they come: after each, looks for the next for a while
// (as long as that keeps finding one), then goes to sleep on the connection.
void serveChannel(ClientConnection& r) {
    ChannelControl& control = r.control();
    for (;;) {
        if (const std::uint64_t posted = control.requestCount.load(); posted != r.served) {
            serveChannelRequest(r, posted);
            continue;
        }
        if (r.spin.shouldSpin()) {
            const bool found = platform::spin_until(platform::SpinPolicy::kBudget,
                                                    [&] { return control.requestCount.load() != r.served; });
            r.spin.record(found);
            if (found) continue;
        }
        control.serverAsleep.store(1);
        if (control.requestCount.load() == r.served) return;  // asleep until a wake frame
        control.serverAsleep.store(0);
    }
}

void wake(ClientConnection& r) {
    if (r.channel == nullptr) return;  // nothing to serve
    r.control().serverAsleep.store(0);
    serveChannel(r);
}

// A request whose body lies in the shared region; its arrays stay there for the client to read.
void serveSharedRequest(ClientConnection& r) {
    std::uint64_t length = 0;
    if (!readLength(r.request, length)) return sendReply(r, ServerStub::refusal(RPC_E_INVALID_DATA));
    if (r.region == nullptr) {
        return sendReply(r, ServerStub::refusal(r.regionRefused ? E_OUTOFMEMORY : RPC_E_INVALID_DATA));
    }
    if (length > r.region->size()) return sendReply(r, ServerStub::refusal(RPC_E_INVALID_DATA));
    sendReply(r, r.stub->handleInPlace(std::span(r.region->data(), length), ReplyArrays::InPlace));
}

// Reads and serves one frame of the connection; runs on the main thread when it is readable.
void serveFrame(ClientConnection* r) {
    std::uint32_t kind = 0;
    const platform::FrameStatus status = r->socket->receive(kind, r->request);
    if (status == platform::FrameStatus::TooLarge) {
        // The rest of the stream cannot be told apart from the oversized body: refuse and end.
        sendReply(*r, ServerStub::refusal(RPC_E_INVALID_DATA));
    }
    if (status != platform::FrameStatus::Received) return endConnection(*r);
    if (kind == kRegionFrame) return takeRegion(*r);
    if (kind == kPlacedRegionFrame) return takePlacedRegion(*r);
    if (kind == kChannelFrame) return takeChannel(*r);
    if (const int unexpected = r->socket->takeDescriptor(); unexpected >= 0) ::close(unexpected);
    if (kind == kRequestFrame) return sendReply(*r, r->stub->handleInPlace(r->request));
    if (kind == kSharedRequestFrame) return serveSharedRequest(*r);
    if (kind == kPlacedRegionGoneFrame) return dropPlacedRegion(*r);
    if (kind == kWakeFrame) return wake(*r);
    sendReply(*r, ServerStub::refusal(RPC_E_INVALID_HEADER));
}

// The served connection the runtime holds while the class object is registered.
class LoopConnection final : public runtime::ServedConnection {
public:
    LoopConnection(int connection, IClassFactory* classObject) {
        client_.socket = std::make_unique<platform::FrameSocket>(connection);
        client_.stub = std::make_unique<ServerStub>(classObject);
        FrameWriter hello;
        hello.put(static_cast<std::int32_t>(::getpid()));
        if (client_.socket->send(kHelloFrame, hello.body)) {
            ClientConnection* c = &client_;
            client_.watcher = std::make_unique<HangUpWatcher>(connection, *client_.stub);
            platform::watch_descriptor(connection, [c] { serveFrame(c); });
        } else {
            client_.stub->disconnect();  // the client is already gone
        }
    }
    ~LoopConnection() override {
        platform::unwatch_descriptor();
        client_.socket->shutdown();
        if (client_.watcher) client_.watcher->stop();
        client_.stub.reset();  // gives back whatever the client still held
    }

private:
    ClientConnection client_;
};

}  // namespace

std::unique_ptr<runtime::ServedConnection> serve_connection(int connection, IClassFactory* classObject) {
    return std::make_unique<LoopConnection>(connection, classObject);
}

}  // namespace kelsparse::host
