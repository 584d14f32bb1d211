/*
 * Serves a multipart upload API and the stored objects from memory. install registers the routes:
 * create opens a session, sign-part issues a token for a part, a PUT to the signed address stores
 * bytes and an ETag, and complete checks the parts and joins them into an object that media GETs
 * return. Derived pictures take the same path through a session of their own, tied to a source
 * object. The handlers share the session, object and asset maps, and switches such as failing PUTs
 * or ignored ranges change the answers on demand.
 */
#include "local_service/object_storage.h"

#include "local_service/endpoint_support.h"
#include "local_service/local_service.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QRandomGenerator>
#include <QUuid>

#include <zlib.h>

namespace localsvc {

namespace {

using Json = nlohmann::ordered_json;

const QString kCreate = QStringLiteral("/upload/multipart/create");
const QString kSign = QStringLiteral("/upload/multipart/sign-part");
const QString kComplete = QStringLiteral("/upload/multipart/complete");
const QString kAbort = QStringLiteral("/upload/multipart/abort");
const QString kDerivedCreate = QStringLiteral("/upload/multipart/derived/create");
const QString kDerivedComplete = QStringLiteral("/upload/multipart/derived/complete");
// Both prefixes end in a slash, because their length is cut from the request path to leave an
// upload id or object key without a leading slash.
const QString kStoragePrefix = QStringLiteral("/storage/upload/");
const QString kMediaPrefix = QStringLiteral("/media/");

constexpr qint64 kMiB = 1024 * 1024;
constexpr int kMaxParts = 10000;

// Empty when the key is absent or holds anything but a JSON integer, so "5" and 5.0 are treated as
// missing rather than converted.
std::optional<qint64> intOf(const Json& body, const char* key) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<qint64>();
}

// A refusal goes out through ServiceReply::ok with "ok" false in the body; a body of the wrong
// shape gets a 400 failure instead.
ServiceReply refused(const QString& message) {
    return ServiceReply::ok(Json{{"ok", false}, {"message", message.toStdString()}});
}

// The largest file each kind may have, as the upload configuration announces.
qint64 limitFor(const QString& kind) {
    if (kind == QStringLiteral("image")) {
        return 20 * kMiB;
    }
    if (kind == QStringLiteral("video")) {
        return 500 * kMiB;
    }
    if (kind == QStringLiteral("audio")) {
        return 50 * kMiB;
    }
    if (kind == QStringLiteral("file")) {
        return 1024 * kMiB;
    }
    // Zero marks an unknown kind. The create handler tests for it before it compares sizes.
    return 0;
}

QString folderFor(const QString& kind) {
    return kind == QStringLiteral("file") ? QStringLiteral("files") : kind;
}

// Letters, digits, dots, dashes and underscores only: object keys end up in addresses.
QString safeName(const QString& fileName) {
    QString out;
    for (const QChar c : fileName) {
        // The limit of 128 is needed because isLetterOrNumber also accepts letters of other
        // scripts. "a b.png" becomes "a_b.png", and a character made of two UTF-16 units becomes
        // two underscores.
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'.' || c == u'-' || c == u'_' ? c : u'_';
    }
    return out.isEmpty() ? QStringLiteral("file") : out;
}

QString withoutExtension(const QString& key) {
    const int slash = key.lastIndexOf(u'/');
    const int dot = key.lastIndexOf(u'.');
    // A dot counts only after the last slash: "image/7/cat.png" gives "image/7/cat", while
    // "a.b/cat" stays whole. With neither a dot nor a slash both positions are -1 and the key is
    // returned unchanged.
    return dot > slash ? key.left(dot) : key;
}

// The gzip member format, as a server that compresses on the fly sends it.
QByteArray gzipped(const QByteArray& bytes) {
    z_stream stream{};
    // In zlib, 15 is the largest window and adding 16 selects the gzip wrapper instead of the zlib
    // one.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        return {};
    }
    // deflateBound needs the initialised stream and gives the worst-case size, so a single deflate
    // call with Z_FINISH can complete. The buffer is cut to the bytes really written afterwards; a
    // failure gives an empty array.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(bytes.size()))), Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return done ? out : QByteArray();
}

