/*
 * Lets the user write a post or edit one: choose a tag, type text, add pictures, publish. Loading
 * tags, fetching the post, picking pictures and submitting are coroutines that share the picture
 * list, the chosen tag and a few state flags, which showState() turns into the visible page and
 * the enabled buttons. The page can be closed during an await, so they take a QPointer to it
 * beforehand and test it before touching members again. Pictures are uploaded as soon as they are
 * picked, so submit() sends the stored files' details along with the text.
 */
#include "screens/square/square_compose_screen.h"

#include "l10n/square_texts.h"
#include "models/upload_config.h"
#include "paths/app_routes.h"
#include "session/user_location_helper.h"
#include "state/square_actions.h"
#include "state/upload_config_source.h"
#include "theme/app_theme.h"
#include "ui_platform/file_dialogs.h"
#include "ui_platform/router/router.h"
#include "uploads/square_html.h"
#include "uploads/storage_multipart_uploader.h"
#include "utils/async/page_wait.h"
#include "utils/async/spawn_detached.h"
#include "utils/log.h"
#include "widgets/app_feedback.h"
#include "widgets/progress_ring.h"
#include "widgets/square/square_choice_chips.h"
#include "widgets/square/square_icons.h"
#include "widgets/square/square_media_grid.h"
#include "widgets/square/square_page_parts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace {

const QString kSquareComposeScreenTag = QStringLiteral("[SquareCompose]");

using SquarePageParts::plainLabel;

// Empty text, HTML and provider keys are passed on as no value.
std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

