/*
 * Keeps each tab's enabled state and picture in step with its page, and tells the user's page
 * changes from those made by code. The page holds the settings (its own enabled flag and image
 * index) and the page control copies them to the tab when the page is added or changed. Page
 * changes made through addPage() and SetActivePage() raise m_fromCode, which stops the
 * currentChanged handler before it reaches onChange.
 */
#include "framework/page_control.h"

#include "framework/guard.h"

#include <QEvent>
#include <QTabBar>

namespace fw {

TTabSheet::TTabSheet(TCustomPageControl98* pageControl, const QString& caption) : QWidget(nullptr)
{
    if (pageControl)
        pageControl->addPage(this, caption);
}

// Walks up the parents because QTabWidget places its pages inside an inner stack widget, so the
// page control is not the direct parent.
TCustomPageControl98* TTabSheet::pageControl() const
{
    for (QWidget* p = parentWidget(); p; p = p->parentWidget()) {
        if (auto* pc = qobject_cast<TCustomPageControl98*>(p))
            return pc;
    }
    return nullptr;
}

int TTabSheet::pageIndex() const
{
    TCustomPageControl98* pc = pageControl();
    return pc ? pc->indexOf(const_cast<TTabSheet*>(this)) : -1;
}

void TTabSheet::setCaption(const QString& caption)
{
    if (TCustomPageControl98* pc = pageControl())
        pc->setTabText(pageIndex(), caption);
}

QString TTabSheet::caption() const
{
    TCustomPageControl98* pc = pageControl();
    return pc ? pc->tabText(pageIndex()) : QString();
}

void TTabSheet::setImageIndex(int index)
{
    // Stored even when the page is in no page control yet; addPage() puts the picture on the tab
    // later.
    m_imageIndex = index;
    if (TCustomPageControl98* pc = pageControl())
        pc->showImage(this);
}

void TTabSheet::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::EnabledChange)
        return;
    TCustomPageControl98* pc = pageControl();
    const int index = pageIndex();
    // isEnabledTo: the page's own setting, whatever its parents' state.
    const bool on = isEnabledTo(pc);
    // Goes to the tab bar directly, since QTabWidget::setTabEnabled would also call setEnabled on
    // the page and so overwrite the setting being copied.
    if (pc && index >= 0 && pc->tabBar()->isTabEnabled(index) != on)
        pc->tabBar()->setTabEnabled(index, on);
}

TCustomPageControl98::TCustomPageControl98(QWidget* parent) : QTabWidget(parent)
{
    connect(this, &QTabWidget::currentChanged, this, [this](int) {
        if (m_fromCode)
            return;
        fw::guarded([this] {
            if (onChange)
                onChange(*this);
        });
    });
}

int TCustomPageControl98::addPage(TTabSheet* page, const QString& caption)
{
    m_fromCode = true;  // adding the first page makes it current: not a user's change
    const int index = addTab(page, caption);
    m_fromCode = false;
    // A page disabled before it was added had no tab for changeEvent() to update, so its state is
    // copied here.
    tabBar()->setTabEnabled(index, page->isEnabledTo(this));
    showImage(page);
    return index;
}

void TCustomPageControl98::setImages(const QList<QIcon>& images)
{
    m_images = images;
    for (int i = 0; i < count(); ++i)
        if (TTabSheet* p = page(i))
            showImage(p);
}

void TCustomPageControl98::showImage(TTabSheet* page)
{
    const int index = indexOf(page);
    if (index >= 0)
        setTabIcon(index, image(page->imageIndex()));
}

TTabSheet* TCustomPageControl98::page(int index) const { return qobject_cast<TTabSheet*>(widget(index)); }

TTabSheet* TCustomPageControl98::activePage() const { return qobject_cast<TTabSheet*>(currentWidget()); }

void TCustomPageControl98::SetActivePage(TTabSheet* page)
{
    // indexOf gives -1 for null or for a page of another control, and the call then does nothing.
    const int index = indexOf(page);
    if (index < 0)
        return;
    // currentChanged is emitted inside setCurrentIndex, so the flag need only be up for that one
    // call.
    m_fromCode = true;
    setCurrentIndex(index);
    m_fromCode = false;
}

}  // namespace fw
