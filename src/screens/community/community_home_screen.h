#pragma once

#include "models/chat_room.h"
#include "models/community_model.h"
#include "screens/community/community_page_hooks.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

struct AppContext;
class ChatStore;
class MemberRowList;
class QLabel;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class SignalRProvider;

// One community's page: its profile card, its announcement channel and its sub-groups (joined, then not),
// opened as group chats; members join sub-groups and leave, the owner disbands, administrators edit,
// create and link sub-groups. It follows the community data's list and detail signals.
class CommunityHomeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardHeight = 72;
    static constexpr int cardGap = 8;

    // The app bar's actions for a state: the edit button, and the one destructive text button if any.
    struct Actions {
        bool edit = false;
        QString destructive; // "解散社群", "退出社群" or empty
        bool operator==(const Actions&) const = default;
    };
    static Actions actionsFor(const std::optional<CommunityDetail>& detail, std::optional<qint64> userId,
                              bool mayEdit);
    // The announcement card's second line.
    static QString announcementLine(const CommunityAnnouncement& announcement);
    // The chat-list entry a group chat opens with.
    static ChatRoom chatRoomFor(qint64 groupId, qint64 communityId, int groupKind, const QString& name,
                                const std::optional<QString>& avatar);

    CommunityHomeScreen(const AppContext* context, qint64 communityId,
                        std::optional<CommunityPageHooks> hooks = std::nullopt, QWidget* parent = nullptr);
    ~CommunityHomeScreen() override;

    QCoro::Task<> loadDetail(bool forceRefresh = false);
    QCoro::Task<> openSubGroup(CommunitySubGroup subGroup);
    QCoro::Task<> openGroupChat(qint64 groupId, qint64 communityId, int groupKind, QString name,
                                std::optional<QString> avatar = std::nullopt);
    QCoro::Task<> openAnnouncement();
    QCoro::Task<> createSubGroup();
    QCoro::Task<> linkSubGroup();
    QCoro::Task<> editCommunity();
    QCoro::Task<> leaveCommunity();
    QCoro::Task<> disbandCommunity();
    void onCommunityListChanged();
    void onCommunityDetailChanged();
    void handleCommunityRemovedIfNeeded();

    // What the page shows, for tests.
    qint64 communityId() const { return m_communityId; }
    bool isLoading() const { return m_loading; }
    // A sub-group's join or opening runs (a second tap does nothing meanwhile).
    bool isOpening() const { return m_opening; }
    const std::optional<CommunityDetail>& detail() const { return m_detail; }
    std::optional<qint64> userId() const { return m_userId; }
    bool mayEdit() const { return m_mayEdit; }
    QToolButton* editButton() const { return m_edit; }
    QPushButton* destructiveButton() const { return m_destructive; }
    QLabel* notFoundLabel() const { return m_notFound; }
    QPushButton* retryButton() const { return m_retry; }
    bool lastLoadFailed() const { return m_loadFailed; }
    // What a failed load says: on the page when nothing is shown, as a toast over a shown community.
    static QString loadFailedText() { return QStringLiteral("社群加载失败，请稍后重试"); }
    MemberRowList* content() const { return m_content; }
    // The sub-groups in card order: joined, then not joined.
    const QList<CommunitySubGroup>& cards() const { return m_cards; }
    // Shows a loaded detail, or the not-found text for none.
    void showDetail(std::optional<CommunityDetail> detail);

private:
    void rebuild();
    void rebuildProfile();
    void rebuildContent();
    QWidget* buildContentHeader();
    QWidget* buildCard(int index, QWidget* parent);

    QPointer<ChatStore> m_store;
    QPointer<SignalRProvider> m_hub;
    qint64 m_communityId;
    CommunityPageHooks m_hooks;
    bool m_loading = true;
    // The last fetch failed: with nothing shown the page says so, not "not found".
    bool m_loadFailed = false;
    std::optional<CommunityDetail> m_detail;
    std::optional<qint64> m_userId;
    bool m_mayEdit = false;
    bool m_opening = false;
    QList<CommunitySubGroup> m_cards;

    QToolButton* m_edit;
    QPushButton* m_destructive;
    QStackedWidget* m_body;
    QLabel* m_notFound;
    QPushButton* m_retry;
    QWidget* m_profile;
    QVBoxLayout* m_profileColumn;
    MemberRowList* m_content;
};
