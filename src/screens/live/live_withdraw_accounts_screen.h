#pragma once

#include "live/live_economy_models.h"
#include "screens/live/live_withdraw_hooks.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QString>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QIcon;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class ProgressRing;

// The host's payout accounts. In select mode a tap closes the page with the account (as a QVariant of
// LiveWithdrawAccount); otherwise it opens the editor.
class LiveWithdrawAccountsScreen : public LiveWithdrawPage {
    Q_OBJECT
public:
    LiveWithdrawAccountsScreen(bool selectMode, std::optional<qint64> selectedId,
                               std::optional<LiveWithdrawHooks> hooks = std::nullopt,
                               QWidget* parent = nullptr);
    ~LiveWithdrawAccountsScreen() override;

    QCoro::Task<> load();
    QCoro::Task<> edit(std::optional<LiveWithdrawAccount> account);
    QCoro::Task<> remove(LiveWithdrawAccount account);
    // A tap on the row of `account`.
    void tap(const LiveWithdrawAccount& account);

    // The question of a delete: "确定删除该" with the type label and "账号？".
    static QString deleteQuestion(const LiveWithdrawAccount& account);

    const std::optional<QList<LiveWithdrawAccount>>& accounts() const { return m_accounts; }
    // The rows shown, top first; each carries its account id as the property "accountId" and, in select
    // mode, "selected".
    QList<QWidget*> rows() const;
    QString bodyText() const;
    QPushButton* addButton() const { return m_add; }

private:
    void rebuild();
    QWidget* buildRow(const LiveWithdrawAccount& account);

    bool m_selectMode;
    std::optional<qint64> m_selectedId;
    LiveWithdrawHooks m_hooks;
    std::optional<QList<LiveWithdrawAccount>> m_accounts;
    std::optional<QString> m_error;
    QVBoxLayout* m_body;
    QLabel* m_message;
    QWidget* m_list;
    QVBoxLayout* m_rows;
    QPushButton* m_add;
};

// Adds or edits one payout account. Closes with true after a save.
class LiveWithdrawAccountEditScreen : public LiveWithdrawPage {
    Q_OBJECT
public:
    explicit LiveWithdrawAccountEditScreen(std::optional<LiveWithdrawAccount> account,
                                           std::optional<LiveWithdrawHooks> hooks = std::nullopt,
                                           QWidget* parent = nullptr);
    ~LiveWithdrawAccountEditScreen() override;

    void changeType(const QString& type);
    QCoro::Task<> save();
    QCoro::Task<> pickQr();
    QCoro::Task<> loadRules();
    void removeQr();

    // The certified name when it binds the payee name of this type; none otherwise.
    std::optional<QString> lockedName() const;
    // The account the form would save now.
    LiveWithdrawAccount accountToSave() const;

    QString type() const { return m_type; }
    bool hasRules() const { return m_rules.has_value(); }
    const std::optional<QString>& qrCodeUrl() const { return m_qrCodeUrl; }
    QList<QPushButton*> typeButtons() const;
    QLineEdit* realNameField() const { return m_realName; }
    QLineEdit* accountNoField() const { return m_accountNo; }
    QLineEdit* bankNameField() const { return m_bankName; }
    QLineEdit* bankBranchField() const { return m_bankBranch; }
    QLineEdit* networkField() const { return m_network; }
    QLabel* realNameLabel() const { return m_realNameLabel; }
    QLabel* lockNote() const { return m_lockNote; }
    QLabel* certHint() const { return m_certHint; }
    QLabel* cooldownHint() const { return m_cooldownHint; }
    QPushButton* qrTile() const { return m_qrTile; }
    QPushButton* qrRemove() const { return m_qrRemove; }
    // The QR picture as the tile shows it; null while it loads, when it failed or may not be fetched.
    const QImage& qrPicture() const { return m_qrPicture; }
    bool isQrPictureLoading() const { return m_qrPictureLoading; }
    bool showsUploadProgress() const;
    QCheckBox* defaultSwitch() const { return m_default; }
    QPushButton* saveButton() const { return m_save; }

private:
    void applyLockedName();
    void refreshForm();
    // Follows the QR address: loads its picture when it may be fetched by itself.
    void followQrPicture(const std::optional<QString>& address);
    QIcon qrTileIcon() const;

    std::optional<LiveWithdrawAccount> m_account;
    LiveWithdrawHooks m_hooks;
    QString m_type;
    std::optional<QString> m_qrCodeUrl;
    std::optional<LiveWithdrawRules> m_rules;
    bool m_uploading = false;
    bool m_saving = false;
    // The address the tile's picture is for, the picture once loaded, and whether its load runs.
    std::optional<QString> m_qrPictureUrl;
    QImage m_qrPicture;
    bool m_qrPictureLoading = false;

    QButtonGroup* m_types;
    QLabel* m_certHint;
    QLabel* m_cooldownHint;
    QLabel* m_realNameLabel;
    QLineEdit* m_realName;
    QLabel* m_lockNote;
    QLabel* m_networkLabel;
    QLineEdit* m_network;
    QLabel* m_accountNoLabel;
    QLineEdit* m_accountNo;
    QLabel* m_bankNameLabel;
    QLineEdit* m_bankName;
    QLabel* m_bankBranchLabel;
    QLineEdit* m_bankBranch;
    QWidget* m_qrBox;
    QPushButton* m_qrTile;
    ProgressRing* m_qrProgress;
    QPushButton* m_qrRemove;
    QCheckBox* m_default;
    QPushButton* m_save;
};

Q_DECLARE_METATYPE(LiveWithdrawAccount)
