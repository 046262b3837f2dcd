#include "support/gui_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QWidget>

namespace fwtest {

ErrorHost::ErrorHost() : m_previous(fw::hostServices()) { fw::setHostServices(this); }

ErrorHost::~ErrorHost() { fw::setHostServices(m_previous); }

void ErrorHost::showChildWindow(QWidget* window)
{
    window->show();
    window->activateWindow();
}

ModalDriver::ModalDriver(std::function<void(QWidget*)> action, QWidget* skip, int safetyMs)
    : m_action(std::move(action)), m_skip(skip)
{
    m_poll.setInterval(10);
    connect(&m_poll, &QTimer::timeout, this, [this] { poll(); });
    m_poll.start();
    m_safety.setSingleShot(true);
    connect(&m_safety, &QTimer::timeout, this, [this] {
        m_poll.stop();
        m_timedOut = true;
        while (QWidget* w = QApplication::activeModalWidget()) {
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
            else
                w->close();
            QCoreApplication::processEvents();
            if (QApplication::activeModalWidget() == w)
                break;
        }
    });
    m_safety.start(safetyMs);
}

void ModalDriver::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == m_skip || modal != QApplication::activeWindow())
        return;
    m_poll.stop();
    m_ran = true;
    m_title = modal->windowTitle();
    m_action(modal);
}

QAbstractButton* findButton(QWidget* root, const QString& text)
{
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        QString t = b->text();
        t.remove(QLatin1Char('&'));
        if (t == text)
            return b;
    }
    return nullptr;
}

bool clickButton(QWidget* root, const QString& text)
{
    QAbstractButton* b = findButton(root, text);
    if (!b)
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

void typeIntoFocus(const QString& text)
{
    for (QChar c : text) {
        QWidget* w = QApplication::focusWidget();
        if (!w)
            return;
        QTest::keyClick(w, c.toLatin1());
    }
}

void keyIntoFocus(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    if (QWidget* w = QApplication::focusWidget())
        QTest::keyClick(w, key, modifiers);
}

QString labelText(QWidget* root, const QString& part)
{
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (!l->text().isEmpty() && l->text().contains(part))
            return l->text();
    }
    return {};
}

ModalSequence::ModalSequence(QList<std::function<void(QWidget*)>> actions) : m_actions(std::move(actions))
{
    arm();
}

ModalSequence::~ModalSequence() = default;

void ModalSequence::arm()
{
    if (m_done >= m_actions.size())
        return;
    m_driver = std::make_unique<ModalDriver>([this](QWidget* w) {
        windows << QString::fromLatin1(w->metaObject()->className());
        const auto action = m_actions[m_done++];
        QMetaObject::invokeMethod(
            this, [this] { arm(); }, Qt::QueuedConnection);
        action(w);
    });
}

std::function<void(QWidget*)> saveAs(const QString& path, bool accept)
{
    return [path, accept](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QString("Exportar"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        if (accept)
            QTest::keyClick(name, Qt::Key_Return);
        else
            QVERIFY(clickButton(w, QStringLiteral("Cancelar")));
    };
}

std::function<void(QWidget*)> replaceAnswer(const QString& button)
{
    return [button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        QVERIFY2(box->text().endsWith(QStringLiteral("já existe. Deseja substituí-lo?")),
                 qPrintable(box->text()));
        QVERIFY(clickButton(w, button));
    };
}

namespace {

// Runs the Python `script` on `path`; what it prints is a JSON array of rows.
QList<QStringList> rowsByPython(const QString& script, const QString& path)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit
        || python.exitCode() != 0)
        return {{QStringLiteral("python: ") + QString::fromUtf8(python.readAllStandardError())}};
    QList<QStringList> rows;
    const QJsonArray all = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    for (const QJsonValue& row : all)
        rows << row.toVariant().toStringList();
    return rows;
}

}  // namespace

QList<QStringList> csvRowsByPython(const QString& path)
{
    return rowsByPython(
        QStringLiteral("import csv, io, json, sys\n"
                       "raw = open(sys.argv[1], 'rb').read()\n"
                       "assert raw.startswith(b'\\xef\\xbb\\xbf'), 'no BOM'\n"
                       "assert raw.endswith(b'\\r\\n'), 'not CRLF'\n"
                       "text = raw[3:].decode('utf-8')\n"
                       "rows = list(csv.reader(io.StringIO(text, newline=''), delimiter=';'))\n"
                       "print(json.dumps(rows))\n"),
        path);
}

QList<QStringList> xlsxRowsByPython(const QString& path)
{
    return rowsByPython(
        QStringLiteral("import json, re, sys, zipfile\n"
                       "import xml.etree.ElementTree as ET\n"
                       "m = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'\n"
                       "z = zipfile.ZipFile(sys.argv[1])\n"
                       "shared = []\n"
                       "if 'xl/sharedStrings.xml' in z.namelist():\n"
                       "    for si in ET.fromstring(z.read('xl/sharedStrings.xml')).iter(m + 'si'):\n"
                       "        shared.append(''.join(t.text or '' for t in si.iter(m + 't')))\n"
                       "rows = []\n"
                       "for row in ET.fromstring(z.read('xl/worksheets/sheet1.xml')).iter(m + 'row'):\n"
                       "    cells = {}\n"
                       "    for c in row.iter(m + 'c'):\n"
                       "        col = 0\n"
                       "        for ch in re.match('[A-Z]+', c.get('r')).group(0):\n"
                       "            col = col * 26 + ord(ch) - 64\n"
                       "        kind = c.get('t')\n"
                       "        v = c.find(m + 'v')\n"
                       "        if kind == 'inlineStr':\n"
                       "            value = ''.join(t.text or '' for t in c.iter(m + 't'))\n"
                       "        elif kind == 's':\n"
                       "            value = shared[int(v.text)]\n"
                       "        else:\n"
                       "            value = '%s:%s' % (kind or 'n', v.text if v is not None else '')\n"
                       "        cells[col - 1] = value\n"
                       "    rows.append(cells)\n"
                       "width = max([max(r) + 1 for r in rows if r] or [0])\n"
                       "print(json.dumps([[r.get(i, '') for i in range(width)] for r in rows]))\n"),
        path);
}

}  // namespace fwtest
