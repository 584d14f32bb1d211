#pragma once

#include <QObject>
#include <QtGlobal>

#include <optional>

// The two process-wide counters through which community changes reach the community screens, with the id
// of the community just removed or changed beside them. Listeners run inside an increase (direct
// connections), after the repository dropped its cached copies.
class CommunityRevisions : public QObject {
    Q_OBJECT
public:
    static CommunityRevisions& instance();

    int listRevision() const { return m_listRevision; }
    int detailRevision() const { return m_detailRevision; }
    std::optional<qint64> pendingRemovedCommunityId() const { return m_pendingRemoved; }
    std::optional<qint64> pendingChangedCommunityId() const { return m_pendingChanged; }
    // A listener clears the pending id once it named its own community.
    void setPendingRemovedCommunityId(std::optional<qint64> id) { m_pendingRemoved = id; }
    void setPendingChangedCommunityId(std::optional<qint64> id) { m_pendingChanged = id; }

    // Sets the pending removed id (none when the change is no removal), then increases the list counter.
    void increaseList(std::optional<qint64> removedCommunityId);
    // Sets the pending changed id, then increases the detail counter.
    void increaseDetail(qint64 changedCommunityId);

    // Tests only: back to 0 and none.
    void resetForTests();

Q_SIGNALS:
    void listRevisionChanged(int revision);
    void detailRevisionChanged(int revision);

private:
    CommunityRevisions() = default;

    int m_listRevision = 0;
    int m_detailRevision = 0;
    std::optional<qint64> m_pendingRemoved;
    std::optional<qint64> m_pendingChanged;
};
