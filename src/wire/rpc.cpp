/*
 * Builds and reads the JSON envelopes of RPC calls and maps error codes to HTTP statuses. A
 * success wraps ready-made JSON text between a fixed prefix and a closing brace, while an error
 * escapes its code and message itself. Replies are decoded by the shared document decoder, but
 * call arguments go through the Boost.JSON parser, whose errors become DecodeError texts.
 */
#include "wire/rpc.h"

#include "wire/decoder_p.h"
#include "wire/json_text_p.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace wire {

int httpStatusFor(std::string_view code) noexcept
{
    if (code == "bad_request")
        return 400;
    if (code == "unauthorized")
        return 401;
    if (code == "not_found")
        return 404;
    if (code == "conflict")
        return 409;
    if (code == "payload_too_large")
        return 413;
    if (code == "internal")
        return 500;
    if (code == "unavailable")
        return 503;
    // A code not listed above also answers 500, so a new code needs its own branch to get another
    // status.
    return 500;
}

namespace {
constexpr std::string_view kOkPrefix = "{\"ok\":true,\"data\":";
}

// dataJson is inserted verbatim, so it must be one complete JSON value; empty text would leave
// "data": without a value.
std::string okBody(std::string_view dataJson)
{
    std::string out;
    out.reserve(kOkPrefix.size() + dataJson.size() + 1);
    out.append(kOkPrefix);
    out.append(dataJson);
    out.push_back('}');
    return out;
}

std::string okNullBody() { return okBody("null"); }

// For building the body in place: append this, then the data value, then okSuffix(); the result
// equals okBody().
std::string okPrefix() { return std::string(kOkPrefix); }

std::string_view okSuffix() { return "}"; }

bool isValidUtf8(std::string_view text) noexcept { return detail::validUtf8Prefix(text) == text.size(); }

std::string errorBody(std::string_view code, std::string_view message)
{
    std::string out = "{\"ok\":false,\"error\":{\"code\":";
    // A text that is not valid UTF-8 keeps its valid beginning, so the answer stays valid JSON.
    detail::appendJsonString(out, code.substr(0, detail::validUtf8Prefix(code)));
    out += ",\"message\":";
    detail::appendJsonString(out, message.substr(0, detail::validUtf8Prefix(message)));
    out += "}}";
    return out;
}

Reply decodeReply(std::string_view body, const Limits& limits)
{
    Reply reply;
    detail::decodeDocument(body, limits, detail::DocKind::Reply, nullptr, nullptr, &reply);
    return reply;
}

Reply decodeReply(std::string&& body, const Limits& limits)
{
    Reply reply;
    detail::decodeDocument(std::move(body), limits, detail::DocKind::Reply, nullptr, &reply);
    return reply;
}

std::string encodeArgs(const boost::json::array& args) { return boost::json::serialize(args); }

boost::json::array decodeArgs(std::string_view body, const Limits& limits)
{
    const std::string prefix = "Argumentos da chamada inválidos: ";
    // Checked before parsing, so an oversized body costs no parse; a body of exactly maxBytes
    // passes.
    if (body.size() > limits.maxBytes)
        throw DecodeError(prefix + "o conteúdo tem " + std::to_string(body.size())
                          + " bytes, acima do limite de " + std::to_string(limits.maxBytes) + ".");
    boost::json::parse_options opt;
    opt.max_depth = limits.maxDepth;
    boost::json::error_code ec;
    boost::json::value v = boost::json::parse(body, ec, {}, opt);
    if (ec) {
        // Input that stops early, such as [1,2 without its bracket, lands here rather than in the
        // general syntax message.
        if (ec == boost::json::error::incomplete)
            throw DecodeError(prefix + "o conteúdo terminou antes do fim (dados truncados).");
        if (ec == boost::json::error::too_deep)
            throw DecodeError(prefix + "há mais de " + std::to_string(limits.maxDepth)
                              + " níveis de listas e objetos.");
        throw DecodeError(prefix + "o conteúdo não é JSON válido em UTF-8.");
    }
    if (!v.is_array())
        throw DecodeError(prefix + "o corpo deve ser uma lista JSON dos argumentos.");
    // as_array() returns a reference into v, so without the move the whole list would be copied.
    return std::move(v.as_array());
}

}  // namespace wire
