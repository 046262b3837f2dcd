#pragma once
// Server objects hosted by the application server, by name ("PXR05300.rdmProdutoCliente").
// The HTTP layer parses a request into (object, method, arguments), finds the method here and
// runs it on a worker thread with that worker's own database session. A method either returns
// its answer (an encoded packet, or nothing for a store) or throws:
//   ds::Error with code "bad_request", "conflict", "not_found", "unavailable", ... -> that status
//   wire::DecodeError -> 400;  db::Error -> 503 when the database is unreachable, else 500;
//   anything else -> 500 with a generic Portuguese text (detail logged, never sent).

#include "db/database.h"

#include <boost/json/array.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server {

struct CallContext {
    db::Session& db;
    const boost::json::array& args;
};

// A method's answer: the JSON text of a packet ("data"), or nullopt for null.
using MethodResult = std::optional<std::string>;
using Method = std::function<MethodResult(CallContext&)>;

class ServerObject {
public:
    explicit ServerObject(std::string name) : m_name(std::move(name)) {}
    virtual ~ServerObject() = default;
    const std::string& name() const noexcept { return m_name; }
    void addMethod(std::string name, Method m) { m_methods.emplace(std::move(name), std::move(m)); }
    const Method* find(const std::string& method) const {
        auto it = m_methods.find(method);
        return it == m_methods.end() ? nullptr : &it->second;
    }
    std::vector<std::string> methodNames() const {
        std::vector<std::string> names;
        for (auto& [n, m] : m_methods) names.push_back(n);
        return names;
    }

private:
    std::string m_name;
    std::map<std::string, Method> m_methods;
};

class Registry {
public:
    void add(std::unique_ptr<ServerObject> object) {
        auto name = object->name();
        m_objects.emplace(std::move(name), std::move(object));
    }
    const ServerObject* find(const std::string& name) const {
        auto it = m_objects.find(name);
        return it == m_objects.end() ? nullptr : it->second.get();
    }

private:
    std::map<std::string, std::unique_ptr<ServerObject>> m_objects;
};

// Argument helpers for methods: each raises ds::Error("bad_request") naming the argument
// (1-based position and name) when the argument is missing or of the wrong type.
void expectArgCount(const boost::json::array& args, std::size_t n);
std::string argString(const boost::json::array& args, std::size_t index, const char* name);
// A date argument: ISO text or null -> day number (0 for null).
int argDate(const boost::json::array& args, std::size_t index, const char* name);

} // namespace server
