#include "framework/show_avi.h"

#include <QEvent>
#include <QFont>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include <vector>

namespace fw {

namespace {

struct Shown {
    QPointer<QWidget> window;
    int kind;
    QString text;
};

std::vector<Shown>& stack()
{
    static std::vector<Shown> s;
    return s;
}

// The overlay of the last main window shown over: on show, or kept hidden for the next show.
QPointer<ShowAviOverlay>& overlay()
{
    static QPointer<ShowAviOverlay> o;
    return o;
}

bool& onShow()
{
    static bool shown = false;
    return shown;
}

void hideOverlay()
{
    if (ShowAviOverlay* o = overlay().data())
        o->hide();
    onShow() = false;
}

// Makes the overlay match the innermost show.
void refresh()
{
    if (stack().empty()) {
        hideOverlay();
        return;
    }
    const Shown& top = stack().back();
    QWidget* window = top.window.data();
    if (!window) {
        hideOverlay();
        return;
    }
    ShowAviOverlay* o = overlay().data();
    if (o && o->parentWidget() != window) {
        hideOverlay();
        o->deleteLater();
        o = nullptr;
    }
    if (!o) {
        o = new ShowAviOverlay(window);
        overlay() = o;
    }
    o->setKindAndText(top.kind, top.text);
    o->show();
    o->raise();
    onShow() = true;
    // Painted by the next event loop run: a server call's wait paints it while the request is
    // on its way, not before (a forced paint here would first paint everything else pending in
    // the window).
    o->update();
}

constexpr int kTickMs = 40;
constexpr int kPhases = 24;
constexpr qreal kRadius = 8;  // of the panel's corners

}  // namespace

void ActiveShowAvi(QWidget* mainWindow, int kind, const QString& text)
{
    stack().push_back(Shown{mainWindow, kind, text});
    refresh();
}

void DeactiveShowAvi()
{
    if (stack().empty())
        return;
    stack().pop_back();
    refresh();
}

ShowAviOverlay* currentShowAvi() { return onShow() ? overlay().data() : nullptr; }

int showAviDepth() { return static_cast<int>(stack().size()); }

ShowAviOverlay::ShowAviOverlay(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ShowAviOverlay"));
    setAttribute(Qt::WA_OpaquePaintEvent);  // paints every pixel of its mask
    setFocusPolicy(Qt::NoFocus);
    hide();
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &ShowAviOverlay::tick);
    parent->installEventFilter(this);
    fitToParent();
}

void ShowAviOverlay::setKindAndText(int kind, const QString& text)
{
    if (kind == m_kind && text == m_text)
        return;
    m_kind = kind;
    m_text = text;
    updateMask();
    update();
}

QString ShowAviOverlay::captionFor(int kind)
{
    switch (kind) {
    case 0: return QStringLiteral("Conectando ao servidor...");
    case 1: return QStringLiteral("Gravando...");
    case 6: return QStringLiteral("Filtrando...");
    default: return QStringLiteral("Aguarde...");
    }
}

QString ShowAviOverlay::caption() const { return captionFor(m_kind); }

void ShowAviOverlay::tick()
{
    ++m_ticks;
    m_phase = (m_phase + 1) % kPhases;
    update();
}

void ShowAviOverlay::fitToParent()
{
    if (QWidget* p = parentWidget())
        setGeometry(p->rect());
}

QFont ShowAviOverlay::panelFont() const
{
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() > 0 ? f.pointSizeF() * 1.1 : 10);
    return f;
}

QRect ShowAviOverlay::panelRect() const
{
    const QFontMetrics fm(panelFont());
    const int textW =
        std::max(fm.horizontalAdvance(caption()), m_text.isEmpty() ? 0 : fm.horizontalAdvance(m_text));
    const int w = std::max(180, textW + 40);
    const int h = 110 + (m_text.isEmpty() ? 0 : fm.height() + 4);
    return QRect((width() - w) / 2, (height() - h) / 2, w, h);
}

