#pragma once
// The progress animation shown over the host's main window while a long step runs (connecting,
// saving, filtering). ActiveShowAvi shows it, DeactiveShowAvi hides it; calls nest: every show
// is matched by one hide and the overlay goes away when the count returns to zero. An inner
// show replaces kind and text; its hide brings back those of the outer show.
//
// The overlay is a child widget laid over the whole main window and raised above its
// contents, but masked to its centred panel: only the panel is painted (opaque, so nothing
// under it repaints when it shows, turns or hides) and only the panel takes mouse clicks
// (keyboard and mouse input wait anyway while a server call waits, see RpcClient). The
// spinner is painted by hand on a timer that runs while the overlay is shown; it is painted when
// the event loop next runs (a synchronous server call's wait runs timers and paints, so it
// appears while the call waits and keeps turning).
// One overlay per main window is made on its first show and kept, hidden, between shows. With
// a null main window the calls only keep the count.

#include <QFont>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

namespace fw {

// Kinds the screens use: 0 connecting, 1 saving, 6 filtering. Any other kind shows a plain
// "Aguarde..." spinner.
void ActiveShowAvi(QWidget* mainWindow, int kind, const QString& text = {});
void DeactiveShowAvi();  // a hide without a show is ignored

// Shows the animation for the lifetime of the object: ActiveShowAvi when constructed,
// DeactiveShowAvi on every way out of the scope, an exception's too.
class ShowAviScope {
public:
    ShowAviScope(QWidget* mainWindow, int kind, const QString& text = {})
    {
        ActiveShowAvi(mainWindow, kind, text);
    }
    ~ShowAviScope() { DeactiveShowAvi(); }
    ShowAviScope(const ShowAviScope&) = delete;
    ShowAviScope& operator=(const ShowAviScope&) = delete;
};

class ShowAviOverlay : public QWidget {
    Q_OBJECT
public:
    explicit ShowAviOverlay(QWidget* parent);

    void setKindAndText(int kind, const QString& text);
    int kind() const noexcept { return m_kind; }
    QString text() const { return m_text; }
    QString caption() const;  // the kind's own caption
    static QString captionFor(int kind);

    // Counters of the animation, for tests and diagnostics.
    int ticks() const noexcept { return m_ticks; }
    int paints() const noexcept { return m_paints; }

    // The panel's place in the overlay, for the overlay's size, kind and text; the mask.
    QRect panelRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tick();
    void fitToParent();
    void updateMask();
    QFont panelFont() const;
    void paintConnecting(class QPainter& p, const QRectF& box);
    void paintSaving(class QPainter& p, const QRectF& box);
    void paintFiltering(class QPainter& p, const QRectF& box);

    QTimer m_timer;
    int m_kind = 0;
    QString m_text;
    int m_phase = 0;
    int m_ticks = 0;
    int m_paints = 0;
};

// The overlay on show, or null (none shown, or shown without a main window).
ShowAviOverlay* currentShowAvi();
// Number of shows not yet matched by a hide.
int showAviDepth();

}  // namespace fw
