// The progress overlay: nesting, its place over the main window, its animation, and a null
// main window.

#include "framework/show_avi.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>

// Drives the overlay through its free functions and checks what the depth counter, the current
// overlay and real widget hit-testing report after each step. The depth and the current overlay
// are reached without any object of the test's own, so a show left open by one test would be seen
// by the next. Each test therefore pairs its shows with hides on its own window, and cleanup()
// drains whatever an early exit leaves behind.
class TstShowAvi : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void nestedShowsAndHidesStayBalanced();
    void scopeHidesOnEveryWayOut();
    void overlayCoversTheWindowAndSwallowsClicks();
    void showingAndHidingRepaintOnlyThePanel();
    void animationRunsAndKindsDiffer();
    void nullMainWindowOnlyCounts();
    void windowDestroyedWhileShown();
};

// Qt Test calls this after each test function. A failed QVERIFY or QCOMPARE returns at once and
// skips the closing hides, and by then a window on the test's stack is already destroyed, so these
// hides may run without it.
void TstShowAvi::cleanup()
{
    while (fw::showAviDepth() > 0)
        fw::DeactiveShowAvi();
}

void TstShowAvi::nestedShowsAndHidesStayBalanced()
{
    QWidget w;
    w.resize(400, 300);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    fw::ActiveShowAvi(&w, 0);
    fw::ShowAviOverlay* outer = fw::currentShowAvi();
    QVERIFY(outer && outer->isVisible());
    QCOMPARE(outer->kind(), 0);

    fw::ActiveShowAvi(&w, 1, QStringLiteral("Atualizando associação"));
    QCOMPARE(fw::showAviDepth(), 2);
    QCOMPARE(fw::currentShowAvi(), outer);  // one overlay, relabelled
    QCOMPARE(outer->kind(), 1);
    QCOMPARE(outer->text(), QStringLiteral("Atualizando associação"));

    // Going from depth 2 to 1 must bring back kind 0 and the empty text, so a show's label has to
    // be remembered, not just counted.
    fw::DeactiveShowAvi();
    QVERIFY(fw::currentShowAvi() && fw::currentShowAvi()->isVisible());
    QCOMPARE(fw::currentShowAvi()->kind(), 0);
    QCOMPARE(fw::currentShowAvi()->text(), QString());

    fw::DeactiveShowAvi();
    QCOMPARE(fw::showAviDepth(), 0);
    QVERIFY(!fw::currentShowAvi());

    // an unmatched hide is ignored and does not unbalance the next show
    fw::DeactiveShowAvi();
    QCOMPARE(fw::showAviDepth(), 0);
    // Had the extra hide taken the depth to -1, this show would only reach 0 and the overlay might
    // not appear.
    fw::ActiveShowAvi(&w, 6);
    QVERIFY(fw::currentShowAvi());
    fw::DeactiveShowAvi();
    QVERIFY(!fw::currentShowAvi());
}

void TstShowAvi::scopeHidesOnEveryWayOut()
{
    QWidget w;
    w.resize(400, 300);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    fw::ActiveShowAvi(&w, 0);
    // The throw destroys the scope object before the handler is entered, so its hide takes the
    // depth from 2 to 1 without an explicit call.
    try {
        fw::ShowAviScope saving(&w, 1, QStringLiteral("Gravando"));
        QCOMPARE(fw::showAviDepth(), 2);
        QCOMPARE(fw::currentShowAvi()->kind(), 1);
        QCOMPARE(fw::currentShowAvi()->text(), QStringLiteral("Gravando"));
        throw std::runtime_error("falhou");
    } catch (const std::runtime_error&) {}
    // The outer show is back, with its own kind and text.
    QCOMPARE(fw::showAviDepth(), 1);
    QVERIFY(fw::currentShowAvi() && fw::currentShowAvi()->isVisible());
    QCOMPARE(fw::currentShowAvi()->kind(), 0);
    QCOMPARE(fw::currentShowAvi()->text(), QString());
    fw::DeactiveShowAvi();

    {
        fw::ShowAviScope filtering(&w, 6);
        QVERIFY(fw::currentShowAvi() && fw::currentShowAvi()->isVisible());
    }
    QCOMPARE(fw::showAviDepth(), 0);
    QVERIFY(!fw::currentShowAvi());
}

void TstShowAvi::overlayCoversTheWindowAndSwallowsClicks()
{
    QWidget w;
    auto* layout = new QVBoxLayout(&w);
    auto* button = new QPushButton(QStringLiteral("Gravar"), &w);
    layout->addWidget(button);
    w.resize(300, 200);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QSignalSpy clicks(button, &QPushButton::clicked);

    fw::ActiveShowAvi(&w, 1);
    fw::ShowAviOverlay* o = fw::currentShowAvi();
    QCOMPARE(o->geometry(), w.rect());
    const QPoint centre = button->geometry().center();
    QCOMPARE(w.childAt(centre), o);
    // QTest sends the event straight to the widget it is given, with no hit-testing. The second
    // click therefore goes to whatever childAt() finds over the button, with the point mapped into
    // that widget's coordinates.
    QTest::mouseClick(&w, Qt::LeftButton, {}, centre);
    QTest::mouseClick(w.childAt(centre), Qt::LeftButton, {}, o->mapFrom(&w, centre));
    QCOMPARE(clicks.count(), 0);

    w.resize(500, 350);
    // Retrying runs the event loop, so the overlay may follow the resize a little later than
    // resize() itself.
    QTRY_COMPARE(o->geometry(), w.rect());

    fw::DeactiveShowAvi();
    // The centre is read again because the resize changed the button's geometry. The click that
    // now counts also proves the spy works, which gives the earlier zero its meaning.
    QCOMPARE(w.childAt(button->geometry().center()), button);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(clicks.count(), 1);
}

