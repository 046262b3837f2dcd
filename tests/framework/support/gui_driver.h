#pragma once
// Helpers for tests that drive real widgets: a host whose error display records texts, a driver
// that acts on a modal dialog the way a person would once it is shown and active, and small
// finders for buttons and typing into the focused control.

#include "framework/host_services.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>

class QAbstractButton;
class QWidget;

namespace fwtest {

// Installs itself as the host while it lives; showError appends to `errors`.
class ErrorHost : public fw::HostServices {
public:
    ErrorHost();
    ~ErrorHost() override;
    ErrorHost(const ErrorHost&) = delete;
    ErrorHost& operator=(const ErrorHost&) = delete;

    QWidget* mainWindow() const override { return nullptr; }
    void showError(const QString& text) override { errors << text; }
    QVariant setting(const QString&) const override { return {}; }
    void showChildWindow(QWidget* window) override;

    QStringList errors;

private:
    fw::HostServices* m_previous;
};

// Waits (polling every 10 ms) for a modal widget that is also the active window and is not
// `skip`, then runs `action` on it once. A safety timer closes every modal widget after
// `safetyMs` so that a broken test cannot hang; timedOut() then tells.
class ModalDriver : public QObject {
public:
    explicit ModalDriver(std::function<void(QWidget* dialog)> action, QWidget* skip = nullptr,
                         int safetyMs = 5000);

    bool ran() const noexcept { return m_ran; }
    bool timedOut() const noexcept { return m_timedOut; }
    QString seenTitle() const { return m_title; }

private:
    void poll();
    std::function<void(QWidget*)> m_action;
    QPointer<QWidget> m_skip;
    QTimer m_poll;
    QTimer m_safety;
    bool m_ran = false;
    bool m_timedOut = false;
    QString m_title;
};

// Acts on the modal windows that open one after another, one action each, in order (each by a
// ModalDriver armed once the previous action ran); records the class of each window acted on.
class ModalSequence : public QObject {
public:
    explicit ModalSequence(QList<std::function<void(QWidget* dialog)>> actions);
    ~ModalSequence() override;
    bool finished() const { return m_done == m_actions.size(); }
    QStringList windows;

private:
    void arm();
    QList<std::function<void(QWidget*)>> m_actions;
    qsizetype m_done = 0;
    std::unique_ptr<ModalDriver> m_driver;
};

// Steps for a ModalSequence over the framework's save dialog (SaveFileName, titled "Exportar"):
// types `path` as the file's name and accepts it (or, with `accept` false, cancels the dialog).
std::function<void(QWidget*)> saveAs(const QString& path, bool accept = true);
// Answers the question "O arquivo ... já existe. Deseja substituí-lo?" with `button`.
std::function<void(QWidget*)> replaceAnswer(const QString& button);

// The rows of the CSV file at `path` as Python's csv module reads them with ";" as delimiter,
// after checking that the file starts with the UTF-8 byte-order mark and ends its lines with
// CR LF; on any failure one row holding the error.
QList<QStringList> csvRowsByPython(const QString& path);
// The rows of the first sheet of the XLSX file at `path` as Python's zipfile and XML reader
// find them, every row as wide as the widest; a cell that is not a text cell reads
// "<type>:<value>"; on any failure one row holding the error.
QList<QStringList> xlsxRowsByPython(const QString& path);

// The button under `root` whose text (without "&") is `text`; null when none.
QAbstractButton* findButton(QWidget* root, const QString& text);
// Clicks the button with `text` under `root`; false when there is none.
bool clickButton(QWidget* root, const QString& text);
// Sends each character of `text` as a key click to the widget that has the focus at that moment.
void typeIntoFocus(const QString& text);
// Sends one key click to the focused widget.
void keyIntoFocus(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// The text of the first QLabel under `root` whose text is not empty and holds `part`.
QString labelText(QWidget* root, const QString& part = {});

}  // namespace fwtest
