#pragma once
// The vocabulary of a server object's contract: what both ends of a call agree on. Each object
// has one header beside this one declaring, as constants:
//   - the object's name, under which the server registers it and the client opens it;
//   - per method a Method: its name, its arguments in call order (name and kind) and its
//     answer's layout (field names, types and sizes in packet order), or no layout for a method
//     that answers null (a store);
//   - the Object: its name and all its methods.
// The server registers one handler per Method of the Object and refuses to start when one is
// missing (server/server_object.h); it checks the argument count against the Method before the
// handler runs, names arguments in its refusals as the Method does and announces the Method's
// layout in its answer. The client calls through fw::TNetConnection::Call<Method>, which checks
// the count and kinds of the arguments at compile time; the screens declare their record sets'
// fields from the layouts, and RecordSet::setData refuses an answer that lacks one of them.
// Every name here is the wire's: changing one changes the protocol.
//
// Plain C++ on the dataset only: no Qt, no database.

#include "dataset/table.h"

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace contracts {

// The request header naming the user the desktop runs for (its setting "user"), sent with every
// call, percent-encoded UTF-8 of at most MaxUserBytes bytes once decoded. Unchecked: the server
// records it as a claim, and only when no token names the caller.
inline constexpr const char UserHeader[] = "X-Usuario";
inline constexpr std::size_t MaxUserBytes = 60;

// How an argument travels in the call's JSON array.
enum class ArgKind {
    Text,       // a string
    Date,       // ISO "YYYY-MM-DD", or null for no date
    ChangeLog,  // a change log (wire::deltaToJson)
    Packet,     // a data packet (wire::encodePacket)
};

struct Arg {
    const char* name;  // as the server's refusals name it: "Argumento 2 (FiliProc) ..."
    ArgKind kind;
};

// One field of an answer's layout.
struct Field {
    const char* name;
    ds::FieldType type;
    int size;
};

constexpr Field text(const char* name, int size) { return Field{name, ds::FieldType::String, size}; }

struct Method {
    const char* object;  // the name of the server object it belongs to
    const char* name;
    std::span<const Arg> args;      // in call order
    std::span<const Field> answer;  // the answer packet's fields in order; empty: answers null
    bool storesWithAnswer = false;  // stores although it answers a packet

    constexpr bool answersNull() const noexcept { return answer.empty(); }
    // Whether a call changes stored data: every method that answers null, and those marked.
    constexpr bool stores() const noexcept { return storesWithAnswer || answersNull(); }
};

struct Object {
    const char* name;
    std::span<const Method* const> methods;
};

// A layout as packets and record sets take it.
inline std::vector<ds::FieldDesc> layout(std::span<const Field> fields)
{
    std::vector<ds::FieldDesc> out;
    out.reserve(fields.size());
    for (const Field& f : fields)
        out.push_back(ds::FieldDesc{f.name, f.type, f.size});
    return out;
}

inline std::vector<ds::FieldDesc> layout(const Method& method) { return layout(method.answer); }

}  // namespace contracts
