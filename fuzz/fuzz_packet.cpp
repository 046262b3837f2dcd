// Feeds one input to the packet, delta and reply decoders. Whatever a decoder accepts must
// encode and decode again to the same value; a mismatch aborts (the fuzzer reports it).

#include "wire/packet_codec.h"
#include "wire/rpc.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

[[noreturn]] void mismatch(const char* what)
{
    std::fprintf(stderr, "round trip mismatch: %s\n", what);
    std::abort();
}

wire::Limits fuzzLimits()
{
    wire::Limits l;
    l.maxBytes = 1u << 20;
    l.maxRows = 100000;
    l.maxValueBytes = 64u << 10;
    return l;
}

void checkPacket(std::string_view in, const wire::Limits& limits)
{
    std::optional<ds::Table> table;
    try {
        table = wire::decodePacket(in, limits);
    } catch (const wire::DecodeError&) {
        return;
    }
    const std::string json = wire::encodePacket(*table);
    const ds::Table again = wire::decodePacket(json, wire::Limits{});
    if (!(again == *table))
        mismatch("packet");
    if (wire::encodePacket(again) != json)
        mismatch("packet text");
}

void checkDelta(std::string_view in, const wire::Limits& limits)
{
    std::optional<ds::Delta> delta;
    try {
        delta = wire::decodeDelta(in, limits);
    } catch (const wire::DecodeError&) {
        return;
    }
    const std::string json = wire::encodeDelta(*delta);
    if (!(wire::decodeDelta(json, wire::Limits{}) == *delta))
        mismatch("delta");
    if (!(wire::deltaFromJson(wire::deltaToJson(*delta)) == *delta))
        mismatch("delta through a JSON value");
}

void checkReply(std::string_view in, const wire::Limits& limits)
{
    std::optional<wire::Reply> reply;
    try {
        reply = wire::decodeReply(in, limits);
    } catch (const wire::DecodeError&) {
        return;
    }
    std::string body;
    if (!reply->ok)
        body = wire::errorBody(reply->code, reply->message);
    else if (reply->data)
        body = wire::okBody(wire::encodePacket(*reply->data));
    else
        body = wire::okNullBody();
    const wire::Reply again = wire::decodeReply(body, wire::Limits{});
    if (again.ok != reply->ok || again.code != reply->code || again.message != reply->message)
        mismatch("reply envelope");
    if (again.data.has_value() != reply->data.has_value()
        || (again.data && !(*again.data == *reply->data)))
        mismatch("reply data");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const wire::Limits limits = fuzzLimits();
    checkPacket(in, limits);
    checkDelta(in, limits);
    checkReply(in, limits);
    return 0;
}
