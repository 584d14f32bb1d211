#pragma once

#include "models/community_model.h"
#include "screens/community/community_form_screen.h"

// "编辑社群": the name, description and icon of a community as its home held it.
class EditCommunityScreen : public CommunityFormScreen {
    Q_OBJECT
public:
    EditCommunityScreen(qint64 communityId, CommunityDetail detail,
                        std::optional<CommunityPageHooks> hooks = std::nullopt, QWidget* parent = nullptr);

    qint64 communityId() const { return m_communityId; }

protected:
    QCoro::Task<std::optional<QString>> send(QString name, QString descript) override;

private:
    qint64 m_communityId;
    CommunityDetail m_detail;
};
