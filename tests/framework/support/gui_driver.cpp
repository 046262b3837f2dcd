#include "support/gui_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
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

}  // namespace fwtest
