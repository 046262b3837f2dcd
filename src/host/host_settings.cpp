#include "host/host_settings.h"

#include "framework/settings.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <memory>
#include <utility>

namespace host {

namespace fs = fw::settings;

namespace {

// Keys whose value is a number, with the range accepted.
struct IntKey {
    const char* key;
    int min;
    int max;
};
constexpr IntKey kIntKeys[] = {
    {fs::ServerPort, 1, 65535},
    {fs::ConnectTimeoutMs, 1, 3600000},
    {fs::ReadTimeoutMs, 1, 3600000},
};

// Keys read as they stand from the environment and the file.
struct PlainKey {
    const char* key;
    const char* env;
};
constexpr PlainKey kPlainKeys[] = {
    {fs::DatabaseUrl, "PC_DB_URL"},
    {fs::FiliProc, "PC_FILIPROC"},
    {fs::User, "PC_USER"},
    {fs::ServerToken, "PC_SERVER_TOKEN"},
    {fs::ServerTls, "PC_SERVER_TLS"},
    {fs::ServerCaFile, "PC_SERVER_CA"},
    {fs::ConnectTimeoutMs, "PC_CONNECT_TIMEOUT_MS"},
    {fs::ReadTimeoutMs, "PC_READ_TIMEOUT_MS"},
    {fs::MaskCnpj, "PC_MASK_CNPJ"},
    {fs::MaskCpf, "PC_MASK_CPF"},
    {fs::MaskOther, "PC_MASK_OTHER"},
    {fs::MaskProduct, "PC_MASK_PRODUCT"},
    {fs::MaskRamo, "PC_MASK_RAMO"},
};

// Checks and converts `value` of `key` (from `origin`, for the message); ints for numeric keys.
QVariant checked(const QString& key, const QString& value, const QString& origin)
{
    for (const IntKey& k : kIntKeys) {
        if (key != QLatin1String(k.key))
            continue;
        bool ok = false;
        const int n = value.trimmed().toInt(&ok);
        if (!ok || n < k.min || n > k.max)
            throw SettingsError(
                QStringLiteral("Valor inválido para %1 (%2): \"%3\"; esperado um número de %4 a %5.")
                    .arg(key, origin, value)
                    .arg(k.min)
                    .arg(k.max)
                    .toStdString());
        return n;
    }
    if (key == QLatin1String(fs::ServerTls)) {
        const QString v = value.trimmed().toLower();
        if (v != QLatin1String("true") && v != QLatin1String("false"))
            throw SettingsError(QStringLiteral("Valor inválido para %1 (%2): \"%3\"; esperado true ou false.")
                                    .arg(key, origin, value)
                                    .toStdString());
        return v == QLatin1String("true");
    }
    return value;
}

// Splits "[https://|http://]HOST:PORT" into the settings (the scheme, when given, sets
// server/tls); throws SettingsError naming `origin`.
void putServer(QHash<QString, QVariant>& into, QString text, const QString& origin)
{
    for (const auto& [scheme, tls] :
         {std::pair{QStringLiteral("https://"), true}, {QStringLiteral("http://"), false}})
        if (text.startsWith(scheme, Qt::CaseInsensitive)) {
            into.insert(QString::fromLatin1(fs::ServerTls), tls);
            text.remove(0, scheme.size());
            if (text.endsWith(QLatin1Char('/')))
                text.chop(1);
        }
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    const QString hostPart = colon > 0 ? text.left(colon).trimmed() : QString();
    if (colon <= 0 || hostPart.isEmpty() || hostPart.contains(QRegularExpression(QStringLiteral("[\\s/@]"))))
        throw SettingsError(
            QStringLiteral(
                "Endereço do servidor inválido (%1): \"%2\"; use HOST:PORTA ou https://HOST:PORTA.")
                .arg(origin, text)
                .toStdString());
    into.insert(QString::fromLatin1(fs::ServerHost), hostPart);
    into.insert(QString::fromLatin1(fs::ServerPort),
                checked(QString::fromLatin1(fs::ServerPort), text.mid(colon + 1), origin));
}

QString defaultLoginName(const QProcessEnvironment& env)
{
    for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
        const QString v = env.value(QString::fromLatin1(name));
        if (!v.isEmpty())
            return v;
    }
    return {};
}

}  // namespace

QString HostSettings::usage()
{
    return QStringLiteral(
        "Uso: hostclient [--server [https://]HOST:PORTA] [--server-ca ARQUIVO] [--db URL] [--filiproc "
        "TEXTO]\n"
        "                [--user NOME]\n"
        "                [--open MODULO] [--screenshot ARQUIVO] [--settings ARQUIVO] [--modules PASTA]\n");
}