PlainReply plainStatus(int status, const QByteArray& text = {}) {
    PlainReply reply;
    reply.status = status;
    reply.body = text;
    if (!text.isEmpty()) {
        reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
    }
    return reply;
}

} // namespace

ObjectStorage::ObjectStorage(LocalService& service)
    : m_service(service) {}

// A positive count fails that many PUTs and then lets them through, a negative one fails them
// until this is called again or clear runs, and 0 turns failing off.
void ObjectStorage::failPuts(int status, int times) {
    m_failPutStatus = status;
    m_failPutTimes = times;
}

// The pointer leads into the session hash: do not keep it across a later insert or clear.
const ObjectStorage::Session* ObjectStorage::session(const QString& uploadId) const {
    const auto it = m_sessions.constFind(uploadId);
    return it == m_sessions.constEnd() ? nullptr : &*it;
}

std::optional<QByteArray> ObjectStorage::object(const QString& objectKey) const {
    const auto it = m_objects.constFind(objectKey);
    return it == m_objects.constEnd() ? std::nullopt : std::optional<QByteArray>(*it);
}

std::optional<ObjectStorage::Json> ObjectStorage::asset(qint64 assetId) const {
    const auto it = m_assets.constFind(assetId);
    return it == m_assets.constEnd() ? std::nullopt : std::optional<Json>(*it);
}

// Drops the stored data, the recorded calls and the test switches. The asset counter is left
// alone, so ids given before a clear are not given again, and the clock function stays set too.
void ObjectStorage::clear() {
    m_assets.clear();
    m_processingUploads = false;
    m_sessions.clear();
    m_order.clear();
    m_objects.clear();
    m_derived.clear();
    m_ignoreRange.clear();
    m_stallAfter.clear();
    m_mediaFailures.clear();
    m_redirects.clear();
    m_misplaceRange.clear();
    m_gzipEncoded.clear();
    m_putHeaders.clear();
    m_mediaGets.clear();
    m_lastMediaHeaders.clear();
    m_requests.clear();
    m_putCount = 0;
    m_putTimesMs.clear();
    m_failPutStatus = 0;
    m_failPutTimes = 0;
    // Back to the default size rather than to empty, so create announces a part size again.
    m_answeredPartSize = Json(kPartSizeBytes);
    m_signedUrlOrigin.clear();
}

// The upload id, owner, object key and provider must all agree. An unknown id and another user's
// session both give null, so the handlers answer them alike. The result may be changed in place,
// but it must not be held across an insert into the sessions.
ObjectStorage::Session* ObjectStorage::ownSession(const Json& body, qint64 userId) {
    const auto it = m_sessions.find(stringField(body, "uploadId"));
    if (it == m_sessions.end() || it->ownerId != userId || it->objectKey != stringField(body, "objectKey") ||
        stringField(body, "providerKey") != QLatin1String(kProviderKey)) {
        return nullptr;
    }
    return &*it;
}

