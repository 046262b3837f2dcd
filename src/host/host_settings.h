#pragma once
// The host client's settings: each key of framework/settings.h is taken from the command line,
// else from the environment, else from the settings file (QSettings, INI format); a key found
// nowhere is unset and the framework's default serves.
//
// Command line:  --server [https://]HOST:PORT  --server-ca FILE  --db URL  --filiproc TEXT  --user NAME  --open MODULE
//                --screenshot FILE  --settings FILE  --modules DIR
// Environment:   PC_SERVER ([https://]HOST:PORT), PC_DB_URL, PC_FILIPROC, PC_USER, PC_SERVER_TOKEN,
//                PC_SERVER_TLS (true/false), PC_SERVER_CA (CA file),
//                PC_CONNECT_TIMEOUT_MS, PC_READ_TIMEOUT_MS, PC_MASK_CNPJ, PC_MASK_CPF,
//                PC_MASK_OTHER, PC_MASK_PRODUCT, PC_MASK_RAMO, PC_SETTINGS (the file),
//                PC_MODULES (the modules folder)
// Settings file: the keys of framework/settings.h as they stand ("server/host", "db/url", ...);
//                INI format, where ";" starts a comment: quote values that hold one, as masks
//                do (cnpj="00.000.000/0000-00;0;_").
// An address "https://HOST:PORT" sets server/tls true ("http://" false); server/tls is also a
// key of its own (true/false), server/caFile the PEM file of the CAs trusted in place of the
// system store. The bearer token has no command-line option: a command line is visible to
// every user.

#include <QHash>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <stdexcept>

namespace host {

// A setting that cannot be used (malformed address, port out of range, unknown option);
// what() is a Portuguese text for the user.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HostSettings {
public:
    // Reads the command line (arguments()[0] is the program), the environment and the file
    // the command line or PC_SETTINGS names (else the user's default settings file).
    // Throws SettingsError for a malformed value in any of the three.
    static HostSettings load(const QStringList& arguments,
                             const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

    // The value of a framework setting key; invalid QVariant when unset everywhere. The port
    // and the timeouts are ints.
    QVariant value(const QString& key) const;

    QString openModule() const { return m_openModule; }
    QString screenshotFile() const { return m_screenshot; }
    QString modulesDir() const { return m_modulesDir; }  // empty: bin/modules beside the program
    QString settingsFile() const { return m_settingsFile; }

    // The command line's usage text (Portuguese).
    static QString usage();

private:
    QHash<QString, QVariant> m_values;
    QString m_openModule;
    QString m_screenshot;
    QString m_modulesDir;
    QString m_settingsFile;
};

// `url` with any password removed ("postgresql://u:segredo@h/db" -> "postgresql://u:***@h/db",
// "...?password=segredo" -> "...?password=***"), fit to show or log.
QString redactDatabaseUrl(const QString& url);

}  // namespace host
