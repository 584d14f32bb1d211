#pragma once

// The square against the in-process local service: ann 7 (friend of ben), ben 9, cid 11 (no friends),
// signed in as ann with the upload configuration, so stored "/square/" paths resolve to the service.

#include "local_service/local_service.h"
#include "local_service/square_board.h"
#include "repositories/square_repository.h"
#include "support/local_service_fixture.h"
#include "support/run_task.h"

#include <QDateTime>

namespace squaretest {

using Json = nlohmann::ordered_json;
using testkit::kAnn;
using testkit::kBen;
using testkit::kCid;
using Post = localsvc::SquareBoard::Post;

inline Json seed() {
    return Json{
        {"users",
         {testkit::seedUser(kAnn, QStringLiteral("ann")), testkit::seedUser(kBen, QStringLiteral("ben")),
          testkit::seedUser(kCid, QStringLiteral("cid"))}},
        {"friends", {{{"userId", kAnn}, {"friendId", kBen}}}}};
}

struct Rig {
    explicit Rig(testkit::LocalServiceFixture::Options options = {})
        : fixture(seed(), options) {}

    testkit::LocalServiceFixture fixture;
    localsvc::LocalService& service = fixture.service();
    localsvc::SquareBoard& board = fixture.service().square();

    bool start(const QString& account = QStringLiteral("ann")) {
        SquareRepository::clearCaches();
        if (!fixture.start()) {
            return false;
        }
        testkit::LocalServiceFixture::SignInOptions options;
        options.withUploadConfig = true;
        return fixture.signIn(account, testkit::seedPassword(account), options);
    }

    // `count` plain posts by `author`, newest first by id, an hour apart.
    QList<qint64> addPosts(int count, qint64 author, qint64 tagId = 1) {
        QList<qint64> ids;
        const qint64 base = QDateTime::currentMSecsSinceEpoch() - 100LL * 3600 * 1000;
        for (int i = 0; i < count; ++i) {
            Post p;
            p.authorId = author;
            p.tagId = tagId;
            p.content = QStringLiteral("post %1").arg(i);
            p.contentHtml = QStringLiteral("<p>post %1</p>").arg(i);
            p.createdMs = base + qint64(board.posts().size()) * 3600 * 1000;
            ids.prepend(board.addPost(p).id);
        }
        return ids;
    }

    int count(const QString& path) { return fixture.count(path); }
};

} // namespace squaretest