HostSettings HostSettings::load(const QStringList& arguments, const QProcessEnvironment& env)
{
    HostSettings s;
    QHash<QString, QVariant> cmd;

    // The command line: every option takes one value, as "--opt value" or "--opt=value".
    static const QStringList valued = {
        QStringLiteral("server"),   QStringLiteral("db"),      QStringLiteral("filiproc"),
        QStringLiteral("user"),     QStringLiteral("open"),    QStringLiteral("screenshot"),
        QStringLiteral("settings"), QStringLiteral("modules"), QStringLiteral("server-ca")};
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString arg = arguments.at(i);
        if (!arg.startsWith(QLatin1String("--")))
            throw SettingsError(QStringLiteral("Argumento inesperado: \"%1\".\n").arg(arg).toStdString()
                                + usage().toStdString());
        arg.remove(0, 2);
        QString val;
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            val = arg.mid(eq + 1);
            arg.truncate(eq);
        }
        if (!valued.contains(arg))
            throw SettingsError(QStringLiteral("Opção desconhecida: --%1.\n").arg(arg).toStdString()
                                + usage().toStdString());
        if (eq < 0) {
            if (i + 1 >= arguments.size())
                throw SettingsError(
                    QStringLiteral("A opção --%1 precisa de um valor.\n").arg(arg).toStdString()
                    + usage().toStdString());
            val = arguments.at(++i);
        }
        const QString origin = QStringLiteral("--") + arg;
        if (arg == QLatin1String("server"))
            putServer(cmd, val, origin);
        else if (arg == QLatin1String("server-ca"))
            cmd.insert(QString::fromLatin1(fs::ServerCaFile), val);
        else if (arg == QLatin1String("db"))
            cmd.insert(QString::fromLatin1(fs::DatabaseUrl), val);
        else if (arg == QLatin1String("filiproc"))
            cmd.insert(QString::fromLatin1(fs::FiliProc), val);
        else if (arg == QLatin1String("user"))
            cmd.insert(QString::fromLatin1(fs::User), val);
        else if (arg == QLatin1String("open"))
            s.m_openModule = val;
        else if (arg == QLatin1String("screenshot"))
            s.m_screenshot = val;
        else if (arg == QLatin1String("settings"))
            s.m_settingsFile = val;
        else if (arg == QLatin1String("modules"))
            s.m_modulesDir = val;
    }
    if (s.m_settingsFile.isEmpty())
        s.m_settingsFile = env.value(QStringLiteral("PC_SETTINGS"));
    if (s.m_modulesDir.isEmpty())
        s.m_modulesDir = env.value(QStringLiteral("PC_MODULES"));

    // The environment.
    QHash<QString, QVariant> fromEnv;
    if (env.contains(QStringLiteral("PC_SERVER")))
        putServer(fromEnv, env.value(QStringLiteral("PC_SERVER")), QStringLiteral("PC_SERVER"));
    for (const PlainKey& k : kPlainKeys) {
        const QString name = QString::fromLatin1(k.env);
        if (env.contains(name))
            fromEnv.insert(QString::fromLatin1(k.key),
                           checked(QString::fromLatin1(k.key), env.value(name), name));
    }

    // The settings file.
    QHash<QString, QVariant> fromFile;
    {
        std::unique_ptr<QSettings> file;
        if (!s.m_settingsFile.isEmpty()) {
            if (!QFileInfo(s.m_settingsFile).isReadable())
                throw SettingsError(QStringLiteral("Arquivo de configurações não encontrado ou ilegível: %1")
                                        .arg(s.m_settingsFile)
                                        .toStdString());
            file = std::make_unique<QSettings>(s.m_settingsFile, QSettings::IniFormat);
        } else {
            file =
                std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                            QStringLiteral("ProdutoCliente"), QStringLiteral("hostclient"));
            s.m_settingsFile = file->fileName();
        }
        if (file->status() != QSettings::NoError)
            throw SettingsError(
                QStringLiteral("Arquivo de configurações inválido: %1").arg(file->fileName()).toStdString());
        const QString origin = file->fileName();
        for (const char* key : {fs::ServerHost, fs::ServerPort}) {
            const QString k = QString::fromLatin1(key);
            if (file->contains(k))
                fromFile.insert(k, checked(k, file->value(k).toString(), origin));
        }
        for (const PlainKey& pk : kPlainKeys) {
            const QString k = QString::fromLatin1(pk.key);
            if (file->contains(k))
                fromFile.insert(k, checked(k, file->value(k).toString(), origin));
        }
    }

    // Precedence: command line, then environment, then file.
    s.m_values = fromFile;
    for (auto it = fromEnv.cbegin(); it != fromEnv.cend(); ++it)
        s.m_values.insert(it.key(), it.value());
    for (auto it = cmd.cbegin(); it != cmd.cend(); ++it)
        s.m_values.insert(it.key(), it.value());

    const QString userKey = QString::fromLatin1(fs::User);
    if (s.m_values.value(userKey).toString().isEmpty()) {
        const QString login = defaultLoginName(env);
        if (!login.isEmpty())
            s.m_values.insert(userKey, login);
    }
    return s;
}

QVariant HostSettings::value(const QString& key) const { return m_values.value(key); }

QString redactDatabaseUrl(const QString& url)
{
    QString out = url;
    // scheme://user:password@host -> scheme://user:***@host
    static const QRegularExpression userInfo(
        QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:]*):[^@/?#]*@"));
    out.replace(userInfo, QStringLiteral("\\1:***@"));
    // password=... in a query string or a key-value connection string
    static const QRegularExpression param(QStringLiteral("(password\\s*=\\s*)('[^']*'|[^&;\\s]*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    out.replace(param, QStringLiteral("\\1***"));
    return out;
}

}  // namespace host
