#pragma once
// Helpers of the server tests that load the storage fixtures (tests/server/fixtures/storage).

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