SquareComposeScreen::SquareComposeScreen(std::optional<qint64> postId, std::optional<SquarePost> initialPost,
                                         QWidget* parent)
    : QWidget(parent)
    , m_postId(postId) {
    setObjectName(QStringLiteral("SquareComposeScreen"));
    // Lets the page itself take the keyboard focus, so that keyPressEvent can see Escape.
    setFocusPolicy(Qt::StrongFocus);
    const ThemeTokens& tokens = AppTheme::current();
    const qreal ratio = devicePixelRatioF();
    const QColor icon = tokens.appBarIconColor.isValid() ? tokens.appBarIconColor : tokens.scheme.onSurface;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget;
    bar->setFixedHeight(tokens.appBarToolbarHeight + 8);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(tokens.spacingSmall, 0, tokens.spacingMediumLarge, 0);
    barRow->setSpacing(tokens.spacingSmall);
    m_back = SquarePageParts::barButton(SquareIcons::back(22, icon, ratio), SquareTexts::back(),
                                        QStringLiteral("composeBack"));
    // An invalid QVariant marks leaving without a save; submit() pops with true.
    connect(m_back, &QToolButton::clicked, this, [this] { leave(QVariant()); });
    barRow->addWidget(m_back);
    m_title = plainLabel(isEdit() ? SquareTexts::editTitle() : SquareTexts::composeTitle(), 18);
    m_title->setObjectName(QStringLiteral("composeTitle"));
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    barRow->addWidget(m_title, 1);
    m_publishSpinner = new ProgressRing(16, 2);
    m_publishSpinner->setColor(tokens.scheme.primary);
    m_publishSpinner->hide();
    barRow->addWidget(m_publishSpinner);
    m_publish = new QPushButton(SquareTexts::publish());
    m_publish->setObjectName(QStringLiteral("publishAction"));
    m_publish->setFlat(true);
    m_publish->setCursor(Qt::PointingHandCursor);
    m_publish->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 6px 10px;"
                                            " font-weight: 600; } QPushButton:disabled { color: %2; }")
                                 .arg(tokens.scheme.primary.name(), tokens.scheme.outline.name()));
    connect(m_publish, &QPushButton::clicked, this, [this] { spawnDetached(this, submit(), kSquareComposeScreenTag); });
    barRow->addWidget(m_publish);
    column->addWidget(bar);

    m_body = new QStackedWidget;
    m_spinnerPage = SquarePageParts::centredPage(new ProgressRing(32, 3));
    m_spinnerPage->setObjectName(QStringLiteral("composeSpinner"));
    m_body->addWidget(m_spinnerPage);
    auto* missing = plainLabel(SquareTexts::postNotFound(), 15);
    missing->setObjectName(QStringLiteral("composeMissing"));
    m_missingPage = SquarePageParts::centredPage(missing);
    m_body->addWidget(m_missingPage);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_formPage = scroll;
    auto* form = new QWidget;
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(tokens.spacingLarge, tokens.spacingMediumLarge, tokens.spacingLarge,
                                   tokens.spacingExtraLarge);
    formColumn->setSpacing(tokens.spacingMediumLarge);
    auto* heading = plainLabel(SquareTexts::tagHeading(), 15);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    formColumn->addWidget(heading);
    m_chips = new SquareChoiceChips;
    // The choice affects neither the page shown nor the buttons, so the signal is emitted without
    // going through showState().
    connect(m_chips, &SquareChoiceChips::chosen, this, [this](qint64 tagId) {
        m_selectedTagId = tagId;
        Q_EMIT stateChanged();
    });
    formColumn->addWidget(m_chips);
    m_text = new QPlainTextEdit;
    m_text->setObjectName(QStringLiteral("composeText"));
    m_text->setPlaceholderText(SquareTexts::composeHint());
    m_text->setStyleSheet(
        QStringLiteral("QPlainTextEdit#composeText { border: 1px solid %1; border-radius: %2px;"
                       " padding: 8px; } QPlainTextEdit#composeText:focus { border-color: %3; }")
            .arg(tokens.scheme.outline.name())
            .arg(int(tokens.inputRadius))
            .arg(tokens.scheme.primary.name()));
    // The field may take 4 to 12 lines plus 24 pixels, which have to cover the 8-pixel padding
    // above and below and the border. With a line spacing of 16 that is 88 to 216 pixels.
    const int line = m_text->fontMetrics().lineSpacing();
    m_text->setMinimumHeight(line * 4 + 24);
    m_text->setMaximumHeight(line * 12 + 24);
    formColumn->addWidget(m_text);
    auto* imageRow = new QHBoxLayout;
    imageRow->setSpacing(tokens.spacingMedium);
    // A filled button: the symbol takes its text colour, not its fill.
    m_addImage = new QPushButton(QIcon(SquareIcons::picture(18, tokens.scheme.onPrimary, ratio)),
                                 SquareTexts::addImage());
    m_addImage->setObjectName(QStringLiteral("addImage"));
    m_addImage->setCursor(Qt::PointingHandCursor);
    connect(m_addImage, &QPushButton::clicked, this, [this] { spawnDetached(this, pickMedia(), kSquareComposeScreenTag); });
    imageRow->addWidget(m_addImage);
    m_uploadSpinner = new ProgressRing(16, 2);
    m_uploadSpinner->setColor(tokens.scheme.primary);
    m_uploadSpinner->hide();
    imageRow->addWidget(m_uploadSpinner);
    imageRow->addStretch(1);
    formColumn->addLayout(imageRow);
    m_grid = new SquareMediaGrid;
    connect(m_grid, &SquareMediaGrid::removeRequested, this, &SquareComposeScreen::removeMedia);
    formColumn->addWidget(m_grid);
    formColumn->addStretch(1);
    scroll->setWidget(form);
    m_body->addWidget(m_formPage);
    column->addWidget(m_body, 1);

    // A post handed over by the caller fills the form at once and spares the fetch.
    if (initialPost) {
        takeOverPost(*initialPost);
    } else if (isEdit()) {
        // Saving an empty form would erase the post: its text and pictures come first.
        m_postState = PostState::fetching;
        spawnDetached(this, fetchPost(), kSquareComposeScreenTag);
    }
    showState();
    // Runs alongside a fetch of the post, and either may finish first; both end in showState(), so
    // the order does not matter.
    spawnDetached(this, loadTags(), kSquareComposeScreenTag);
}

QWidget* SquareComposeScreen::currentBody() const {
    return m_body->currentWidget();
}

