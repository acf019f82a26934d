// The server side of the connection: the objects the client holds references to, and the check
// and dispatch of every request frame.
//
// The stub decodes a request by the interface table, refuses it without calling any object when
// it is malformed (unknown object, interface or slot; lengths that disagree with the table's rules;
// a body shorter or longer than its arguments), and otherwise calls the object and encodes the
// in/out arguments into the reply. It counts the references and server locks the client holds, so
// that when the client goes away everything it held is given back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "kelsparse/engine.hpp"
#include "kelsparse/service.hpp"
#include "platform/frame_socket.hpp"
#include "platform/shared_region.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"

namespace kelsparse::host {

class ServerStub {
public:
    // The client starts with one reference to the class object (object 0).
    explicit ServerStub(IClassFactory* classObject);
    ~ServerStub();
    ServerStub(const ServerStub&) = delete;
    ServerStub& operator=(const ServerStub&) = delete;

    // Handles one request body and returns the reply. The object works on the request's arrays where
    // they lie (the body must be aligned as an allocation is), and the reply refers to them: the body
    // must stay until the reply has been sent. With ReplyArrays::InPlace the request lies in memory
    // the client shares and can write meanwhile, and the reply carries only the entry count of each
    // array: the client reads the entries in the request. Everything of such a request that is
    // checked or that decides what is read (its scalars and its integer arrays) is then copied into
    // the stub's own memory first and read only there; in/out integer arrays are copied back after
    // the call. Only arrays of doubles are worked on where they lie.
    FrameWriter handleInPlace(std::span<std::byte> request, ReplyArrays arrays = ReplyArrays::Included);

    // The method being called on an object right now (null between calls); read by other threads.
    const MethodDescription* runningMethod() const { return running_.load(std::memory_order_acquire); }

    // The reply of a request refused before it was decoded.
    static FrameWriter refusal(HRESULT status);

    // The regions of the client's own arrays that it has given, by the client's identifiers.
    using PlacedRegionTable = std::map<std::uint32_t, std::unique_ptr<platform::SharedRegion>>;

    // A region of the client's own arrays, mapped, under the client's identifier `id`; false (and
    // the region unmapped) when the identifier is 0 or taken, or the client has the most it may.
    bool keepPlacedRegion(std::uint32_t id, std::unique_ptr<platform::SharedRegion> region);
    // The client has freed the region `id`: requests can no longer name it.
    void dropPlacedRegion(std::uint32_t id);

    // The client has gone: gives back every reference and server lock it held, then takes one lock
    // and gives it back, so that the server ends by the quiet-time rule whatever the client did.
    void disconnect();

    struct Decoded;  // the arguments of one request
    // Grows without zeroing what the copies overwrite anyway.
    using PrivateIntegers = std::vector<std::int32_t, platform::UninitializedAllocator<std::int32_t>>;

private:
    struct Exported {
        IUnknown* unknown = nullptr;  // any interface of the object, for its IUnknown slots
        IClassFactory* classFactory = nullptr;
        IKelSparse* solver = nullptr;
        IKelSparseWorkSpaceExt* extension = nullptr;
        IKelSparseEngine* engine = nullptr;
        std::uint64_t clientReferences = 0;
    };
    HRESULT dispatch(std::uint32_t objectId, std::uint32_t interface, std::uint32_t slot, Decoded& call);
    // Records an interface pointer that holds one reference for the client.
    void keep(Exported& object, const IID& iid, void* pointer);

    std::map<std::uint32_t, Exported> objects_;
    PlacedRegionTable placed_;  // the client's own arrays
    std::uint32_t nextObjectId_ = 1;
    long serverLocks_ = 0;  // LockServer(TRUE) calls not yet undone by LockServer(FALSE)
    IClassFactory* classObject_;
    PrivateIntegers integers_;  // the integer arrays of a request in shared memory, copied
    std::atomic<const MethodDescription*> running_{nullptr};
};

}  // namespace kelsparse::host
