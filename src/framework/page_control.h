#pragma once
// TCustomPageControl98: a tabbed page control whose pages (TTabSheet) can be enabled and
// disabled one by one: disabling a page (TTabSheet::setEnabled(false)) disables its tab too, so
// the user cannot choose it.
//
// onChange runs when the user changes the page (tab click or keyboard). SetActivePage() from code
// does NOT run it: a screen that changes the page from code runs its change routine itself.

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

protected:
    void changeEvent(QEvent* event) override;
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

    std::function<void(TCustomPageControl98&)> onChange;

private:
    bool m_fromCode = false;
};

} // namespace fw
