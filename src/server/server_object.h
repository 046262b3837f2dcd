#pragma once
// Server objects hosted by the application server, by name ("PXR05300.rdmProdutoCliente").
// Each object implements a contract (src/contracts/): it registers one handler per method of
// the contract, and the registry refuses an object with a method left without one, so a
// server missing a method fails at start-up. The HTTP layer parses a request into (object,
// method, arguments), finds the method here and runs it on a worker thread with that worker's
// own database session; before the handler runs, the argument count is checked against the
// contract. A method either returns its answer (an encoded packet laid out as the contract
// says, or nothing for a store) or throws:
//   ds::Error with code "bad_request", "conflict", "not_found", "unavailable", ... -> that status
//   wire::DecodeError -> 400;  db::Error -> 503 when the database is unreachable, else 500;
//   anything else -> 500 with a generic Portuguese text (detail logged, never sent).

#include "contracts/contract.h"
#include "db/database.h"

#include <boost/json/array.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

struct Method;

// Who a call comes from.
struct Caller {
    std::string verified;  // the user the call's token names; empty when none
    std::string claimed;   // the user the client says it runs for (unchecked); empty when none
};

struct CallContext {
    db::Session& db;
    const boost::json::array& args;  // as many as the method's contract names
    const Method& method;
    // The user named by the call's token; null when no token names one. What a method scopes by
    // user takes this user, never one the client sends.
    const std::string* caller = nullptr;
    // The user the client says it runs for, unchecked (null when it names none): for records
    // that say who did what, marked as unverified, and only where `caller` is null.
    const std::string* claimed = nullptr;
};

// A method's answer: the JSON text of a packet ("data"), or nullopt for null.
using MethodResult = std::optional<std::string>;
using Handler = std::function<MethodResult(CallContext&)>;

// A method as the server runs it: its contract, the contract's answer layout as packets take
// it (made once), and its handler.
struct Method {
    const contracts::Method& contract;
    std::vector<ds::FieldDesc> answer;
    Handler handler;
};

class ServerObject {
public:
    explicit ServerObject(const contracts::Object& contract) : m_contract(contract) {}
    virtual ~ServerObject() = default;
    std::string name() const { return m_contract.name; }
    const contracts::Object& contract() const noexcept { return m_contract; }

    // Registers the handler of `method`. Throws std::logic_error when `method` is not one of
    // the contract's methods (the very descriptor, not a namesake) or already has a handler.
    void addMethod(const contracts::Method& method, Handler handler);
    // Throws std::logic_error naming the contract's methods that have no handler.
    void checkComplete() const;

    const Method* find(std::string_view method) const;
    std::vector<std::string> methodNames() const;  // in name order

private:
    const contracts::Object& m_contract;
    std::map<std::string, Method, std::less<>> m_methods;
};

class Registry {
public:
    // Takes an object whose every method has a handler; throws std::logic_error otherwise
    // (ServerObject::checkComplete).
    void add(std::unique_ptr<ServerObject> object)
    {
        object->checkComplete();
        auto name = object->name();
        m_objects.emplace(std::move(name), std::move(object));
    }
    const ServerObject* find(const std::string& name) const
    {
        auto it = m_objects.find(name);
        return it == m_objects.end() ? nullptr : it->second.get();
    }
    // Every object, in name order.
    std::vector<const ServerObject*> objects() const
    {
        std::vector<const ServerObject*> out;
        for (const auto& [name, object] : m_objects)
            out.push_back(object.get());
        return out;
    }

private:
    std::map<std::string, std::unique_ptr<ServerObject>> m_objects;
};

// Raises ds::Error("bad_request") when `args` does not hold exactly `n` arguments.
void expectArgCount(const boost::json::array& args, std::size_t n);

// Argument helpers for handlers: argument `index` of the call, named in refusals as the
// contract names it ("Argumento 2 (FiliProc)"). Each raises ds::Error("bad_request") naming the
// argument when it is of the wrong type, and std::logic_error when the contract has no such
// argument or gives it another kind.
std::string argLabel(const CallContext& ctx, std::size_t index);
std::string argString(const CallContext& ctx, std::size_t index);
// A date argument: ISO text or null -> day number (0 for null).
int argDate(const CallContext& ctx, std::size_t index);
// A change-log argument (a JSON object; wire::DecodeError when it is malformed).
ds::Delta argChangeLog(const CallContext& ctx, std::size_t index);
// A data-packet argument (a JSON object; wire::DecodeError when it is malformed).
ds::Table argPacket(const CallContext& ctx, std::size_t index);

// Runs a query and encodes its rows straight into a packet laid out as the method's answer:
// the contract's field names, types and sizes in place of what the database reports. Throws
// ds::Error("internal") when the query's column count differs from the layout's.
std::string queryPacket(CallContext& ctx, std::string_view sql, const db::Params& params);

}  // namespace server
