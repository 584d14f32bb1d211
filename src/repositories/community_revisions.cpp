/*
 * Holds the community counters and pending ids; each increase stores the id, counts up and only
 * then emits, so a listener called inside the signal already reads the new values.
 */
#include "repositories/community_revisions.h"

CommunityRevisions& CommunityRevisions::instance() {
    // Created on first use and never deleted, so it stays valid during program exit.
    static CommunityRevisions* revisions = new CommunityRevisions();
    return *revisions;
}

void CommunityRevisions::increaseList(std::optional<qint64> removedCommunityId) {
    m_pendingRemoved = removedCommunityId;
    ++m_listRevision;
    Q_EMIT listRevisionChanged(m_listRevision);
}

void CommunityRevisions::increaseDetail(qint64 changedCommunityId) {
    m_pendingChanged = changedCommunityId;
    ++m_detailRevision;
    Q_EMIT detailRevisionChanged(m_detailRevision);
}

void CommunityRevisions::resetForTests() {
    m_listRevision = 0;
    m_detailRevision = 0;
    m_pendingRemoved.reset();
    m_pendingChanged.reset();
}
