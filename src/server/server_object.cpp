/*
 * Keeps a table from method name to handler, held to the object's contract, and gives handlers the
 * means to read their arguments and to answer with a packet. Handlers are registered first, then
 * completeness is checked, then methods are looked up by name. A call's context carries the entry
 * that was found, so the argument readers and the packet answer work from one contract. The typed
 * readers share a single check that tells a handler's mistake (std::logic_error) from a client's
 * (ds::Error). Query rows stream through a sink that puts the contract's layout in place of the
 * database's.
 */
#include "server/server_object.h"

#include "dataset/errors.h"
#include "wire/dates.h"
#include "wire/packet_codec.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <stdexcept>

namespace server {

// ---- the method table

void ServerObject::addMethod(const contracts::Method& method, Handler handler)
{
    const auto& all = m_contract.methods;
    if (std::find(all.begin(), all.end(), &method) == all.end())
        throw std::logic_error(std::string("method ") + method.object + "." + method.name
                               + " is not in the contract of " + m_contract.name);
    // An empty std::function counts as no handler. The message looks at the handler first, so an
    // empty one given for a name already taken is reported as missing, not as a duplicate.
    if (!handler || m_methods.count(method.name))
        throw std::logic_error(std::string("method ") + m_contract.name + "." + method.name
                               + (handler ? " registered twice" : " registered without a handler"));
    // The entry keeps a reference to `method`, not a copy, so the descriptor has to outlive this
    // object. The answer layout is worked out here once and reused by every call.
    m_methods.emplace(method.name, Method{method, contracts::layout(method), std::move(handler)});
}

void ServerObject::checkComplete() const
{
    std::string missing;
    // addMethod already turns away methods foreign to the contract, so only gaps need looking for.
    // They are all gathered first, so that one failure names them together.
    for (const contracts::Method* m : m_contract.methods) {
        if (!m_methods.count(m->name))
            missing += std::string(missing.empty() ? "" : ", ") + m->name;
    }
    if (!missing.empty())
        throw std::logic_error("server object " + std::string(m_contract.name) + " has no handler for "
                               + missing);
}

const Method* ServerObject::find(std::string_view method) const
{
    // The map's transparent comparison lets a string_view be looked up without building a string.
    // The pointer returned leads into a map node, which stays put when other methods are added.
    auto it = m_methods.find(method);
    return it == m_methods.end() ? nullptr : &it->second;
}

std::vector<std::string> ServerObject::methodNames() const
{
    std::vector<std::string> names;
    for (auto& [n, m] : m_methods)
        names.push_back(n);
    return names;
}

// ---- arguments

namespace {

const boost::json::value& argAt(const CallContext& ctx, std::size_t index, contracts::ArgKind kind)
{
    const auto& declared = ctx.method.contract.args;
    // The contract is checked before the call's own arguments, so a handler that reads the wrong
    // index or kind fails on any input, not only on short calls. Indexes count from 0 and messages
    // from 1: index 1 is reported as argument 2.
    if (index >= declared.size() || declared[index].kind != kind)
        throw std::logic_error(std::string("argument ") + std::to_string(index + 1) + " of "
                               + ctx.method.contract.name + " read against its contract");
    if (index >= ctx.args.size())
        throw ds::Error(argLabel(ctx, index) + " ausente.", "bad_request");
    return ctx.args[index];
}

}  // namespace

void expectArgCount(const boost::json::array& args, std::size_t n)
{
    if (args.size() != n)
        throw ds::Error("Número de argumentos inválido: esperado(s) " + std::to_string(n) + ", recebido(s) "
                            + std::to_string(args.size()) + ".",
                        "bad_request");
}

std::string argLabel(const CallContext& ctx, std::size_t index)
{
    const auto& declared = ctx.method.contract.args;
    // An index beyond the contract is labelled "?" instead of being read out of range.
    return "Argumento " + std::to_string(index + 1) + " ("
        + (index < declared.size() ? declared[index].name : "?") + ")";
}

std::string argString(const CallContext& ctx, std::size_t index)
{
    const auto& v = argAt(ctx, index, contracts::ArgKind::Text);
    if (!v.is_string())
        throw ds::Error(argLabel(ctx, index) + " deve ser um texto.", "bad_request");
    const auto& s = v.get_string();
    // No code or list holds a NUL, and PostgreSQL text cannot: refused alike on every database.
    if (std::string_view(s.data(), s.size()).find('\0') != std::string_view::npos)
        throw ds::Error(argLabel(ctx, index) + " contém um caractere nulo.", "bad_request");
    return std::string(s.data(), s.size());
}

int argDate(const CallContext& ctx, std::size_t index)
{
    const auto& v = argAt(ctx, index, contracts::ArgKind::Date);
    if (v.is_null())
        return 0;
    if (!v.is_string())
        throw ds::Error(argLabel(ctx, index) + " deve ser uma data AAAA-MM-DD ou nulo.", "bad_request");
    const auto& s = v.get_string();
    try {
        // isoToDay refuses 1899-12-30, the one date whose number would be 0, so a 0 from this
        // function can only mean null.
        return wire::isoToDay(std::string_view(s.data(), s.size()));
    } catch (const wire::DecodeError&) {
        // Translated so that the refusal names the argument, which the decoder knows nothing
        // about.
        throw ds::Error(argLabel(ctx, index) + " não é uma data válida (AAAA-MM-DD).", "bad_request");
    }
}

ds::Delta argChangeLog(const CallContext& ctx, std::size_t index)
{
    const auto& v = argAt(ctx, index, contracts::ArgKind::ChangeLog);
    if (!v.is_object())
        throw ds::Error(argLabel(ctx, index) + " deve ser um registro de alterações.", "bad_request");
    return wire::deltaFromJson(v);
}

ds::Table argPacket(const CallContext& ctx, std::size_t index)
{
    const auto& v = argAt(ctx, index, contracts::ArgKind::Packet);
    if (!v.is_object())
        throw ds::Error(argLabel(ctx, index) + " deve ser um pacote de dados.", "bad_request");
    // The decoder works on JSON text, so the value already parsed is written out again and decoded
    // from there.
    return wire::decodePacket(boost::json::serialize(v));
}

// ---- answers

namespace {

// Passes rows on unchanged but announces the method's layout in place of the names and
// default sizes the database reports. The query's column count must match.
class LayoutSink : public ds::RowSink {
public:
    // Holds references only: both the receiving sink and the layout must outlive this object.
    LayoutSink(ds::RowSink& out, const std::vector<ds::FieldDesc>& layout) : m_out(out), m_layout(layout) {}
    void fields(const std::vector<ds::FieldDesc>& got) override
    {
        if (got.size() != m_layout.size())
            throw ds::Error("Erro interno do servidor de aplicação.", "internal",
                            "query returned " + std::to_string(got.size()) + " columns, layout has "
                                + std::to_string(m_layout.size()));
        announce();
    }
    void row(std::span<const std::string_view> values) override
    {
        // Whichever of fields, row or the caller comes first sends the layout, and the flag keeps
        // it to one time, always ahead of the first row.
        announce();
        m_out.row(values);
    }
    void announce()
    {
        if (m_announced)
            return;
        m_announced = true;
        m_out.fields(m_layout);
    }

private:
    ds::RowSink& m_out;
    const std::vector<ds::FieldDesc>& m_layout;
    bool m_announced = false;
};

}  // namespace

std::string queryPacket(CallContext& ctx, std::string_view sql, const db::Params& params)
{
    std::string out;
    // Each of these refers to the one before it, so the order of declaration matters. If the query
    // throws, the partly written text is dropped with them.
    wire::PacketWriter writer(out);
    LayoutSink sink(writer, ctx.method.answer);
    ctx.db.query(sql, params, sink);
    sink.announce();  // an empty result still carries its fields
    writer.finish();
    return out;
}

}  // namespace server
