#pragma once
// Helpers of the server tests that load the storage fixtures (tests/server/fixtures/storage).

#include "wire/packet_codec.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

// The fixture file `name`; stops the test program when it is missing.
inline QByteArray fixture(const char* name)
{
    QFile f(QStringLiteral(PC_SERVER_FIXTURES "/storage/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("fixture %s missing", qPrintable(f.fileName()));
    return f.readAll();
}

// The code of product `i` in the durability fixture: six digits, zero-padded.
inline std::string produto(int i)
{
    std::string s = std::to_string(i);
    return std::string(6 - s.size(), '0') + s;
}

// The body of SetProdutoClie inserting (0000001, product i) of the durability fixture, in the
// delta's own encoding.
inline QByteArray insertBody(int i)
{
    ds::Delta d;
    d.fields = {{"CDARVPROD", ds::FieldType::String, 20},
                {"NMPRODUTO", ds::FieldType::String, 50},
                {"CDPRODUTO", ds::FieldType::String, 10},
                {"CDCLIENTE", ds::FieldType::String, 21}};
    d.changes.push_back({ds::Change::Op::Insert, {"", "", produto(i), "0000001"}, {}});
    return QByteArray::fromStdString("[" + wire::encodeDelta(d) + "]");
}
