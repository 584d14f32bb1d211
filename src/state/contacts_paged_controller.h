#pragma once

#include "models/playerinfo_model.h"
#include "utils/paged_controller.h"

// The chat store's pager of friends or friend requests: a PagedController that can also be put back to
// its first state at sign-out, dropping whatever load is still running for the previous user.
class ContactsPagedController final : public PagedController<PlayerinfoModel> {
public:
    using PagedController<PlayerinfoModel>::PagedController;

    // Page 1, not loading, more pages expected, no items, total 0; a running load's page is dropped when it
    // arrives. Listeners are told.
    void resetToInitial() {
        beginLoad();
        endLoad();
        m_page = 1;
        m_settledPage = 1;
        m_isRefreshing = false;
        m_hasMore = true;
        m_total = 0;
        clearItems();
        notifyListeners();
    }
};
