#pragma once
// TADOIBQuery: a read-only SQL query on the shared database module dtmDBGeral.
//
// It holds a general text (SQL) and one per database kind (SQL_ORACLE, SQL_MSSQL, SQL_IB), each
// as lines; Open() runs the one for the database in use, or SQL where that one is empty. Named
// parameters (":NAME", read in the text as db::paramNames reads it for the database in use) take
// their values from ParamByName(); a name may occur several times and its one value serves every
// occurrence; a parameter never given a value is null. Values are always bound, never spliced
// into the text.
//
// A query holds no session: every Open() takes dtmDBGeral's, so after the module replaced a
// lost session the same query runs on the new one.
//
// The result lands in a read-only ds::RecordSet (Query()) that data sources bind to. Fields
// defined beforehand with AddField fix the result's fields: their order, size, label,
// visibility and required flag; a defined field the result lacks fails the open. With no
// field defined, the result's columns come as they are (strings of size 20).

#include "dataset/recordset.h"
#include "framework/dtm_db_geral.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

class TADOIBParam {
public:
    explicit TADOIBParam(QString name) : m_name(std::move(name)) {}
    const QString& name() const noexcept { return m_name; }

    void setAsString(const QString& value) { m_value = value; }
    QString AsString() const { return m_value.value_or(QString()); }
    void Clear() { m_value.reset(); }
    bool IsNull() const noexcept { return !m_value.has_value(); }

private:
    QString m_name;
    std::optional<QString> m_value;
};

class TADOIBQuery {
public:
    explicit TADOIBQuery(std::string name = {});
    ~TADOIBQuery();
    TADOIBQuery(const TADOIBQuery&) = delete;
    TADOIBQuery& operator=(const TADOIBQuery&) = delete;

    QStringList SQL;
    QStringList SQL_ORACLE;
    QStringList SQL_MSSQL;
    QStringList SQL_IB;

    const std::string& name() const noexcept { return m_query.name(); }

    // Defines a result field (only while closed). Returns the record set's field, whose edit
    // mask, tag and display-text handler may be set too.
    ds::Field& AddField(const std::string& name, int size, const std::string& label = {}, bool visible = true,
                        bool required = false);
    ds::Field& FieldByName(const std::string& name) const { return m_query.fieldByName(name); }

    // The parameter `name` (case-insensitive). Throws ds::Error when no text of the query
    // names it as either database reads the text, so a misspelt name fails at once instead of
    // leaving a filter unset.
    TADOIBParam& ParamByName(const QString& name);

    // Runs the text for the database in use; the record set is then browsing on the first row.
    // A failure (database, missing field) throws and leaves the query closed.
    void Open();
    void Close();
    bool Active() const noexcept { return m_query.active(); }
    bool IsEmpty() const noexcept { return m_query.isEmpty(); }

    ds::RecordSet& Query() noexcept { return m_query; }
    const ds::RecordSet& Query() const noexcept { return m_query; }

    // The lines that run for `variant`: its own text, or SQL when that one is empty.
    const QStringList& textFor(SqlVariant variant) const;

private:
    ds::RecordSet m_query;
    std::vector<std::unique_ptr<TADOIBParam>> m_params;
    bool m_autoFields = false;  // fields taken from the last result, not defined by AddField
};

}  // namespace fw