// Goes by the extension alone and does not open the file: "a.png" gives "image/png". An unknown or
// absent extension yields the database's default type, which is turned into no value.
std::optional<QString> SquareComposeScreen::mimeTypeForFileName(const QString& fileName) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        return std::nullopt;
    }
    return type.name();
}

// Appends the pictures instead of replacing the list, so a second call would double them; the
// constructor either calls this directly or leaves it to fetchPost(). The text is overwritten,
// which is why the form stays behind the spinner while the post is being fetched.
void SquareComposeScreen::takeOverPost(const SquarePost& post) {
    m_text->setPlainText(post.content.value_or(QString()));
    m_selectedTagId = post.tagId;
    m_media.append(post.media);
    m_grid->setMedia(m_media);
    m_chips->setSelected(m_selectedTagId);
}

QCoro::Task<> SquareComposeScreen::loadTags() {
    // Set before the await: afterwards `this` may be a deleted widget, and only the guarded
    // pointer can tell.
    QPointer<SquareComposeScreen> self(this);
    PageWait<ApiResponse<QList<SquareTag>>> fetching = whilePageLives(this, SquareActions::fetchTags());
    const ApiResponse<QList<SquareTag>> response = co_await std::move(fetching);
    if (!self) {
        co_return;
    }
    // Cleared after a failure as well, or the spinner would never give way to the form. A new post
    // then has no tag chosen, and submit() asks for one.
    m_loadingTags = false;
    if (response.success && response.result) {
        m_tags = *response.result;
        // The first tag is just a default. It does not replace the tag of a post already taken
        // over, and if the tags arrive first, takeOverPost() overwrites it later.
        if (!m_selectedTagId && !m_tags.isEmpty()) {
            m_selectedTagId = m_tags.first().id;
        }
    }
    m_chips->setTags(m_tags, m_selectedTagId);
    showState();
}

QCoro::Task<> SquareComposeScreen::fetchPost() {
    QPointer<SquareComposeScreen> self(this);
    PageWait<ApiResponse<std::optional<SquarePost>>> fetching =
        whilePageLives(this, SquareActions::fetchPostDetail(*m_postId, false));
    const ApiResponse<std::optional<SquarePost>> response = co_await std::move(fetching);
    if (!self) {
        co_return;
    }
    // Three things have to hold: the call succeeded, it carried a result, and that result contains
    // a post. A success with an empty inner optional ends as missing.
    if (response.success && response.result && *response.result) {
        takeOverPost(**response.result);
        m_postState = PostState::ready;
    } else {
        // submit() refuses any state but ready, so a failed fetch cannot lead to the stored post
        // being overwritten by an empty form.
        m_postState = PostState::missing;
        showAppFeedback(this, response.message.isEmpty() ? SquareTexts::postNotFound() : response.message);
    }
    showState();
}

