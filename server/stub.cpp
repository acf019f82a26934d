#include "server/stub.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/frame_socket.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"

namespace kelsparse::host {

// The arguments of one request, decoded by the table; arrays own their entries.
struct ServerStub::Decoded {
    struct Argument {
        std::int32_t integer = 0;
        double real = 0.0;
        std::string text;
        GUID guid{};
        std::uint32_t objectId = 0;
        std::uint32_t count = 0;
        void* entries = nullptr;            // an array's entries, where they arrived in the request
        bool placed = false;                // they lie in a placed region, where the client reads them
        std::byte* shared = nullptr;        // integers copied out of shared memory: where they came from
        std::size_t privateAt = 0;          // and where the copy is, in the stub's own integers
        alignas(8) std::byte none[8] = {};  // what an array without entries points to
    };

    const MethodDescription* method = nullptr;
    std::vector<Argument> arguments;

    std::int32_t i(std::size_t k) const { return arguments[k].integer; }

    // Argument `k` as the object's method takes it, of type P: a value, the place of an in/out
    // scalar, or an array's entries.
    template <class P>
    P as(std::size_t k) {
        Argument& argument = arguments[k];
        if constexpr (std::is_same_v<P, int>) {
            return argument.integer;
        } else if constexpr (std::is_same_v<P, double>) {
            return argument.real;
        } else if constexpr (std::is_same_v<P, std::string_view>) {
            return argument.text;
        } else {
            static_assert(std::is_pointer_v<P>);
            using Entry = std::remove_cv_t<std::remove_pointer_t<P>>;
            if (is_array(method->arguments[k].type)) return static_cast<Entry*>(argument.entries);
            if constexpr (std::is_same_v<Entry, int>) return &argument.integer;
            if constexpr (std::is_same_v<Entry, double>) return &argument.real;
            return nullptr;  // the method lists have no other in/out scalars
        }
    }
};

namespace {

using Decoded = ServerStub::Decoded;

// The values received so far, as the length rules read them.
class DecodedValues final : public ArgumentValues {
public:
    DecodedValues(const MethodDescription& method, const std::vector<Decoded::Argument>& arguments, std::size_t known)
        : method_(method), arguments_(arguments), known_(known) {}

    std::int64_t scalar(std::string_view name) const override {
        const int i = argument_index(method_, name);
        if (i < 0 || static_cast<std::size_t>(i) >= known_ || method_.arguments[i].type != ArgType::Int) return 0;
        return arguments_[i].integer;
    }

