#pragma once

#include "models/square_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class QVBoxLayout;
class QHBoxLayout;
class SquareTagRow;
class SquareFeedList;

// What the square screen and the my-posts screen share: the app bar with "Post", the topic chips, the
// viewer's id and position, and the compose hand-off.
class SquareFeedScreen : public QWidget {
    Q_OBJECT
public:
    qint64 selectedTagId() const { return m_selectedTagId; }
    const QList<SquareTag>& tags() const { return m_tags; }
    bool loadingTags() const { return m_loadingTags; }
    std::optional<qint64> currentUserId() const { return m_currentUserId; }
    SquareTagRow* tagRow() const { return m_tagRow; }

    QCoro::Task<> openCompose();

Q_SIGNALS:
    void tagsLoaded();

protected:
    explicit SquareFeedScreen(const QString& title, bool withMyPostsAction, QWidget* parent = nullptr);

    // Called after the tag or the viewer changed; the screen hands the new values to its lists.
    virtual void updateLists() = 0;
    QVBoxLayout* column() const { return m_column; }
    QHBoxLayout* appBar() const { return m_appBar; }
    bool isZh() const;
    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    void start();
    // A list of `feedType` with the screen's tag, viewer and compose hand-off.
    SquareFeedList* makeList(const QString& feedType, const std::optional<QString>& emptyText = std::nullopt);
    // Hands the current tag and viewer to a list.
    void updateList(SquareFeedList* list) const;

private:
    QCoro::Task<> loadTags();
    void loadCurrentUser();
    void selectTag(qint64 tagId);

    QList<SquareTag> m_tags;
    qint64 m_selectedTagId = 0;
    bool m_loadingTags = true;
    std::optional<qint64> m_currentUserId;
    double m_latitude = 0;
    double m_longitude = 0;
    QVBoxLayout* m_column = nullptr;
    QHBoxLayout* m_appBar = nullptr;
    SquareTagRow* m_tagRow = nullptr;
};