// Uploads the picked files one after the other, in the order given. The limit is tested before the
// dialog opens and again before each file, since the dialog is not told of it.
QCoro::Task<> SquareComposeScreen::pickMedia() {
    if (m_media.size() >= maxPictures) {
        showAppFeedback(this, SquareTexts::maxImages());
        co_return;
    }
    QPointer<SquareComposeScreen> self(this);
    FileDialogs::OpenOptions options;
    options.title = SquareTexts::addImage();
    options.type = FileDialogs::FileType::image;
    options.extensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                          QStringLiteral("gif"), QStringLiteral("webp")};
    options.allowMultiple = true;
    QList<PickedFile> picked;
    try {
        PageWait<QList<PickedFile>> picking =
            whilePageLives(this, FileDialogs::instance().pickFiles(this, options));
        picked = co_await std::move(picking);
    } catch (const std::exception& error) {
        // No state has been changed up to here, so there is nothing to reset.
        qCDebug(logCategory()).noquote() << kSquareComposeScreenTag << "pick failed:" << error.what();
        co_return;
    }
    if (picked.isEmpty() || !self) {
        co_return;
    }
    // Set only once files were chosen, so a cancelled dialog leaves the page as it was. It holds
    // back submit() until the batch is over, so no post goes out with half of its pictures.
    m_uploading = true;
    showState();
    try {
        for (const PickedFile& file : std::as_const(picked)) {
            // Counts stored pictures, not attempts. With two places left and five files picked, if
            // the second yields nothing, the third is tried and takes the last place; the fourth
            // and fifth are skipped.
            if (m_media.size() >= maxPictures) {
                break;
            }
            PageWait<std::optional<AvatarMediaModel>> uploading = whilePageLives(this, uploadFile(file));
            const std::optional<AvatarMediaModel> uploaded = co_await std::move(uploading);
            if (!self) {
                co_return;
            }
            if (uploaded) {
                m_media.append(*uploaded);
            }
        }
    } catch (const std::exception& error) {
        // The batch ends here; what was added before stays.
        qCDebug(logCategory()).noquote() << kSquareComposeScreenTag << "upload failed:" << error.what();
    }
    // Reached after the whole batch, at the limit and after an exception, when the page may
    // already be gone. The flag has to be cleared in all three cases, or publishing would stay
    // disabled.
    if (self) {
        m_uploading = false;
        m_grid->setMedia(m_media);
        showState();
    }
}

