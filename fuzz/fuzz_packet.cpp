// Feeds one input to the packet, delta and reply decoders. Whatever a decoder accepts must
// encode and decode again to the same value; a mismatch aborts (the fuzzer reports it).

#include "wire/decoder_p.h"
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

bool sameReply(const wire::Reply& a, const wire::Reply& b)
{
    return a.ok == b.ok && a.code == b.code && a.message == b.message && a.methods == b.methods
        && a.data.has_value() == b.data.has_value() && (!a.data || *a.data == *b.data);
}

// The direct row scanner may decline any input; what it takes must be exactly what the
// streaming decoder gives, and it must take nothing the streaming decoder refuses.
void checkDirectRows(std::string_view in, const wire::Limits& limits)
{
    using wire::detail::DocKind;
    {
        ds::Table streamed, direct;
        bool refused = false;
        try {
            wire::detail::decodeDocumentStreaming(in, limits, DocKind::Packet, &streamed, nullptr, nullptr);
        } catch (const wire::DecodeError&) {
            refused = true;
        }
        if (wire::detail::decodeDocumentFast(in, limits, DocKind::Packet, &direct, nullptr)) {
            if (refused)
                mismatch("direct rows took a packet the decoder refuses");
            if (!(direct == streamed))
                mismatch("direct rows packet");
        }
    }
    wire::Reply streamed, direct;
    bool refused = false;
    try {
        wire::detail::decodeDocumentStreaming(in, limits, DocKind::Reply, nullptr, nullptr, &streamed);
    } catch (const wire::DecodeError&) {
        refused = true;
    }
    const bool took = wire::detail::decodeDocumentFast(in, limits, DocKind::Reply, nullptr, &direct);
    if (took) {
        if (refused)
            mismatch("direct rows took a reply the decoder refuses");
        if (!sameReply(direct, streamed))
            mismatch("direct rows reply");
    }
    // Rows read in place from a text the reply takes over: the same answer, or the text back
    // whole for the decoder that takes over.
    std::string text(in);
    wire::Reply inPlace;
    const std::string_view view(text);
    if (wire::detail::decodeDocumentFast(view, limits, DocKind::Reply, nullptr, &inPlace, &text) != took)
        mismatch("rows read in place: taken or declined otherwise");
    if (took && !sameReply(inPlace, direct))
        mismatch("rows read in place reply");
    if (!took && text != in)
        mismatch("rows read in place: text not given back whole");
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
    if (again.data.has_value() != reply->data.has_value() || (again.data && !(*again.data == *reply->data)))
        mismatch("reply data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const wire::Limits limits = fuzzLimits();
    checkDirectRows(in, limits);
    // Tight limits, so the scanner's stops at the row, depth and value limits are reached too.
    wire::Limits tight = limits;
    tight.maxRows = 3;
    tight.maxValueBytes = 8;
    tight.maxDepth = 4;
    checkDirectRows(in, tight);
    checkPacket(in, limits);
    checkDelta(in, limits);
    checkReply(in, limits);
    return 0;
}
