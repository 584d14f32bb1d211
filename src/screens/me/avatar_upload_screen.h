#pragma once

#include "models/playerinfo_model.h"
#include "screens/me/account_page_hooks.h"
#include "widgets/avatar_upload_helper.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <functional>
#include <optional>

class ProgressRing;
class QLabel;
class QPushButton;
class ProfilePictureWidget;

// Replaces the signed-in user's avatar: tap the preview to pick and crop a square, "Update" uploads it and
// tells the service to use it, then the page closes with true.
class AvatarUploadScreen : public QWidget {
    Q_OBJECT
public:
    using Pick = std::function<QCoro::Task<std::optional<SquaredAvatarPick>>(QWidget* context, QString title)>;

    explicit AvatarUploadScreen(AccountPageHooks hooks = AccountPageHooks::defaults(), Pick pick = {},
                                QWidget* parent = nullptr);
    ~AvatarUploadScreen() override;

    // The stored avatar text trimmed; empty when no user is stored.
    static QString toFullImageUrl(const std::optional<PlayerinfoModel>& user);

    const std::optional<PlayerinfoModel>& user() const { return m_user; }
    bool isSaving() const { return m_saving; }
    bool hasPick() const { return m_picked.has_value(); }
    // What the preview shows: "picked", "network" or "default".
    QString previewSource() const;
    QString selectedText() const;
    QWidget* previewButton() const { return m_preview; }
    QPushButton* updateButton() const { return m_update; }

Q_SIGNALS:
    void pickSettled();
    void saveSettled();

private:
    QCoro::Task<> load();
    QCoro::Task<> pickImage();
    QCoro::Task<> save();
    void showPreview();
    void setSaving(bool on);

    AccountPageHooks m_hooks;
    Pick m_pick;
    std::optional<PlayerinfoModel> m_user;
    bool m_saving = false;
    std::optional<SquaredAvatarPick> m_picked;
    QByteArray m_previewBytes;
    QString m_fileName;

    QPushButton* m_preview = nullptr;
    QLabel* m_previewLabel = nullptr;
    ProfilePictureWidget* m_networkPicture = nullptr;
    QLabel* m_selected = nullptr;
    QPushButton* m_update = nullptr;
    ProgressRing* m_updateRing = nullptr;
};
