/*
 * Fills the shared community form with a community's present name, description and icon, and sends
 * the edited values back as an update. The constructor copies the held detail into the fields;
 * send() then makes the request, falling back on that same detail for the icon.
 */
#include "screens/community/edit_community_screen.h"

#include "repositories/community_repository.h"
#include "utils/async/page_wait.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const CommunityRepository kEditCommunityRepository;

} // namespace

EditCommunityScreen::EditCommunityScreen(qint64 communityId, CommunityDetail detail,
                                         std::optional<CommunityPageHooks> hooks, QWidget* parent)
    : CommunityFormScreen(Texts{QStringLiteral("编辑社群"), QStringLiteral("保存"),
                                QStringLiteral("保存中..."), QStringLiteral("点击更换社群图标"),
                                QStringLiteral("例如：某某小区业主会 / 全栈开发交流群"),
                                QStringLiteral("保存成功"), false},
                          hooks ? std::move(*hooks) : CommunityPageHooks::defaults(), parent)
    , m_communityId(communityId)
    , m_detail(std::move(detail)) {
    setObjectName(QStringLiteral("EditCommunityScreen"));
    setProperty("communityId", QString::number(communityId));
    // Read from m_detail, because the parameter was already moved from in the initialiser list.
    nameField()->setText(m_detail.name);
    descriptionField()->setPlainText(m_detail.descript);
    m_avatarMedia = m_detail.avatarMedia;
    m_avatarAddress = m_detail.avatar;
    // Comes after both avatar members are set, so the refresh finds the held icon.
    refreshTile();
}

QCoro::Task<std::optional<QString>> EditCommunityScreen::send(QString name, QString descript) {
    // The community's icon goes again unless a new one was uploaded.
    const std::optional<AvatarMediaModel> icon = m_avatarMedia ? m_avatarMedia : m_detail.avatarMedia;
    PageWait<ApiResponse<bool>> saving =
        whilePageLives(
            this, kEditCommunityRepository.updateCommunity(m_communityId, std::move(name), std::move(descript), icon));
    const ApiResponse<bool> response = co_await std::move(saving);
    // The result is optional: a success that carries false or no value at all counts as a failure
    // too.
    if (response.success && response.result == true) {
        co_return std::nullopt;
    }
    // Any text returned means failure; nullopt above is the only success answer.
    co_return response.failureText(QStringLiteral("保存失败"));
}
