#pragma once

#include <QAbstractScrollArea>
#include <QMap>
#include <QPointer>

#include <functional>

// A scrolling list of equal-height rows that makes widgets only for the rows in view (and drops them as
// they leave it), with thin dividers between rows (unless turned off), one header widget before the first
// row and one footer widget after the last. A wheel pull past the top asks the owner to refresh.
class MemberRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(int index, QWidget* parent)>;

    // How far the wheel must pull past the top (in wheel angle units) before a refresh is asked for.
    static constexpr int pullDistance = 240;

    MemberRowList(int rowHeight, int dividerInset, QWidget* parent = nullptr);

    // Replaces every row: the shown widgets are rebuilt through `builder`.
    void setRows(int count, Builder builder);
    // The footer after the rows (owned from now on; null for none); its height is its size hint's.
    void setFooter(QWidget* footer);
    QWidget* footer() const { return m_footer; }
    // The same for a header before the rows.
    void setHeader(QWidget* header);
    QWidget* header() const { return m_header; }
    // Rows that draw their own cards need no lines between them.
    void setDividersShown(bool shown);

    int rowCount() const { return m_count; }
    int rowHeight() const { return m_rowHeight; }
    // Header, rows and footer together.
    int contentHeight() const;
    int offset() const;
    int maxExtent() const;
    void jumpToTop();
    // The row widgets that exist now, by index.
    QList<QWidget*> rowWidgets() const { return m_rows.values(); }
    QWidget* rowWidget(int index) const { return m_rows.value(index); }

    std::function<void()> onScrolled;
    std::function<void()> onPullRefresh;

Q_SIGNALS:
    // The content's height changed (rows or footer).
    void contentHeightChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    static int extraHeight(const QWidget* widget);
    void adopt(QPointer<QWidget>& slot, QWidget* widget);
    void updateRange();
    void layoutRows();

    const int m_rowHeight;
    const int m_dividerInset;
    int m_count = 0;
    Builder m_builder;
    QMap<int, QWidget*> m_rows;
    QPointer<QWidget> m_footer;
    QPointer<QWidget> m_header;
    bool m_dividers = true;
    int m_pull = 0;
};
