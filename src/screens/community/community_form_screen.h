#pragma once

#include "models/avatar_media_model.h"
#include "screens/community/community_page_hooks.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

class CommunityIconTile;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// What the community's create and edit forms share: the icon tile (picked, cropped and uploaded as
// "communityAvatar"), the name (required) and the description, and the app bar's action.
class CommunityFormScreen : public QWidget {
    Q_OBJECT
public:
    struct Texts {
        QString title;
        QString action;
        QString actionBusy;
        QString tileHint;
        QString nameHint;
        QString saved; // the toast after a success
        bool withAutoCreateNote = false;
    };

    ~CommunityFormScreen() override;

    QCoro::Task<> pickAvatar();
    // Validates the name, sends once at a time, and closes the page with true after a success.
    QCoro::Task<> submit();

    // What the page shows, for tests.
    bool isSubmitting() const { return m_submitting; }
    bool isUploading() const { return m_uploading; }
    const std::optional<AvatarMediaModel>& avatarMedia() const { return m_avatarMedia; }
    // The address the icon tile loads; empty when it shows the camera.
    QString shownIconAddress() const;
    QLineEdit* nameField() const { return m_name; }
    QPlainTextEdit* descriptionField() const { return m_description; }
    QLabel* nameError() const { return m_nameError; }
    QPushButton* actionButton() const { return m_action; }
    CommunityIconTile* iconTile() const { return m_tile; }

protected:
    CommunityFormScreen(Texts texts, CommunityPageHooks hooks, QWidget* parent);

    // Sends the form; nothing on success, else the text to show.
    virtual QCoro::Task<std::optional<QString>> send(QString name, QString descript) = 0;
    void refreshTile();

    CommunityPageHooks m_hooks;
    std::optional<AvatarMediaModel> m_avatarMedia;
    // Shown before the reference's own address (the edit form starts with the community's).
    QString m_avatarAddress;

private:
    void setSubmitting(bool submitting);

    Texts m_texts;
    bool m_submitting = false;
    bool m_uploading = false;

    QLineEdit* m_name;
    QLabel* m_nameError;
    QPlainTextEdit* m_description;
    QPushButton* m_action;
    CommunityIconTile* m_tile;
};
