#pragma once

#include "models/playerinfo_model.h"

#include <QCoro/QCoroTask>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

struct AppContext;
class AccountListRow;
class QScrollArea;
class QVBoxLayout;
class ActionButtonsRow;

// The "me" tab: the signed-in user's card, two buttons, the list of his pages and the sign-out line. Reads
// the user from the stored record only; its one REST call is the host-earnings probe.
class AccountScreen : public QWidget {
    Q_OBJECT
public:
    // Pushes an address and completes with what the page is popped with.
    using Push = std::function<QCoro::Task<QVariant>(QString location)>;

    // The banner over the card is 16:7 of the card's width up to this height (a card 480 wide).
    static constexpr int maxBannerHeight = 210;

    explicit AccountScreen(const AppContext* context = nullptr, Push push = {}, QWidget* parent = nullptr);
    ~AccountScreen() override;

    // The card's avatar address: the trimmed text, with "v" set to `version` when it is 1 or more.
    static std::optional<QString> resolveAvatarUrl(const QString& avatar, qint64 version);

    bool isLoading() const { return m_loading; }
    const std::optional<PlayerinfoModel>& user() const { return m_user; }
    qint64 avatarVersion() const { return m_avatarVersion; }
    bool showsHostEarnings() const { return m_hostEarnings; }
    // The entries of the option list in order, by label.
    QStringList optionLabels() const;
    AccountListRow* optionRow(const QString& label) const;
    AccountListRow* logoutRow() const { return m_logoutRow; }
    QWidget* appSettingsButton() const;
    QWidget* editProfileButton() const;
    // Whether the two buttons share one row (else they scroll sideways).
    bool buttonsShareRow() const;
    QWidget* avatarWidget() const { return m_avatar; }

    // Opens an entry's page and applies what it answers (the reload rules of the returning pages).
    QCoro::Task<> openEntry(QString location);
    QCoro::Task<> logout();

Q_SIGNALS:
    // The host-earnings probe has answered, either way.
    void hostProbeSettled();

private:
    QCoro::Task<> loadUser();
    QCoro::Task<> checkLiveHost();
    void rebuild();
    QWidget* buildProfileCard();
    QWidget* buildActionButtons();
    QWidget* buildAdditionalOptions();
    QWidget* buildLogoutButton();
    void open(const QString& location);

    const AppContext* m_context = nullptr;
    Push m_push;
    std::optional<PlayerinfoModel> m_user;
    bool m_loading = true;
    qint64 m_avatarVersion = 0;
    bool m_hostEarnings = false;

    QVBoxLayout* m_root = nullptr;
    QWidget* m_content = nullptr;
    QWidget* m_avatar = nullptr;
    ActionButtonsRow* m_buttons = nullptr;
    QList<AccountListRow*> m_options;
    AccountListRow* m_logoutRow = nullptr;
};
