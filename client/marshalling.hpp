// The client's side of marshalling: the request body of a call, made by the interface table from
// the client's arguments, and the in/out arguments of its reply written back into them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "platform/shared_region.hpp"
#include "protocol/interface_table.hpp"
#include "protocol/wire_codec.hpp"

namespace kelsparse::host {

// Memory of the client's that its server has mapped too (KelSparseSharedAlloc), by its start: the
// identifier the server knows it by, and the region.
struct PlacedRegion {
    std::uint32_t id;
    std::shared_ptr<platform::SharedRegion> region;
};
using PlacedRegions = std::map<const std::byte*, PlacedRegion>;

// What a request says of one array argument: its entry count, where its entries start in the body,
// and whether they stay in a placed region instead.
struct ArrayArgument {
    std::uint32_t count = 0;
    std::size_t offset = 0;
    bool inPlace = false;
};

// The request body of one call, and what it says of each array argument in `arrays`. Without
// `placed` (the server has no placed region) the request says nothing of where arrays are.
HRESULT encode_request(const MethodDescription& method, std::span<const ArgumentSlot> arguments, FrameWriter& frame,
                       const PlacedRegions* placed, std::vector<ArrayArgument>& arrays);

// Writes the in/out arguments of a reply back into the client's variables; false when the reply
// does not have the shape the table gives it. The entries of its arrays are in the reply, or, with
// `request`, where they were in the request (in the channel or the shared region); those in place
// are already in the client's own placed memory.
bool decode_reply(const MethodDescription& method, std::span<ArgumentSlot> arguments,
                  const std::vector<ArrayArgument>& arrays, FrameReader& reply, const std::byte* request);

}  // namespace kelsparse::host