void ObjectStorage::install() {
    // The handlers keep this pointer, so the object must stay alive and at the same address for as
    // long as the routes can be called.
    ObjectStorage* self = this;
    // Every control call: signed-in users only, bodies recorded for the tests.
    auto endpoint = [self](const QString& path, std::function<ServiceReply(const Json&, qint64)> handler) {
        self->m_service.addSealedEndpoint(
            HttpMethod::Post, path, [self, path, handler](const SealedRequest& r) {
                if (!r.actingUserId) {
                    return r.unauthorized();
                }
                // Recorded before the shape check, so malformed bodies are kept as well; calls
                // without a signed-in user are not.
                self->m_requests[path].append(r.body);
                if (!r.body.is_object()) {
                    return ServiceReply::failure(400, QStringLiteral("参数错误"));
                }
                return handler(r.body, *r.actingUserId);
            });
    };

    // The records of the known asset ids, each once, in the order asked; unknown ids are left out.
    self->m_service.addSealedEndpoint(
        HttpMethod::Post, QStringLiteral("/media/asset/batch"), [self](const SealedRequest& r) {
            if (!r.actingUserId) {
                return r.unauthorized();
            }
            if (!r.body.is_array()) {
                return ServiceReply::failure(400, QStringLiteral("参数错误"));
            }
            Json records = Json::array();
            QList<qint64> seen;
            for (const Json& id : r.body) {
                // A bad or repeated entry is skipped without failing the batch: [5, "x", 5, 9]
                // looks up 5 and 9.
                if (!id.is_number_integer() || seen.contains(id.get<qint64>())) {
                    continue;
                }
                seen.append(id.get<qint64>());
                if (const auto it = self->m_assets.constFind(id.get<qint64>());
                    it != self->m_assets.constEnd()) {
                    records.push_back(*it);
                }
            }
            return ServiceReply::ok(records);
        });

    // A new session: one per file, owned by its creator.
    endpoint(kCreate, [self](const Json& body, qint64 userId) {
        const QString kind = stringField(body, "kind");
        const QString fileName = stringField(body, "fileName").trimmed();
        const std::optional<qint64> fileSize = intOf(body, "fileSize");
        // The kind is tested here because a limit of 0 would otherwise report an unknown kind as a
        // file that is too large.
        if (limitFor(kind) == 0 || fileName.isEmpty() || !fileSize || *fileSize < 1) {
            return refused(QStringLiteral("参数错误"));
        }
        if (*fileSize > limitFor(kind)) {
            return refused(QStringLiteral("文件过大"));
        }
        Session session;
        session.ownerId = userId;
        session.uploadId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        session.kind = kind;
        session.fileName = fileName;
        session.fileSize = *fileSize;
        // User 7 uploading "a b.txt" as a file under an id that begins with 1b2c3d4e gets
        // "files/7/1b2c3d4e-a_b.txt". The id part keeps apart uploads of the same name.
        session.objectKey = QStringLiteral("%1/%2/%3-%4")
                                .arg(folderFor(kind))
                                .arg(userId)
                                .arg(session.uploadId.left(8), safeName(fileName));
        // The session adopts the configured part size only if it is an integer from 1 byte to 100
        // MiB; otherwise it keeps its initial one. The reply below repeats the configured value as
        // it is, whatever its type, and leaves the field out when none is set.
        const std::optional<Json>& answered = self->m_answeredPartSize;
        if (answered && answered->is_number_integer() && answered->get<qint64>() > 0 &&
            answered->get<qint64>() <= 100 * kMiB) {
            session.partSizeBytes = answered->get<qint64>();
        }
        self->m_sessions.insert(session.uploadId, session);
        // The hash has no order of its own, so the order of creation is kept beside it.
        self->m_order.append(session.uploadId);
        Json result{{"ok", true},
                    {"providerKey", kProviderKey},
                    {"objectKey", session.objectKey.toStdString()},
                    {"uploadId", session.uploadId.toStdString()},
                    {"path", ("/" + session.objectKey).toStdString()}};
        if (answered) {
            result["partSizeBytes"] = *answered;
        }
        result["expiresSeconds"] = 600;
        return ServiceReply::ok(result);
    });

    // Serves main and derived sessions alike, since the derived kind is not looked at. Part
    // numbers run from 1 to kMaxParts.
    endpoint(kSign, [self](const Json& body, qint64 userId) {
        Session* session = self->ownSession(body, userId);
        const std::optional<qint64> partNumber = intOf(body, "partNumber");
        if (!session || session->state != State::open) {
            return refused(QStringLiteral("上传会话不存在"));
        }
        if (!partNumber || *partNumber < 1 || *partNumber > kMaxParts) {
            return refused(QStringLiteral("分片编号无效"));
        }
        const QString token = QString::number(QRandomGenerator::global()->generate64(), 16);
        // Signing the same part again replaces its token, so the address given earlier stops
        // working.
        session->tokens.insert(int(*partNumber), token);
        // The override changes just the origin written into the address; the path and token stay
        // the same.
        const QString origin =
            self->m_signedUrlOrigin.isEmpty() ? self->m_service.origin() : self->m_signedUrlOrigin;
        const QString url = QStringLiteral("%1%2%3/%4?token=%5")
                                .arg(origin, kStoragePrefix, session->uploadId)
                                .arg(*partNumber)
                                .arg(token);
        return ServiceReply::ok(Json{{"ok", true}, {"uploadUrl", url.toStdString()}});
    });

    // The parts must be 1..n in order, each as stored and tagged, every one but the last of the part size,
    // adding up to the file's size.
    auto checkParts = [](const Session& session, const Json& body,
                         qint64 expectedSize) -> std::optional<QString> {
        const auto list = body.find("parts");
        if (list == body.end() || !list->is_array() || list->empty()) {
            return QStringLiteral("缺少分片");
        }
        qint64 total = 0;
        int expected = 1;
        for (const Json& part : *list) {
            const std::optional<qint64> number = part.is_object() ? intOf(part, "partNumber") : std::nullopt;
            // Numbers must run without gaps or repeats: a list of 1, 3 fails at its second entry,
            // where 2 is expected.
            if (!number || *number != expected) {
                return QStringLiteral("分片顺序错误");
            }
            // The tag must equal the one the PUT answered, its quotes included.
            if (!session.parts.contains(expected) ||
                session.eTags.value(expected) != stringField(part, "eTag")) {
                return QStringLiteral("分片校验失败");
            }
            const qint64 size = session.parts.value(expected).size();
            // The last part is exempt from the size rule, and so is a lone part. With a part size
            // of 8 MiB, a 20 MiB file has to arrive as 8, 8 and 4.
            const bool lastPart = expected == int(list->size());
            if (!lastPart && size != session.partSizeBytes) {
                return QStringLiteral("分片大小错误");
            }
            total += size;
            ++expected;
        }
        // A negative expected size would skip this check; both callers pass the size announced at
        // creation.
        if (expectedSize >= 0 && total != expectedSize) {
            return QStringLiteral("文件大小不符");
        }
        return std::nullopt;
    };
    // Call this after checkParts has passed: a missing part would add no bytes and raise no error.
    // Stored parts beyond the count are dropped, and the completed state stops further signing,
    // PUTs and completion.
    auto assemble = [self](Session& session, qsizetype count) {
        QByteArray bytes;
        for (int n = 1; n <= count; ++n) {
            bytes += session.parts.value(n);
        }
        self->m_objects.insert(session.objectKey, bytes);
        session.parts.clear();
        session.state = State::completed;
    };

    endpoint(kComplete, [self, checkParts, assemble](const Json& body, qint64 userId) {
        Session* session = self->ownSession(body, userId);
        // Derived sessions are turned away here because they have their own completion, which
        // links the picture to its source.
        if (!session || session->state != State::open || !session->derivedKind.isEmpty()) {
            return refused(QStringLiteral("上传会话不存在"));
        }
        const std::optional<qint64> fileSize = intOf(body, "fileSize");
        // The size has to be repeated and must match the one given at creation; the parts are then
        // checked against it.
        if (!fileSize || *fileSize != session->fileSize) {
            return refused(QStringLiteral("文件大小不符"));
        }
        if (const std::optional<QString> fault = checkParts(*session, body, *fileSize)) {
            return refused(*fault);
        }
        assemble(*session, body["parts"].size());
        Json result{{"ok", true}, {"path", ("/" + session->objectKey).toStdString()}};
        // Picture paths are known here if the derived sessions were completed before the main one.
        // While m_processingUploads is set they are withheld, and processStatus is 1 instead of 3.
        const QHash<QString, QString> derived = self->m_processingUploads
                                                    ? QHash<QString, QString>()
                                                    : self->m_derived.value(session->objectKey);
        if (derived.contains(QStringLiteral("imageThumb"))) {
            result["thumbnailPath"] = derived.value(QStringLiteral("imageThumb")).toStdString();
        }
        if (derived.contains(QStringLiteral("videoPoster"))) {
            result["posterPath"] = derived.value(QStringLiteral("videoPoster")).toStdString();
        }
        const qint64 assetId = self->m_nextAssetId++;
        result["assetId"] = assetId;
        result["processStatus"] = self->m_processingUploads ? 1 : 3;
        // The batch endpoint returns this copy of the answer, with "ok" dropped and "assetId"
        // stored as "id".
        Json record = result;
        record.erase("ok");
        record.erase("assetId");
        record["id"] = assetId;
        self->m_assets.insert(assetId, record);
        return ServiceReply::ok(result);
    });

    endpoint(kAbort, [self](const Json& body, qint64 userId) {
        Session* session = self->ownSession(body, userId);
        // A completed upload can't be aborted, but aborting twice is accepted. The session stays
        // in the map in its aborted state, so it can still be looked up, while its parts and
        // tokens are released.
        if (!session || session->state == State::completed) {
            return refused(QStringLiteral("上传会话不存在"));
        }
        session->state = State::aborted;
        session->parts.clear();
        session->tokens.clear();
        return ServiceReply::ok(Json{{"ok", true}});
    });

    // A derived picture of an object of the same user, open or completed.
    endpoint(kDerivedCreate, [self](const Json& body, qint64 userId) {
        const QString source = stringField(body, "sourceObjectKey");
        const QString derivedKind = stringField(body, "derivedKind");
        const std::optional<qint64> fileSize = intOf(body, "fileSize");
        const Session* main = nullptr;
        // Sessions are keyed by upload id, so finding one by object key takes a scan. Derived
        // sessions are passed over, which keeps a thumbnail from being the source of another
        // picture.
        for (const Session& candidate : std::as_const(self->m_sessions)) {
            if (candidate.objectKey == source && candidate.derivedKind.isEmpty()) {
                main = &candidate;
            }
        }
        if (!main || main->ownerId != userId || main->state == State::aborted ||
            stringField(body, "providerKey") != QLatin1String(kProviderKey)) {
            return refused(QStringLiteral("源文件不存在"));
        }
        if ((derivedKind != QStringLiteral("imageThumb") && derivedKind != QStringLiteral("videoPoster")) ||
            !fileSize || *fileSize < 1 || *fileSize > 20 * kMiB) {
            return refused(QStringLiteral("参数错误"));
        }
        Session session;
        session.ownerId = userId;
        session.uploadId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        session.kind = QStringLiteral("image");
        session.sourceObjectKey = source;
        session.derivedKind = derivedKind;
        session.fileSize = *fileSize;
        // "image/7/1b2c3d4e-cat.png" gives "image/7/1b2c3d4e-cat_thumb.jpg". serveMedia looks for
        // the same two suffixes, so change them together.
        session.objectKey = withoutExtension(source) + (derivedKind == QStringLiteral("imageThumb")
                                                            ? QStringLiteral("_thumb.jpg")
                                                            : QStringLiteral("_poster.jpg"));
        self->m_sessions.insert(session.uploadId, session);
        self->m_order.append(session.uploadId);
        // The part size announced here is the constant; the configured answer of the create call
        // plays no part.
        return ServiceReply::ok(Json{{"ok", true},
                                     {"kind", "image"},
                                     {"providerKey", kProviderKey},
                                     {"objectKey", session.objectKey.toStdString()},
                                     {"uploadId", session.uploadId.toStdString()},
                                     {"path", ("/" + session.objectKey).toStdString()},
                                     {"partSizeBytes", kPartSizeBytes},
                                     {"expiresSeconds", 600}});
    });

    endpoint(kDerivedComplete, [self, checkParts, assemble](const Json& body, qint64 userId) {
        Session* session = self->ownSession(body, userId);
        if (!session || session->state != State::open || session->derivedKind.isEmpty()) {
            return refused(QStringLiteral("上传会话不存在"));
        }
        // The size comes from the session, so the body needs just the parts and the fields
        // ownSession compares.
        if (const std::optional<QString> fault = checkParts(*session, body, session->fileSize)) {
            return refused(*fault);
        }
        assemble(*session, body["parts"].size());
        // Filed under the source key and then the kind, where the main completion looks it up. A
        // second picture of the same kind replaces the path.
        self->m_derived[session->sourceObjectKey].insert(session->derivedKind, "/" + session->objectKey);
        return ServiceReply::ok(Json{{"ok", true}});
    });

    // The signed part addresses.
    m_service.addPlainRoute(kStoragePrefix, [self](const PlainRequest& r) {
        if (r.method != HttpMethod::Put) {
            return plainStatus(405);
        }
        // Counted and recorded before any failure is simulated or token checked, so refused
        // attempts show up too. The time comes from m_nowMs when it is set, otherwise from the
        // system clock.
        ++self->m_putCount;
        self->m_putHeaders.append(r.headers);
        self->m_putTimesMs.append(self->m_nowMs ? self->m_nowMs() : QDateTime::currentMSecsSinceEpoch());
        if (self->m_failPutTimes != 0) {
            // Only a positive count runs down. With 2, the first two PUTs fail and the third goes
            // through; a negative count stays as it is.
            if (self->m_failPutTimes > 0) {
                --self->m_failPutTimes;
            }
            return plainStatus(self->m_failPutStatus);
        }
        const QStringList segments = r.path.mid(kStoragePrefix.size()).split(u'/');
        bool numbered = false;
        const int partNumber = segments.size() == 2 ? segments[1].toInt(&numbered) : 0;
        const auto it = self->m_sessions.find(segments.value(0));
        // The rest of the path must be exactly an upload id and a number. The empty-token test
        // matters: for a part that was never signed, a request without a token would otherwise
        // compare empty with empty and pass.
        if (!numbered || it == self->m_sessions.end() || it->state != State::open ||
            it->tokens.value(partNumber).isEmpty() ||
            it->tokens.value(partNumber) != r.query.queryItemValue(QStringLiteral("token"))) {
            return plainStatus(403, "signature does not match");
        }
        // Sending a part again with the same token overwrites its bytes and its tag, so a retry is
        // harmless. Sizes are not checked until completion.
        it->parts.insert(partNumber, r.body);
        const QString eTag =
            u'"' + QString::fromLatin1(QCryptographicHash::hash(r.body, QCryptographicHash::Md5).toHex()) +
            u'"';
        it->eTags.insert(partNumber, eTag);
        PlainReply reply;
        reply.headers.append(qMakePair(QByteArray("ETag"), eTag.toLatin1()));
        return reply;
    });

    // Completed objects, below the provider's public base address.
    m_service.addPlainRoute(kMediaPrefix, [self](const PlainRequest& r) { return self->serveMedia(r); });
    // The media host's stored video paths ("/video/..."): the same objects under the key "video/...".
    m_service.addPlainRoute(QStringLiteral("/video/"), [self](const PlainRequest& r) {
        PlainRequest asMedia = r;
        // "/video/7/a.mp4" becomes "/media/video/7/a.mp4", so the key is "video/7/a.mp4" and
        // shares its counters and switches with the media route.
        asMedia.path = kMediaPrefix + r.path.mid(1);
        return self->serveMedia(asMedia);
    });
}

