#pragma once

#include "models/community_model.h"
#include "screens/community/community_page_hooks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

struct AppContext;
class ChatStore;
class MemberRowList;
class QPushButton;
class QStackedWidget;

// The community tab: the user's communities, shown from the cache at once and then from the service,
// following every change the community data signals; "新建社群" for those with the right.
class CommunityScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int tileHeight = 72;
    static constexpr int tileGap = 8;

    explicit CommunityScreen(const AppContext* context,
                             std::optional<CommunityPageHooks> hooks = std::nullopt,
                             QWidget* parent = nullptr);
    ~CommunityScreen() override;

    QCoro::Task<> loadData(bool forceRefresh = false);
    void onCommunityListChanged();
    void applyPendingCommunityRemoval();
    QCoro::Task<> openCreate();

    // The line under a community's name.
    static QString countsLine(const CommunitySummary& community);
    // What a failed load says: as the notice when nothing is shown, as a toast over a shown list.
    static QString loadFailedText() { return QStringLiteral("社群列表加载失败，下拉重试"); }

    // What the page shows, for tests.
    bool isLoading() const { return m_loading; }
    bool mayCreate() const { return m_mayCreate; }
    bool lastLoadFailed() const { return m_loadFailed; }
    const QList<CommunitySummary>& communities() const { return m_communities; }
    QPushButton* createButton() const { return m_create; }
    MemberRowList* list() const { return m_list; }

private:
    void rebuild();
    QWidget* buildTile(int index, QWidget* parent);

    QPointer<ChatStore> m_store;
    CommunityPageHooks m_hooks;
    bool m_loading = true;
    bool m_mayCreate = false;
    // The last fetch failed: an empty list then says so instead of "no communities".
    bool m_loadFailed = false;
    QList<CommunitySummary> m_communities;

    QPushButton* m_create;
    QStackedWidget* m_body;
    MemberRowList* m_list;
};
