#pragma once

// The sign-in pages' world: the REST test rig (in-memory preferences and secure store, a manual clock the
// local service follows, the local service as the only API host) plus helpers to drive and read a page.

#include "../rest/rest_rig.h"
#include "support/event_pump.h"
#include "widgets/auth_page_scaffold.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace authtest {

using namespace resttest;

inline QString storedSecret(Rig& rig, const char* key) {
    const SecretResult result = rig.secrets->readNow(QString::fromLatin1(key));
    return result.isOk() ? result.value : QStringLiteral("<none>");
}

template <typename T> T* child(QWidget* page, const char* name) {
    T* found = page->findChild<T*>(QString::fromLatin1(name));
    if (!found) {
        qFatal("no child %s", name);
    }
    return found;
}

inline void typeInto(QWidget* page, const char* field, const QString& text) {
    QLineEdit* edit = child<QLineEdit>(page, field);
    edit->selectAll();
    edit->clear();
    if (!text.isEmpty()) {
        QTest::keyClicks(edit, text);
    }
}

inline void click(QWidget* page, const char* button) {
    QTest::mouseClick(child<QPushButton>(page, button), Qt::LeftButton);
}

// Pumps real time while moving the manual clock by `stepMs` whenever nothing else happens and no request is
// in flight, until the condition holds.
template <typename F> bool driveUntil(Rig& rig, F condition, qint64 stepMs = 50, int realMs = 15000) {
    return resttest::driveUntil(condition, rig.clock.clock(), stepMs, realMs);
}

inline void saveShot(QWidget* widget, const QString& name) {
    const QByteArray dir = qgetenv("PELORA_AUTH_SHOTS");
    if (!dir.isEmpty()) {
        widget->grab().save(QString::fromLocal8Bit(dir) + u'/' + name + QStringLiteral(".png"));
    }
}

} // namespace authtest