    std::optional<std::int64_t> entry(std::string_view name, std::int64_t index) const override {
        const int i = argument_index(method_, name);
        if (i < 0 || static_cast<std::size_t>(i) >= known_ || method_.arguments[i].type != ArgType::IntArray) {
            return std::nullopt;
        }
        if (index < 1 || index > arguments_[i].count) return std::nullopt;
        return static_cast<const std::int32_t*>(arguments_[i].entries)[index - 1];
    }

private:
    const MethodDescription& method_;
    const std::vector<Decoded::Argument>& arguments_;
    std::size_t known_;
};

// Points `argument` at its entries where they lie in the request, which the stub owns and lets the
// object read and write in place.
bool takeArray(FrameReader& frame, Decoded::Argument& argument, std::size_t entrySize) {
    if (!frame.align() || argument.count > frame.remaining() / entrySize) return false;  // more than the frame holds
    const std::byte* entries = frame.take(argument.count * entrySize);
    if (entries == nullptr) return false;
    argument.entries = argument.count > 0 ? const_cast<std::byte*>(entries) : argument.none;
    return true;
}

// Points an array of doubles at its entries in a placed region, when the request says they lie in
// one: the whole of them inside a region the client has, at an offset a double may have.
bool takePlacedArray(FrameReader& frame, Decoded::Argument& argument, const ServerStub::PlacedRegionTable& placed) {
    std::uint32_t id = 0;
    if (!frame.get(id)) return false;
    if (id == 0) return takeArray(frame, argument, sizeof(double));
    std::uint64_t offset = 0;
    if (!frame.get(offset)) return false;
    const auto region = placed.find(id);
    if (region == placed.end()) return false;
    const std::size_t size = region->second->size();
    if (offset % alignof(double) != 0 || offset > size || argument.count > (size - offset) / sizeof(double)) {
        return false;
    }
    argument.entries = argument.count > 0 ? region->second->data() + offset : argument.none;
    argument.placed = true;
    return true;
}

// Copies the entries of integer array `k` out of the request, which lies in memory the client can
// still write, into `integers`: what the length rules check is then what the object reads.
void takePrivately(Decoded& call, std::size_t k, ServerStub::PrivateIntegers& integers) {
    Decoded::Argument& argument = call.arguments[k];
    if (argument.count == 0) return;
    argument.shared = static_cast<std::byte*>(argument.entries);
    argument.privateAt = integers.size();
    integers.resize(integers.size() + argument.count);
    std::memcpy(integers.data() + argument.privateAt, argument.shared, argument.count * sizeof(std::int32_t));
    for (Decoded::Argument& copied : call.arguments) {  // the integers may have moved as they grew
        if (copied.shared != nullptr) copied.entries = integers.data() + copied.privateAt;
    }
}

// Decodes the arguments of `method` and checks every array length against its rule. With
// `placed`, the arrays of doubles say where their entries are. With `integers` (a request in shared
// memory), integer arrays are copied there before anything reads them.
bool decodeArguments(FrameReader& frame, Decoded& call, const ServerStub::PlacedRegionTable* placed,
                     ServerStub::PrivateIntegers* integers) {
    const MethodDescription& method = *call.method;
    call.arguments.resize(method.arguments.size());
    for (std::size_t k = 0; k < method.arguments.size(); ++k) {
        const Parameter& parameter = method.arguments[k];
        Decoded::Argument& argument = call.arguments[k];
        switch (parameter.type) {
            case ArgType::Int:
                if (!frame.get(argument.integer)) return false;
                break;
            case ArgType::Double:
                if (!frame.get(argument.real)) return false;
                break;
            case ArgType::String: {
                std::uint32_t length = 0;
                if (!frame.get(length) || length > frame.remaining()) return false;
                argument.text.resize(length);
                if (!frame.getBytes(argument.text.data(), length)) return false;
                break;
            }
            case ArgType::Guid:
                if (!frame.get(argument.guid)) return false;
                break;
            case ArgType::Object:
                break;  // returned only
            case ArgType::IntArray:
            case ArgType::Int64Array:
            case ArgType::DoubleArray: {
                if (!frame.get(argument.count)) return false;
                const bool taken = placed != nullptr && parameter.type == ArgType::DoubleArray
                                       ? takePlacedArray(frame, argument, *placed)
                                       : takeArray(frame, argument, entry_size(parameter.type));
                if (!taken) return false;
                if (integers != nullptr && parameter.type == ArgType::IntArray) takePrivately(call, k, *integers);
                const DecodedValues values(method, call.arguments, k + 1);
                if (parameter.length(values) != argument.count) return false;
                break;
            }
        }
    }
    return frame.atEnd();
}

// In/out integer arrays that were copied out of shared memory go back where the client reads them.
void returnPrivateCopies(Decoded& call) {
    for (std::size_t k = 0; k < call.arguments.size(); ++k) {
        const Decoded::Argument& argument = call.arguments[k];
        if (argument.shared == nullptr || call.method->arguments[k].direction != Direction::InOut) continue;
        std::memcpy(argument.shared, argument.entries, argument.count * sizeof(std::int32_t));
    }
}

void encodeOutputs(FrameWriter& reply, const Decoded& call, ReplyArrays arrays) {
    const MethodDescription& method = *call.method;
    for (std::size_t k = 0; k < method.arguments.size(); ++k) {
        const Parameter& parameter = method.arguments[k];
        if (parameter.direction != Direction::InOut) continue;
        const Decoded::Argument& argument = call.arguments[k];
        switch (parameter.type) {
            case ArgType::Int:
                reply.put(argument.integer);
                break;
            case ArgType::Double:
                reply.put(argument.real);
                break;
            case ArgType::Object:
                reply.put(argument.objectId);
                break;
            case ArgType::IntArray:
            case ArgType::Int64Array:
            case ArgType::DoubleArray:
                reply.put(argument.count);
                if (arrays == ReplyArrays::Included && !argument.placed) {
                    reply.putArrayRef(argument.entries,
                                      argument.count * entry_size(parameter.type));  // from the request
                }
                break;
            case ArgType::String:
            case ArgType::Guid:
                break;
        }
    }
}

// The outer object a remote client names: it cannot cross the process boundary, and a class that
// refuses aggregation never calls it.
class RemoteOuter final : public IUnknown {
public:
    HRESULT QueryInterface(const IID&, void** object) override {
        if (object != nullptr) *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

IUnknown* unknownOf(const IID& iid, void* pointer) {
    if (iid == IID_IClassFactory) return static_cast<IClassFactory*>(pointer);
    if (iid == IID_IKelSparse) return static_cast<IKelSparse*>(pointer);
    if (iid == IID_IKelSparseWorkSpaceExt) return static_cast<IKelSparseWorkSpaceExt*>(pointer);
    if (iid == IID_IKelSparseEngine) return static_cast<IKelSparseEngine*>(pointer);
    return static_cast<IUnknown*>(pointer);
}

}  // namespace

ServerStub::ServerStub(IClassFactory* classObject) : classObject_(classObject) {
    classObject_->AddRef();  // the stub's own, for giving back the client's server locks
    classObject_->AddRef();  // the client's
    objects_[0] = Exported{.unknown = classObject_, .classFactory = classObject_, .clientReferences = 1};
}

ServerStub::~ServerStub() {
    disconnect();
}

void ServerStub::keep(Exported& object, const IID& iid, void* pointer) {
    IUnknown* unknown = unknownOf(iid, pointer);
    if (iid == IID_IClassFactory) object.classFactory = static_cast<IClassFactory*>(pointer);
    if (iid == IID_IKelSparse) object.solver = static_cast<IKelSparse*>(pointer);
    if (iid == IID_IKelSparseWorkSpaceExt) object.extension = static_cast<IKelSparseWorkSpaceExt*>(pointer);
    if (iid == IID_IKelSparseEngine) object.engine = static_cast<IKelSparseEngine*>(pointer);
    if (object.unknown == nullptr) object.unknown = unknown;
    ++object.clientReferences;
}

FrameWriter ServerStub::refusal(HRESULT status) {
    FrameWriter reply;
    reply.put(static_cast<std::int32_t>(status));
    reply.put(std::uint32_t{0});
    return reply;
}

FrameWriter ServerStub::handleInPlace(std::span<std::byte> request, ReplyArrays arrays) {
    FrameReader frame(request);
    std::uint32_t objectId = 0, interface = 0, slotNumber = 0;
    if (!frame.get(objectId) || !frame.get(interface) || !frame.get(slotNumber)) {
        return refusal(RPC_E_INVALID_HEADER);
    }
    if (interface >= kInterfaceCount) return refusal(RPC_E_INVALID_HEADER);
    const bool placedArrays = (slotNumber & kPlacedArrays) != 0;
    slotNumber &= ~kPlacedArrays;
    Decoded call;
    call.method = find_method(static_cast<InterfaceIndex>(interface), slotNumber);
    if (call.method == nullptr) return refusal(RPC_E_INVALIDMETHOD);
    if (!objects_.contains(objectId)) return refusal(CO_E_OBJNOTCONNECTED);
    const bool shared = arrays == ReplyArrays::InPlace;
    integers_.clear();
    if (!decodeArguments(frame, call, placedArrays ? &placed_ : nullptr, shared ? &integers_ : nullptr)) {
        return refusal(RPC_E_INVALID_DATA);
    }

    running_.store(call.method, std::memory_order_release);
    const HRESULT result = dispatch(objectId, interface, slotNumber, call);
    running_.store(nullptr);  // before the reply: a client that has its reply is not in a call
    if (shared) returnPrivateCopies(call);
    FrameWriter reply;
    reply.put(static_cast<std::int32_t>(result));
    reply.put(std::uint32_t{1});
    encodeOutputs(reply, call, arrays);
    return reply;
}

HRESULT ServerStub::dispatch(std::uint32_t objectId, std::uint32_t interface, std::uint32_t slotNumber, Decoded& c) {
    Exported& object = objects_.at(objectId);
    if (slotNumber == slot::QueryInterface) {
        const GUID iid = c.arguments[0].guid;
        void* pointer = nullptr;
        const HRESULT result = object.unknown->QueryInterface(iid, &pointer);
        if (!succeeded(result)) return result;
        if (find_interface(iid) == nullptr) {  // not one the client can hold through this protocol
            unknownOf(iid, pointer)->Release();
            return E_NOINTERFACE;
        }
        keep(object, iid, pointer);
        c.arguments[1].objectId = objectId;
        return S_OK;
    }
    if (slotNumber == slot::AddRef) {
        object.unknown->AddRef();
        ++object.clientReferences;
        return S_OK;
    }
    if (slotNumber == slot::Release) {
        const std::int32_t count = c.i(0);
        if (count < 1 || static_cast<std::uint64_t>(count) > object.clientReferences) return RPC_E_INVALID_DATA;
        IUnknown* unknown = object.unknown;
        object.clientReferences -= static_cast<std::uint64_t>(count);
        if (object.clientReferences == 0) objects_.erase(objectId);
        for (std::int32_t k = 0; k < count; ++k) unknown->Release();
        return S_OK;
    }

    switch (static_cast<InterfaceIndex>(interface)) {
        case InterfaceIndex::Unknown:
            return RPC_E_INVALIDMETHOD;
        case InterfaceIndex::ClassFactory: {
            IClassFactory* factory = object.classFactory;
            if (factory == nullptr) return E_NOINTERFACE;
            if (slotNumber == slot::LockServer) {
                if (c.i(0) != 0) {
                    ++serverLocks_;
                } else if (serverLocks_ > 0) {
                    --serverLocks_;
                } else {
                    return S_OK;  // the client holds no lock to give back
                }
                return factory->LockServer(c.i(0));
            }
            static RemoteOuter outer;
            const GUID iid = c.arguments[1].guid;
            void* pointer = nullptr;
            const HRESULT result = factory->CreateInstance(c.i(0) != 0 ? &outer : nullptr, iid, &pointer);
            if (!succeeded(result)) return result;
            if (find_interface(iid) == nullptr) {
                unknownOf(iid, pointer)->Release();
                return E_NOINTERFACE;
            }
            const std::uint32_t id = nextObjectId_++;
            keep(objects_[id], iid, pointer);
            c.arguments[2].objectId = id;
            return S_OK;
        }
// The solver's interfaces: the method of the slot, called on the object with the decoded arguments.
#define KELSPARSE_CALL_OBJECT(interface, name, arguments) \
    case slot::name:                                      \
        return call_by_list(target, &interface::name, c);
#define KELSPARSE_CALL_INTERFACE(index, exported, METHODS) \
    case InterfaceIndex::index: {                          \
        auto* target = object.exported;                    \
        if (target == nullptr) return E_NOINTERFACE;       \
        switch (slotNumber) {                              \
            METHODS(KELSPARSE_CALL_OBJECT)                 \
            default:                                       \
                return RPC_E_INVALIDMETHOD;                \
        }                                                  \
    }
            KELSPARSE_CALL_INTERFACE(KelSparse, solver, KELSPARSE_IKELSPARSE_METHODS)
            KELSPARSE_CALL_INTERFACE(WorkSpaceExt, extension, KELSPARSE_IKELSPARSEWORKSPACEEXT_METHODS)
            KELSPARSE_CALL_INTERFACE(Engine, engine, KELSPARSE_IKELSPARSEENGINE_METHODS)
#undef KELSPARSE_CALL_INTERFACE
#undef KELSPARSE_CALL_OBJECT
    }
    return RPC_E_INVALIDMETHOD;
}

bool ServerStub::keepPlacedRegion(std::uint32_t id, std::unique_ptr<platform::SharedRegion> region) {
    if (id == 0 || region == nullptr || placed_.contains(id) || placed_.size() >= kMostPlacedRegions) return false;
    placed_[id] = std::move(region);
    return true;
}

void ServerStub::dropPlacedRegion(std::uint32_t id) {
    placed_.erase(id);
}

void ServerStub::disconnect() {
    // Objects first, then the locks: the last Unlock starts the shutdown.
    while (!objects_.empty()) {
        auto first = objects_.begin();
        IUnknown* unknown = first->second.unknown;
        const std::uint64_t references = first->second.clientReferences;
        objects_.erase(first);
        for (std::uint64_t k = 0; k < references; ++k) unknown->Release();
    }
    placed_.clear();
    if (classObject_ == nullptr) return;  // given back already
    for (; serverLocks_ > 0; --serverLocks_) classObject_->LockServer(0);
    // One lock taken and given back, so that the count passes through 0 whatever the client did: a
    // client that never made an object nor took a lock (it died during its activation, or only
    // asked for the class object) would otherwise leave the shutdown monitor waiting for ever.
    classObject_->LockServer(1);
    classObject_->LockServer(0);
    classObject_->Release();
    classObject_ = nullptr;
}

}  // namespace kelsparse::host