namespace {

// A widget that records the regions it was asked to paint.
class PaintLog : public QWidget {
public:
    using QWidget::QWidget;
    QRegion painted;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        ++paints;
        // Adds to a union, so several small repaints are judged together.
        painted += event->region();
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

}  // namespace

// Over a window full of content the overlay paints its panel alone: showing and turning
// repaint nothing under it; hiding repaints only what the panel covered. It still swallows
// the clicks aimed at the panel.
void TstShowAvi::showingAndHidingRepaintOnlyThePanel()
{
    QWidget w;
    auto* layout = new QVBoxLayout(&w);
    // Without margins the content starts at the window's origin, so its painted region and the
    // panel rectangle can be compared directly.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new PaintLog(&w);
    layout->addWidget(content);
    w.resize(640, 480);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTRY_VERIFY(content->paints > 0);
    // Lets late paints from the first exposure finish before the counters are reset.
    QTest::qWait(20);

    for (const int kind : {1, 6}) {
        content->paints = 0;
        content->painted = QRegion();
        fw::ActiveShowAvi(&w, kind, QStringLiteral("Atualizando associação"));
        fw::ShowAviOverlay* o = fw::currentShowAvi();
        QVERIFY(o && o->isVisible());
        const QRect panel = o->panelRect();
        QVERIFY(panel.width() < w.width() / 2 && panel.height() < w.height() / 2);
        QCOMPARE(panel.center(), w.rect().center());
        const int ticks = o->ticks(), paints = o->paints();
        QTRY_VERIFY(o->ticks() >= ticks + 3);
        QVERIFY(o->paints() > paints);
        QCOMPARE(content->paints, 0);
        QCOMPARE(w.childAt(panel.center()), o);
        // A centred panel under 320 by 240 in a 640 by 480 window starts beyond x 160 and y 120,
        // so (5, 5) lies outside it and must reach the content.
        QCOMPARE(w.childAt(QPoint(5, 5)), content);

        fw::DeactiveShowAvi();
        // The pointer is kept from before the hide, since currentShowAvi() is null at depth 0;
        // this relies on the overlay object outliving its hide.
        QVERIFY(!o->isVisible());
        QTRY_VERIFY(content->paints > 0);
        QVERIFY2((content->painted - panel).isEmpty(), "the hide repainted more than the panel");
        QCOMPARE(w.childAt(panel.center()), content);
    }
}

void TstShowAvi::animationRunsAndKindsDiffer()
{
    QWidget w;
    w.resize(320, 240);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    QImage frames[3];
    const int kinds[3] = {0, 1, 6};
    for (int i = 0; i < 3; ++i) {
        fw::ActiveShowAvi(&w, kinds[i]);
        fw::ShowAviOverlay* o = fw::currentShowAvi();
        QCOMPARE(o->caption(), fw::ShowAviOverlay::captionFor(kinds[i]));
        const int ticks = o->ticks();
        const int paints = o->paints();
        QTRY_VERIFY(o->ticks() >= ticks + 3);
        // Checked before grab(), which renders the widget on demand and could add paints of its
        // own.
        QTRY_VERIFY(o->paints() >= paints + 3);
        const QImage a = o->grab().toImage();
        QTRY_VERIFY(o->grab().toImage() != a);  // the spinner moves
        frames[i] = a;
        fw::DeactiveShowAvi();
    }
    // All three pairs are compared because inequality does not carry over: the first and last
    // could still match.
    QVERIFY(frames[0] != frames[1]);
    QVERIFY(frames[1] != frames[2]);
    QVERIFY(frames[0] != frames[2]);
    QCOMPARE(fw::ShowAviOverlay::captionFor(0), QStringLiteral("Conectando ao servidor..."));
    QCOMPARE(fw::ShowAviOverlay::captionFor(6), QStringLiteral("Filtrando..."));
}

void TstShowAvi::nullMainWindowOnlyCounts()
{
    fw::ActiveShowAvi(nullptr, 0);
    QCOMPARE(fw::showAviDepth(), 1);
    QVERIFY(!fw::currentShowAvi());

    QWidget w;
    w.show();
    // The depth is now 2, and the overlay must appear although the outer show never had one.
    fw::ActiveShowAvi(&w, 1);
    QVERIFY(fw::currentShowAvi());
    fw::DeactiveShowAvi();
    QVERIFY(!fw::currentShowAvi());  // back to the outer show, which has no window
    QCOMPARE(fw::showAviDepth(), 1);
    fw::DeactiveShowAvi();
    QCOMPARE(fw::showAviDepth(), 0);
}

void TstShowAvi::windowDestroyedWhileShown()
{
    auto* w = new QWidget;
    w->show();
    fw::ActiveShowAvi(w, 0);
    QVERIFY(fw::currentShowAvi());
    // Deleted in mid-show, hence the heap allocation. The show itself is still open.
    delete w;
    QVERIFY(!fw::currentShowAvi());
    fw::ActiveShowAvi(nullptr, 1);  // an inner show after the window went away
    // This hide falls back to the show whose window is gone, so that window must not be touched;
    // the next one closes that show.
    fw::DeactiveShowAvi();
    fw::DeactiveShowAvi();
    QCOMPARE(fw::showAviDepth(), 0);
}

QTEST_MAIN(TstShowAvi)
#include "tst_show_avi.moc"
