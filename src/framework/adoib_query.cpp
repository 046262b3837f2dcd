/*
 * Picks one of four SQL texts by the session's backend, binds the stored parameter values by name
 * and loads the rows into the record set. Open() has two paths: without defined fields it adopts
 * the result's columns, and with AddField definitions it streams the rows through a sink that
 * reorders them. m_autoFields remembers that the current fields were adopted, so a reopen or a
 * later AddField replaces them instead of treating them as definitions. A new parameter name must
 * already occur in one of the texts when ParamByName() is called.
 */
#include "framework/adoib_query.h"
#include "framework/dialogs.h"

#include <algorithm>
#include <cctype>

namespace fw {

namespace {

std::string upper(std::string s)
{
    // The cast matters where char is signed: bytes of UTF-8 accented letters would reach toupper
    // as negative values, which is undefined behaviour.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Lays each result row out in the defined fields' order as it arrives, dropping the columns no
// field is defined for. The first defined field the result lacks is kept in missing() (and no
// row is stored).
class DefinedOrderSink : public ds::RowSink {
public:
    explicit DefinedOrderSink(const std::vector<ds::FieldDesc>& defined)
        : m_table(defined), m_row(defined.size())
    {}

    void fields(const std::vector<ds::FieldDesc>& fields) override
    {
        m_from.clear();
        m_missing.clear();
        // With defined fields B, A and result columns A, X, B, m_from becomes {2, 0}, so the row
        // (1, 2, 3) is stored as (3, 1) and X is dropped.
        for (const ds::FieldDesc& f : m_table.fields()) {
            const auto at = std::find_if(fields.begin(), fields.end(), [&](const ds::FieldDesc& r) {
                return ds::sameName(r.name, f.name);
            });
            if (at == fields.end()) {
                m_missing = f.name;
                return;
            }
            m_from.push_back(static_cast<std::size_t>(at - fields.begin()));
        }
    }

    void row(std::span<const std::string_view> values) override
    {
        // After a missing field m_from is only partly filled, so storing a row would leave its
        // later columns empty.
        if (!m_missing.empty())
            return;
        for (std::size_t c = 0; c < m_from.size(); ++c)
            m_row[c] = values[m_from[c]];
        m_table.appendRow(std::span<const std::string_view>(m_row));
    }

    const std::string& missing() const noexcept { return m_missing; }
    ds::Table take() { return std::move(m_table); }

private:
    ds::Table m_table;
    std::vector<std::size_t> m_from;  // per defined field: its column in the result
    std::vector<std::string_view> m_row;
    std::string m_missing;
};

}  // namespace

TADOIBQuery::TADOIBQuery(std::string name) : m_query(std::move(name))
{
    m_query.setReadOnly(true);
    // A lookup handed this query closed opens it through its SQL, not as an empty set.
    registerOpener(&m_query, [this] { Open(); });
}

// Runs before the members are destroyed, so the opener, which captures this, is gone while m_query
// still exists.
TADOIBQuery::~TADOIBQuery() { unregisterOpener(&m_query); }

ds::Field& TADOIBQuery::AddField(const std::string& name, int size, const std::string& label, bool visible,
                                 bool required)
{
    // Only the first AddField after an adopted result clears the columns; later calls append.
    // After a result with A and B, AddField("B") leaves B alone.
    if (m_autoFields) {
        m_query.close();
        m_query.clearFields();
        m_autoFields = false;
    }
    ds::Field& f = m_query.addField(ds::FieldDesc{upper(name), ds::FieldType::String, size});
    f.setDisplayLabel(label);
    f.setVisible(visible);
    f.setRequired(required);
    return f;
}

TADOIBParam& TADOIBQuery::ParamByName(const QString& name)
{
    const std::string key = upper(name.trimmed().toStdString());
    for (auto& p : m_params) {
        if (upper(p->name().toStdString()) == key)
            return *p;
    }
    // Any text may run on either database: a name either of them reads in it is known.
    bool named = false;
    for (const QStringList* text : {&SQL, &SQL_ORACLE, &SQL_MSSQL, &SQL_IB}) {
        // Joined with newlines as in Open(), so a "--" comment ends with its own line and does not
        // hide names on the next.
        const std::string sql = text->join(QLatin1Char('\n')).toStdString();
        for (const db::Kind kind : {db::Kind::SQLite, db::Kind::PostgreSQL}) {
            for (const std::string& n : db::paramNames(sql, kind))
                named = named || upper(n) == key;
        }
    }
    if (!named)
        throw ds::Error(QStringLiteral("Parâmetro %1 não encontrado na consulta %2.")
                            .arg(name, QString::fromStdString(m_query.name()))
                            .toStdString());
    // Each parameter sits behind its own pointer, so references returned earlier stay valid when
    // the vector grows.
    m_params.push_back(std::make_unique<TADOIBParam>(QString::fromStdString(key)));
    return *m_params.back();
}

const QStringList& TADOIBQuery::textFor(SqlVariant variant) const
{
    const QStringList* own = nullptr;
    switch (variant) {
    case SqlVariant::Oracle: own = &SQL_ORACLE; break;
    case SqlVariant::MSSQL: own = &SQL_MSSQL; break;
    case SqlVariant::IB: own = &SQL_IB; break;
    case SqlVariant::Generic: break;
    }
    // A text of blank lines only counts as empty.
    if (own && !own->join(QString()).trimmed().isEmpty())
        return *own;
    return SQL;
}

void TADOIBQuery::Close() { m_query.close(); }

void TADOIBQuery::Open()
{
    // Closing before anything can throw is what leaves the query closed after a failed open.
    m_query.close();
    db::Session& session = dtmDBGeral().session();
    const std::string sql =
        textFor(sqlVariantFor(session.backendName())).join(QLatin1Char('\n')).toStdString();
    if (QString::fromStdString(sql).trimmed().isEmpty())
        throw ds::Error("A consulta " + m_query.name() + " não tem texto SQL.");

    db::Params params;
    for (const std::string& n : db::paramNames(sql, session.kind())) {
        db::Param p{n, db::Null{}};
        for (const auto& given : m_params) {
            // ParamByName stored the names in upper case, so only the text's spelling is folded
            // here. Values given for names that occur only in the other texts are not passed on.
            if (given->name().toStdString() == upper(n) && !given->IsNull())
                p.value = given->AsString().toStdString();
        }
        params.push_back(std::move(p));
    }

    // Adopted columns count as undefined, so a changed SQL text can bring different columns on the
    // next open.
    const std::vector<ds::FieldDesc> defined =
        m_autoFields ? std::vector<ds::FieldDesc>{} : m_query.fieldDescs();
    db::FieldHints hints;
    for (const ds::FieldDesc& f : defined)
        hints.push_back(db::FieldHint{f.name, f.size, f.type});

    if (defined.empty()) {
        ds::Table result = session.queryTable(sql, params, hints);
        // The old columns go only after the query has succeeded; a failed one leaves them in
        // place.
        m_query.clearFields();
        for (const ds::FieldDesc& f : result.fields())
            m_query.addField(f);
        m_autoFields = true;
        m_query.setData(std::move(result));
        return;
    }

    DefinedOrderSink sink(defined);
    session.query(sql, params, sink, hints);
    // The sink notes the missing field when the columns arrive but does not stop the query, so the
    // error is raised once all rows have been read and discarded.
    if (!sink.missing().empty())
        throw ds::Error("O campo " + sink.missing() + " não foi encontrado no resultado da consulta "
                        + m_query.name() + ".");
    m_query.setData(sink.take());
}

}  // namespace fw