// `file` is taken by value so that it lives in the coroutine's frame across the awaits. An empty
// result means this file adds no picture; the caller goes on with the next one.
QCoro::Task<std::optional<AvatarMediaModel>> SquareComposeScreen::uploadFile(PickedFile file) {
    QPointer<SquareComposeScreen> self(this);
    PageWait<std::optional<UploadConfig>> loading =
        whilePageLives(this, loadUploadConfig());
    const std::optional<UploadConfig> config = co_await std::move(loading);
    if (!config) {
        if (self) {
            showAppFeedback(this, SquareTexts::uploadConfigLoadFailed());
        }
        co_return std::nullopt;
    }
    // Refers into `config`, which stays in the coroutine's frame, so the reference holds across
    // the upload below.
    const std::optional<UploadDirectUpload>& direct = config->directUpload;
    // Only the multipart kind is handled here; a configuration without it ends the upload with a
    // message.
    if (!direct || !direct->isMultipart()) {
        if (self) {
            showAppFeedback(this, SquareTexts::uploadConfigUnavailable());
        }
        co_return std::nullopt;
    }
    StorageMultipartUploader::UploadOptions options;
    options.biz = QStringLiteral("square");
    PageWait<std::optional<UploadedMediaRef>> uploading =
        whilePageLives(this, StorageMultipartUploader().uploadFile(
        *direct, file.name, file.size, QStringLiteral("image"),
        UploadSource{file.path, file.bytes.value_or(QByteArray())}, options));
    const std::optional<UploadedMediaRef> uploaded = co_await std::move(uploading);
    // A result without a stored path names no picture.
    if (!uploaded || uploaded->path.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    // From here on no member of the screen is read, so `self` is not tested again; pickMedia()
    // does so before it stores the result.
    AvatarMediaModel media;
    media.path = uploaded->path;
    media.providerKey = nonEmpty(uploaded->providerKey);
    media.fileName = file.name;
    media.fileSize = file.size;
    media.mimeType = mimeTypeForFileName(file.name);
    co_return media;
}

// The index comes from the grid. It fits m_media even during an upload, when the grid may lag
// behind, because new pictures are added at the end. An index out of range is ignored.
void SquareComposeScreen::removeMedia(int index) {
    if (index < 0 || index >= m_media.size()) {
        return;
    }
    m_media.removeAt(index);
    m_grid->setMedia(m_media);
    showState();
}

QCoro::Task<> SquareComposeScreen::submit() {
    // The button is disabled in these same states; this test also covers a call that gets here
    // another way.
    if (m_submitting || m_uploading || m_postState != PostState::ready) {
        co_return;
    }
    // An id of zero or below is treated like no choice.
    if (!m_selectedTagId || *m_selectedTagId <= 0) {
        showAppFeedback(this, SquareTexts::selectTag());
        co_return;
    }
    // Text made of blanks alone counts as empty, but pictures without text are enough for a post.
    const QString text = m_text->toPlainText().trimmed();
    if (text.isEmpty() && m_media.isEmpty()) {
        showAppFeedback(this, SquareTexts::emptyPost());
        co_return;
    }
    const QString html = buildSquarePublishHtml(text, m_media);
    // Set and shown before the first await, so a second click cannot start another submit while
    // the request runs.
    m_submitting = true;
    showState();
    QPointer<SquareComposeScreen> self(this);
    try {
        if (!isEdit()) {
            // Only a new post is sent with coordinates; the update below passes none.
            const UserCoordinates at = UserLocationHelper::coordinatesForPublish();
            PageWait<ApiResponse<qint64>> publishing = whilePageLives(this, SquareActions::publishPost(
                nonEmpty(text), nonEmpty(html), m_media, *m_selectedTagId, at.latitude, at.longitude));
            const ApiResponse<qint64> response = co_await std::move(publishing);
            if (!self) {
                co_return;
            }
            // Without the new post's id the service did not say it stored the post.
            if (response.success && response.result.value_or(0) > 0) {
                m_submitting = false;
                showAppFeedback(this, SquareTexts::published());
                SquareActions::notifyFeedChanged();
                leave(true);
                co_return;
            }
            // A success without an id carries no reason worth showing.
            showAppFeedback(this, response.success || response.message.isEmpty()
                                      ? SquareTexts::publishFailed()
                                      : response.message);
        } else {
            PageWait<ApiResponse<bool>> updating =
                whilePageLives(
                    this, SquareActions::updatePost(*m_postId, *m_selectedTagId, nonEmpty(text), nonEmpty(html), m_media));
            const ApiResponse<bool> response = co_await std::move(updating);
            if (!self) {
                co_return;
            }
            // Unlike a new post, an update has no id to test, so success alone counts; the bool in
            // the result is not read.
            if (response.success) {
                m_submitting = false;
                showAppFeedback(this, SquareTexts::updated());
                leave(true);
                co_return;
            }
            showAppFeedback(this,
                            response.message.isEmpty() ? SquareTexts::publishFailed() : response.message);
        }
    } catch (const std::exception& error) {
        qCDebug(logCategory()).noquote() << kSquareComposeScreenTag << "submit failed:" << error.what();
    }
    // Reached when the service refused or an exception was thrown, as the successful paths return
    // above. Text and pictures stay in the form for another try.
    if (self) {
        m_submitting = false;
        showState();
    }
}

// Does nothing without a router or with no page to go back to. The pop can end this page, so
// callers return right afterwards and touch no more members.
void SquareComposeScreen::leave(const QVariant& result) {
    if (Router* router = AppRoutes::router(); router && router->canPop()) {
        router->pop(result);
    }
}

void SquareComposeScreen::keyPressEvent(QKeyEvent* event) {
    // Returns before the base class, which would ignore the key and let it travel on to the parent
    // widget.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        leave(QVariant());
        return;
    }
    QWidget::keyPressEvent(event);
}

// Has to be called after each change to the loading, uploading, submitting or post state. The
// spinner takes precedence, so a missing post shows its page only once the tags have been dealt
// with too. Publishing needs a ready post and neither an upload nor a submit under way, while
// adding pictures depends on the upload flag alone.
void SquareComposeScreen::showState() {
    if (m_loadingTags || m_postState == PostState::fetching) {
        m_body->setCurrentWidget(m_spinnerPage);
    } else {
        m_body->setCurrentWidget(m_postState == PostState::missing ? m_missingPage : m_formPage);
    }
    m_publish->setEnabled(!m_submitting && !m_uploading && m_postState == PostState::ready);
    m_publishSpinner->setVisible(m_submitting);
    m_addImage->setEnabled(!m_uploading);
    m_uploadSpinner->setVisible(m_uploading);
    // Emitted on each call, whether or not anything changed, so listeners have to compare for
    // themselves.
    Q_EMIT stateChanged();
}
