#pragma once

#include "models/avatar_media_model.h"
#include "widgets/html_block_view.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

struct ThemeTokens;
class QVBoxLayout;

// A post's body: its HTML (or the HTML made from its text and pictures) laid out with the square's tag
// styles; pictures as SquareMediaImage, tables scrolled sideways, links opened outside. Empty when the
// post has no body.
class SquareHtmlContent : public QWidget {
    Q_OBJECT
public:
    SquareHtmlContent(std::optional<QString> contentHtml, std::optional<QString> content,
                      QList<AvatarMediaModel> media, QWidget* parent = nullptr);

    static HtmlStyleTable tagStyles(const ThemeTokens& tokens);
    // The elements kept: the styled ones plus the table's structure and line breaks.
    static struct HtmlAllowList allowList();
    // A path as pictures are keyed: an address's path part, else the path with a leading "/".
    static QString normalizePath(const QString& path);

    bool isEmpty() const { return m_view == nullptr; }
    HtmlBlockView* view() const { return m_view; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    // A picture was tapped; the viewer shows this (full) address.
    void imageOpened(const QString& url);

private:
    QWidget* buildImage(const QHash<QString, QString>& attributes);
    void openImage(const QString& url);

    QHash<QString, AvatarMediaModel> m_mediaByPath;
    HtmlBlockView* m_view = nullptr;
};
