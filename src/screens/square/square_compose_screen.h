#pragma once

#include "models/avatar_media_model.h"
#include "models/square_model.h"
#include "platform/picked_file.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class ProgressRing;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SquareChoiceChips;
class SquareMediaGrid;

// Publishes a new square post, or edits one: a required topic tag, text, and up to 9 pictures uploaded one
// by one right after they are picked. Closes with true after a publish or update; back gives nothing.
class SquareComposeScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qint64 postId READ postIdOrZero CONSTANT)
public:
    static constexpr int maxPictures = 9;

    // How far an edit opened without its post has got with fetching it.
    enum class PostState { ready, fetching, missing };

    SquareComposeScreen(std::optional<qint64> postId, std::optional<SquarePost> initialPost,
                        QWidget* parent = nullptr);

    bool isEdit() const { return m_postId && *m_postId >= 1; }
    qint64 postIdOrZero() const { return m_postId.value_or(0); }
    const QList<SquareTag>& tags() const { return m_tags; }
    std::optional<qint64> selectedTagId() const { return m_selectedTagId; }
    const QList<AvatarMediaModel>& media() const { return m_media; }
    bool loadingTags() const { return m_loadingTags; }
    bool isSubmitting() const { return m_submitting; }
    bool isUploading() const { return m_uploading; }
    PostState postState() const { return m_postState; }

    QLabel* titleLabel() const { return m_title; }
    QToolButton* backButton() const { return m_back; }
    QPushButton* publishButton() const { return m_publish; }
    QPushButton* addImageButton() const { return m_addImage; }
    QPlainTextEdit* textEdit() const { return m_text; }
    SquareChoiceChips* chips() const { return m_chips; }
    SquareMediaGrid* grid() const { return m_grid; }
    QWidget* bodySpinner() const { return m_spinnerPage; }
    QWidget* form() const { return m_formPage; }
    QWidget* currentBody() const;

    // The MIME type a file name gives, none when the name gives no known type.
    static std::optional<QString> mimeTypeForFileName(const QString& fileName);

Q_SIGNALS:
    // Any change of what the screen holds or shows.
    void stateChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Its tests run the steps below directly.
    friend class SquareComposeTest;

    QCoro::Task<> loadTags();
    QCoro::Task<> fetchPost();
    QCoro::Task<> pickMedia();
    QCoro::Task<std::optional<AvatarMediaModel>> uploadFile(PickedFile file);
    void removeMedia(int index);
    QCoro::Task<> submit();

    void takeOverPost(const SquarePost& post);
    void leave(const QVariant& result);
    void showState();

    const std::optional<qint64> m_postId;
    QList<SquareTag> m_tags;
    std::optional<qint64> m_selectedTagId;
    QList<AvatarMediaModel> m_media;
    bool m_loadingTags = true;
    bool m_submitting = false;
    bool m_uploading = false;
    PostState m_postState = PostState::ready;

    QToolButton* m_back = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_publish = nullptr;
    ProgressRing* m_publishSpinner = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_spinnerPage = nullptr;
    QWidget* m_missingPage = nullptr;
    QWidget* m_formPage = nullptr;
    SquareChoiceChips* m_chips = nullptr;
    QPlainTextEdit* m_text = nullptr;
    QPushButton* m_addImage = nullptr;
    ProgressRing* m_uploadSpinner = nullptr;
    SquareMediaGrid* m_grid = nullptr;
};
