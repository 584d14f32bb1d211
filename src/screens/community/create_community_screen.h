#pragma once

#include "screens/community/community_form_screen.h"

// "新建社群": a name, an optional description and icon; the service adds the announcement channel.
class CreateCommunityScreen : public CommunityFormScreen {
    Q_OBJECT
public:
    explicit CreateCommunityScreen(std::optional<CommunityPageHooks> hooks = std::nullopt,
                                   QWidget* parent = nullptr);

protected:
    QCoro::Task<std::optional<QString>> send(QString name, QString descript) override;
};
