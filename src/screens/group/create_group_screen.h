#pragma once

#include "models/avatar_media_model.h"
#include "models/playerinfo_model.h"
#include "screens/group/group_invite_screen.h"
#include "widgets/avatar_upload_helper.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

struct AppContext;
class ChatStore;
class FlowLayout;
class ProfilePictureWidget;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class SignalRProvider;

// The form that creates a group: a plain group, or a sub-group of the community `communityId` names when it
// is 1 or more. Name, description, avatar and the first members; on success the chat list is refreshed and
// the user goes to it, or a sub-group's page pops with true for the community's home.
class CreateGroupScreen : public QWidget {
    Q_OBJECT
public:
    // The page's feedback and navigation; the service and hub calls are real.
    struct Hooks {
        std::function<void(const QString& text)> toast;
        // Opens the friend picker; the picked friends in order, or nothing when it was left.
        std::function<QCoro::Task<std::optional<std::vector<PlayerinfoModel>>>(QWidget* context,
                                                                               GroupInviteScreen::Args args)>
            pickMembers;
        std::function<QCoro::Task<std::optional<SquaredAvatarPick>>(QWidget* context, QString title)>
            pickAvatar;
        std::function<void(const QString& location)> go;
        std::function<void(const QVariant& value)> pop;
    };
    static Hooks defaultHooks(const AppContext* context);

    static constexpr double avatarRadius = 32;
    static constexpr double chipAvatarRadius = 10;

    CreateGroupScreen(const AppContext* context, std::optional<qint64> communityId,
                      std::optional<Hooks> hooks = std::nullopt, QWidget* parent = nullptr);
    ~CreateGroupScreen() override;

    qint64 communityId() const { return m_communityId.value_or(0); }
    bool isSubGroup() const { return m_communityId.value_or(0) >= 1; }
    bool isSubmitting() const { return m_submitting; }
    bool isUploading() const { return m_uploading; }
    const std::optional<AvatarMediaModel>& avatarMedia() const { return m_avatarMedia; }
    // In the order of selection.
    QList<qint64> selectedIds() const;
    // The display name a chip shows for a member.
    QString displayNameOf(const PlayerinfoModel& member) const;

    // What the page shows, for tests.
    QToolButton* backButton() const { return m_back; }
    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* descriptionField() const { return m_description; }
    QLabel* nameError() const { return m_nameError; }
    ProfilePictureWidget* avatarView() const { return m_avatar; }
    QPushButton* avatarButton() const { return m_avatarButton; }
    QPushButton* membersRow() const { return m_membersRow; }
    QLabel* memberCount() const { return m_memberCount; }
    QWidget* chipArea() const { return m_chips; }
    QPushButton* submitButton() const { return m_submit; }

    // What the avatar button, the members row, a chip's delete control and the submit button do.
    QCoro::Task<> uploadAvatar();
    QCoro::Task<> pickMembers();
    void removeMember(qint64 memberId);
    QCoro::Task<> submit();

private:
    void refreshState();
    void rebuildAvatar();
    void rebuildChips();
    void showToast(const QString& text) const;

    QPointer<ChatStore> m_store;
    QPointer<SignalRProvider> m_hub;
    std::optional<qint64> m_communityId;
    Hooks m_hooks;
    std::optional<AvatarMediaModel> m_avatarMedia;
    QString m_avatarPath; // the reference's trimmed path
    std::vector<PlayerinfoModel> m_selected;
    bool m_uploading = false;
    bool m_submitting = false;

    QToolButton* m_back;
    QLineEdit* m_name;
    QLabel* m_nameError;
    QPlainTextEdit* m_description;
    QVBoxLayout* m_avatarBox;
    ProfilePictureWidget* m_avatar = nullptr;
    QPushButton* m_avatarButton;
    QPushButton* m_membersRow;
    QLabel* m_memberCount;
    QWidget* m_chips;
    FlowLayout* m_chipFlow;
    QPushButton* m_submit;
};