void ObjectStorage::setIgnoreRange(const QString& objectKey, bool ignore) {
    // Storing false has the same effect as having no entry, since the lookup falls back to false.
    m_ignoreRange.insert(objectKey, ignore);
}

void ObjectStorage::setStallAfter(const QString& objectKey, qint64 bytes) {
    // A negative count removes the stall; 0 is a real value and is kept.
    if (bytes < 0) {
        m_stallAfter.remove(objectKey);
    } else {
        m_stallAfter.insert(objectKey, bytes);
    }
}

QByteArray ObjectStorage::variantBytes(const QString& objectKey) {
    // A JPEG start and end marker around a marker text: enough to be told apart, not to be drawn.
    return QByteArray("\xFF\xD8\xFF\xE0") + objectKey.toUtf8() + QByteArray("\xFF\xD9");
}

PlainReply ObjectStorage::serveMedia(const PlainRequest& r) {
    if (r.method != HttpMethod::Get) {
        return plainStatus(405);
    }
    const QString key = r.path.mid(kMediaPrefix.size());
    // Counted before the switches and the lookup, so failed, redirected and unknown keys are
    // included. A configured failure wins over a redirect, and both win over a stored object.
    m_mediaGets[key] += 1;
    m_lastMediaHeaders.insert(key, r.headers);
    if (const auto failure = m_mediaFailures.constFind(key); failure != m_mediaFailures.constEnd()) {
        return plainStatus(*failure);
    }
    if (const auto redirect = m_redirects.constFind(key); redirect != m_redirects.constEnd()) {
        PlainReply moved = plainStatus(302);
        moved.headers.append(qMakePair(QByteArray("Location"), redirect->toUtf8()));
        return moved;
    }
    std::optional<QByteArray> bytes = object(key);
    if (!bytes) {
        // A picture that was not uploaded is still answered if an object with the same stem
        // exists: "video/7/a_poster.jpg" works once "video/7/a.mp4" is stored. An uploaded picture
        // comes first, as the exact key has already been tried.
        for (const QString& suffix : {QStringLiteral("_thumb.jpg"), QStringLiteral("_poster.jpg")}) {
            if (!key.endsWith(suffix)) {
                continue;
            }
            const QString stem = key.left(key.size() - suffix.size());
            for (auto it = m_objects.constBegin(); it != m_objects.constEnd(); ++it) {
                const qsizetype dot = it.key().lastIndexOf(u'.');
                if (dot > 0 && it.key().left(dot) == stem) {
                    bytes = variantBytes(key);
                    break;
                }
            }
        }
    }
    if (!bytes) {
        return plainStatus(404);
    }
    // Taken over the whole object even for a range, so a client can send it back in If-Range when
    // it resumes.
    const QByteArray eTag = '"' + QCryptographicHash::hash(*bytes, QCryptographicHash::Md5).toHex() + '"';
    QByteArray rangeHeader;
    QByteArray ifRange;
    bool acceptsGzip = false;
    for (const auto& [name, value] : r.headers) {
        if (name.compare("Accept-Encoding", Qt::CaseInsensitive) == 0) {
            acceptsGzip = value.toLower().contains("gzip");
        } else if (name.compare("Range", Qt::CaseInsensitive) == 0) {
            rangeHeader = value.trimmed();
        } else if (name.compare("If-Range", Qt::CaseInsensitive) == 0) {
            ifRange = value.trimmed();
        }
    }
    PlainReply reply;
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/octet-stream")));
    reply.headers.append(qMakePair(QByteArray("ETag"), eTag));
    reply.headers.append(qMakePair(QByteArray("Accept-Ranges"), QByteArray("bytes")));
    const qint64 size = bytes->size();
    // If If-Range names another tag, the range is dropped and the whole object is sent with the
    // default status, so a client does not join pieces of different contents.
    const bool useRange = !rangeHeader.isEmpty() && !m_ignoreRange.value(key) &&
                          (ifRange.isEmpty() || ifRange == eTag) && rangeHeader.startsWith("bytes=");
    if (useRange) {
        const QList<QByteArray> bounds = rangeHeader.mid(6).split('-');
        bool startOk = false;
        // With the misplace switch on, the requested start is ignored and the answer begins at
        // byte 0, which Content-Range then states. The start is not parsed in that case, so
        // startOk is set on the next line.
        const qint64 start = m_misplaceRange.value(key) ? 0 : bounds.value(0).toLongLong(&startOk);
        startOk = startOk || m_misplaceRange.value(key);
        bool endOk = false;
        // An open range such as "bytes=100-" runs to the last byte.
        qint64 end = bounds.value(1).isEmpty() ? size - 1 : bounds.value(1).toLongLong(&endOk);
        if (bounds.value(1).isEmpty()) {
            endOk = true;
        }
        if (!startOk || !endOk || start < 0) {
            return plainStatus(400);
        }
        // The 416 answer carries the real size, so the client can correct its request.
        if (start >= size) {
            PlainReply refused = plainStatus(416);
            refused.headers.append(
                qMakePair(QByteArray("Content-Range"), "bytes */" + QByteArray::number(size)));
            return refused;
        }
        // Both bounds are inclusive, hence the + 1 in the length. For 1000 bytes, "bytes=900-1999"
        // is cut to 900-999 and returns 100 bytes.
        end = std::min(end, size - 1);
        reply.status = 206;
        reply.headers.append(qMakePair(QByteArray("Content-Range"), "bytes " + QByteArray::number(start) +
                                                                        '-' + QByteArray::number(end) + '/' +
                                                                        QByteArray::number(size)));
        reply.body = bytes->mid(start, end - start + 1);
    } else {
        reply.body = *bytes;
    }
    // Whole answers only: a range of an encoded body would count encoded bytes.
    if (m_gzipEncoded.value(key) && acceptsGzip && reply.status == 200) {
        reply.body = gzipped(reply.body);
        reply.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    }
    if (const auto stall = m_stallAfter.constFind(key); stall != m_stallAfter.constEnd()) {
        // Set after compression, so the count refers to the bytes of the final body, and it is
        // capped at that body's length.
        reply.holdAfterBytes = std::min<qint64>(*stall, reply.body.size());
    }
    return reply;
}

} // namespace localsvc
