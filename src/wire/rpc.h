#pragma once
// The RPC envelope between the desktop and the application server:
//   POST /rpc/<ServerName>/<Method>, body = JSON array of the arguments.
//   success: 200 {"ok": true, "data": <packet or null>}
//   failure: 4xx/5xx {"ok": false, "error": {"code": "...", "message": "<Portuguese text>"}}
// Codes and their HTTP status: bad_request 400, unauthorized 401, not_found 404, conflict 409,
// payload_too_large 413, internal 500, unavailable 503.

#include "dataset/table.h"
#include "wire/packet_codec.h"

#include <boost/json/array.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wire {

int httpStatusFor(std::string_view code) noexcept;  // unknown codes -> 500

// Server side: wraps an already encoded packet (or "null") into a success body.
std::string okBody(std::string_view dataJson);
std::string okNullBody();
// Streams a packet into a success body: returns the prefix; append the packet, then okSuffix().
std::string okPrefix();
std::string_view okSuffix();
std::string errorBody(std::string_view code, std::string_view message);
// True when `text` is valid UTF-8, the only text an answer's packet can carry (a request
// header's text is checked with it before the server stores it).
bool isValidUtf8(std::string_view text) noexcept;

// Client side: a decoded answer. For ok answers `data` holds the packet when there was one.
struct Reply {
    bool ok = false;
    std::optional<ds::Table> data;
    std::string code;                  // on failure
    std::string message;               // on failure, Portuguese
    std::vector<std::string> methods;  // the method list of GET /rpc/<ServerName>, when given
};
// Decodes any answer body (streaming, straight into the Table). A body that is no envelope
// raises DecodeError.
Reply decodeReply(std::string_view body, const Limits& limits = {});
// The same, taking the body over: the rows of a large packet may stay in it, held by the
// reply's table, instead of being copied (no second copy of the packet while it is decoded).
Reply decodeReply(std::string&& body, const Limits& limits = {});

// Arguments: the request body is a JSON array.
std::string encodeArgs(const boost::json::array& args);
boost::json::array decodeArgs(std::string_view body, const Limits& limits = {});

}  // namespace wire