void ShowAviOverlay::updateMask()
{
    QPainterPath outline;
    outline.addRoundedRect(QRectF(panelRect()), kRadius, kRadius);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

void ShowAviOverlay::resizeEvent(QResizeEvent* event)
{
    updateMask();
    QWidget::resizeEvent(event);
}

void ShowAviOverlay::showEvent(QShowEvent* event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void ShowAviOverlay::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

bool ShowAviOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            fitToParent();
        else if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ZOrderChange)
            QTimer::singleShot(0, this, [this] {
                if (isVisible())
                    raise();
            });
    }
    return QWidget::eventFilter(watched, event);
}

void ShowAviOverlay::paintEvent(QPaintEvent*)
{
    ++m_paints;
    QPainter p(this);
    p.setClipRegion(mask());
    const QRectF panel(panelRect());
    p.fillRect(panel, QColor(250, 250, 250));
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

    const QFont f = panelFont();
    p.setFont(f);
    const QFontMetrics fm(f);
    const QRectF glyph(panel.center().x() - 24, panel.top() + 12, 48, 48);
    switch (m_kind) {
    case 1: paintSaving(p, glyph); break;
    case 6: paintFiltering(p, glyph); break;
    default: paintConnecting(p, glyph); break;
    }

    p.setPen(QColor(30, 30, 30));
    QRectF textRect(panel.left() + 10, glyph.bottom() + 10, panel.width() - 20, fm.height());
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter, caption());
    if (!m_text.isEmpty()) {
        textRect.translate(0, fm.height() + 4);
        p.drawText(textRect, Qt::AlignHCenter | Qt::AlignVCenter, m_text);
    }
}

// Connecting: a ring of dots, the bright one running round.
void ShowAviOverlay::paintConnecting(QPainter& p, const QRectF& box)
{
    const int dots = 12;
    const QPointF c = box.center();
    const qreal r = box.width() / 2 - 5;
    const int lead = m_phase % dots;
    p.setPen(Qt::NoPen);
    for (int i = 0; i < dots; ++i) {
        const qreal a = 2 * M_PI * i / dots - M_PI / 2;
        const int age = (lead - i + dots) % dots;
        p.setBrush(QColor(30, 90, 180, 255 - age * 18));
        p.drawEllipse(QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a)), 4, 4);
    }
}

// Saving: an arc turning round a disk.
void ShowAviOverlay::paintSaving(QPainter& p, const QRectF& box)
{
    const QRectF ring = box.adjusted(4, 4, -4, -4);
    p.setPen(QPen(QColor(210, 210, 210), 6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    p.setPen(QPen(QColor(40, 140, 60), 6, Qt::SolidLine, Qt::RoundCap));
    const int start = -m_phase * 16 * 360 / kPhases;
    p.drawArc(ring, start, 100 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 140, 60));
    p.drawRect(QRectF(box.center().x() - 7, box.center().y() - 7, 14, 14));
}

// Filtering: a funnel with bars falling through it.
void ShowAviOverlay::paintFiltering(QPainter& p, const QRectF& box)
{
    QPainterPath funnel;
    funnel.moveTo(box.left() + 4, box.top() + 6);
    funnel.lineTo(box.right() - 4, box.top() + 6);
    funnel.lineTo(box.center().x() + 5, box.center().y() + 4);
    funnel.lineTo(box.center().x() + 5, box.bottom() - 4);
    funnel.lineTo(box.center().x() - 5, box.bottom() - 8);
    funnel.lineTo(box.center().x() - 5, box.center().y() + 4);
    funnel.closeSubpath();
    p.setPen(QPen(QColor(150, 90, 20), 2));
    p.setBrush(QColor(240, 200, 120));
    p.drawPath(funnel);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 90, 20));
    for (int i = 0; i < 3; ++i) {
        const qreal t = std::fmod((m_phase + i * kPhases / 3.0) / kPhases, 1.0);
        const qreal y = box.top() + 8 + t * (box.height() - 16);
        const qreal half = (1.0 - t) * (box.width() / 2 - 8) + 3;
        p.drawRect(QRectF(box.center().x() - half, y, 2 * half, 3));
    }
}

}  // namespace fw
