#pragma once
// TCustomPageControl98: a tabbed page control whose pages (TTabSheet) can be enabled and
// disabled one by one: disabling a page (TTabSheet::setEnabled(false)) disables its tab too, so
// the user cannot choose it.
//
// A page may show a picture on its tab: its ImageIndex picks one of the page control's Images
// (-1, the default, or an index outside the list: no picture).
//
// onChange runs when the user changes the page (tab click or keyboard). SetActivePage() from code
// does NOT run it: a screen that changes the page from code runs its change routine itself.

#include <QIcon>
#include <QList>
#include <QTabWidget>
#include <QWidget>

#include <functional>

namespace fw {

class TCustomPageControl98;

class TTabSheet : public QWidget {
    Q_OBJECT
public:
    // Adds the page at the end of `pageControl` (when given) with `caption` on its tab.
    explicit TTabSheet(TCustomPageControl98* pageControl = nullptr, const QString& caption = {});

    TCustomPageControl98* pageControl() const;
    int pageIndex() const;
    void setCaption(const QString& caption);
    QString caption() const;
    void setImageIndex(int index);
    int imageIndex() const { return m_imageIndex; }

protected:
    void changeEvent(QEvent* event) override;

private:
    int m_imageIndex = -1;
};

class TCustomPageControl98 : public QTabWidget {
    Q_OBJECT
public:
    explicit TCustomPageControl98(QWidget* parent = nullptr);

    int addPage(TTabSheet* page, const QString& caption);
    TTabSheet* page(int index) const;
    int pageCount() const { return count(); }

    TTabSheet* activePage() const;
    // Makes `page` the active page without running onChange. A disabled page can be made
    // active from code.
    void SetActivePage(TTabSheet* page);

    // The pictures the pages' ImageIndex choose from; setting the list repaints every tab.
    void setImages(const QList<QIcon>& images);
    const QList<QIcon>& images() const { return m_images; }
    // The picture of one image index; a null icon outside the list.
    QIcon image(int index) const { return index >= 0 && index < m_images.size() ? m_images[index] : QIcon(); }

    std::function<void(TCustomPageControl98&)> onChange;

private:
    friend class TTabSheet;
    void showImage(TTabSheet* page);

    QList<QIcon> m_images;
    bool m_fromCode = false;
};

}  // namespace fw
