#pragma once

#include "models/playerinfo_model.h"
#include "screens/me/account_page_hooks.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <optional>

class QCheckBox;
class QStackedWidget;

// One switch: whether the service accepts friend requests to the signed-in user by itself. The switch moves
// at once, the service is asked, and the answer keeps or reverts it.
class AutoAcceptFriendScreen : public QWidget {
    Q_OBJECT
public:
    explicit AutoAcceptFriendScreen(AccountPageHooks hooks = AccountPageHooks::defaults(),
                                    QWidget* parent = nullptr);
    ~AutoAcceptFriendScreen() override;

    const std::optional<PlayerinfoModel>& user() const { return m_user; }
    bool isLoading() const { return m_loading; }
    bool isUpdating() const { return m_updating; }
    bool showsSpinner() const;
    QCheckBox* toggle() const { return m_switch; }

Q_SIGNALS:
    void updateSettled();

private:
    QCoro::Task<> loadUser();
    QCoro::Task<> updateAutoAcceptFriend(bool enabled);
    void showUser(const std::optional<PlayerinfoModel>& user);

    AccountPageHooks m_hooks;
    std::optional<PlayerinfoModel> m_user;
    bool m_loading = true;
    bool m_updating = false;
    QStackedWidget* m_stack = nullptr;
    QCheckBox* m_switch = nullptr;
};
