// libFuzzer target: any bytes from a debugger through the packet reader and the session, on
// a chip in plain arrays, with the protocol's promises as traps.
#include <string_view>
#include <vector>

#include "gdb_packet.h"
#include "gdb_session.h"
#include "memory_target.h"

namespace {

void Require(bool promise) {
    if (!promise) __builtin_trap();
}

bool PlainReply(const std::string& reply) {
    for (const char c : reply) {
        if (c == '$' || c == '#' || c == '*' || c == '}') return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MemoryTarget target;
    GdbRemote::PacketReader reader;
    GdbRemote::Session session(target);
    std::vector<GdbRemote::Input> inputs;
    // In two pieces, so that a packet cut between two reads is taken as well.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    reader.Feed(bytes.substr(0, size / 2), inputs);
    reader.Feed(bytes.substr(size / 2), inputs);
    for (const GdbRemote::Input& input : inputs) {
        Require(input.payload.size() <= GdbRemote::kMostPayloadBytes);
        if (input.kind == GdbRemote::Input::Kind::Interrupt) {
            session.Interrupt();
            Require(!session.Running());
            continue;
        }
        if (input.kind != GdbRemote::Input::Kind::Packet) {
            Require(input.payload.empty());
            continue;
        }
        const GdbRemote::Session::Reply reply = session.Handle(input.payload);
        if (reply.payload) {
            Require(PlainReply(*reply.payload));
            Require(reply.payload->size() <= 2 * GdbRemote::kMostReadBytes);
        }
        if (reply.ends) break;
        // Half the time the chip stops at once, so that packets after a c are answered too.
        if (session.Running() && (input.payload.size() & 1) != 0) {
            target.stop = GdbRemote::Stop::Breakpoint;
            Require(session.Poll().has_value());
        }
    }
    return 0;
}
