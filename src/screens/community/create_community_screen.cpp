#include "screens/community/create_community_screen.h"

#include "repositories/community_repository.h"
#include "utils/async/page_wait.h"

namespace {

// Stateless; kept for the life of the process because a coroutine member call keeps its object's address.
const CommunityRepository kCreateCommunityRepository;

} // namespace

CreateCommunityScreen::CreateCommunityScreen(std::optional<CommunityPageHooks> hooks, QWidget* parent)
    : CommunityFormScreen(Texts{QStringLiteral("新建社群"), QStringLiteral("创建"),
                                QStringLiteral("创建中..."), QStringLiteral("点击设置社群图标"),
                                QStringLiteral("例如：股票买卖交流群"), QStringLiteral("创建成功"), true},
                          hooks ? std::move(*hooks) : CommunityPageHooks::defaults(), parent) {
    setObjectName(QStringLiteral("CreateCommunityScreen"));
}

QCoro::Task<std::optional<QString>> CreateCommunityScreen::send(QString name, QString descript) {
    PageWait<ApiResponse<qint64>> creating =
        whilePageLives(
            this, kCreateCommunityRepository.createCommunity(std::move(name), std::move(descript), m_avatarMedia));
    const ApiResponse<qint64> response = co_await std::move(creating);
    // A success without the new community's id created nothing the user can open.
    if (response.success && response.result.value_or(0) > 0) {
        co_return std::nullopt;
    }
    co_return response.failureText(QStringLiteral("创建失败"));
}
