#include "main/test_registry.h"
#include "platform/window_translucency.h"

#include <QProcess>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

xcb_atom_t atomNamed(xcb_connection_t* connection, const QByteArray& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

// Takes the compositing-manager selection of `screen` the way a compositor does: with a window of its own.
void claimCompositorSelection(xcb_connection_t* connection, int screen) {
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t owner = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, owner, root->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(connection, owner, atomNamed(connection, "_NET_WM_CM_S" + QByteArray::number(screen)),
                            XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

} // namespace

class WindowTranslucencyTest : public QObject {
    Q_OBJECT

    QProcess m_server;
    QByteArray m_display;

    Connection connect() const {
        Connection connection(xcb_connect(m_display.constData(), nullptr));
        if (xcb_connection_has_error(connection.get())) {
            return nullptr;
        }
        return connection;
    }

private Q_SLOTS:
    // A display server of the test's own, so what other clients own on the desktop does not matter.
    void initTestCase() {
        m_server.setProgram(QStringLiteral("Xvfb"));
        m_server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                               QStringLiteral("64x64x24")});
        m_server.start();
        QVERIFY2(m_server.waitForStarted(), "Xvfb could not start: scripts/install-deps.sh installs it");
        while (!m_server.canReadLine() && m_server.waitForReadyRead(10000)) {
        }
        const QByteArray number = m_server.readLine().trimmed();
        QVERIFY2(!number.isEmpty(), "Xvfb named no display");
        m_display = ':' + number;
    }

    void cleanupTestCase() {
        m_server.terminate();
        m_server.waitForFinished();
    }

    // No manager has ever run, one holds the selection, one held it and quit; each for the screen asked.
    void compositingManagerFollowsTheSelection() {
        Connection client = connect();
        QVERIFY(client);
        QCOMPARE(x11CompositingManagerRunning(client.get(), 0), std::optional<bool>(false));

        {
            Connection compositor = connect();
            QVERIFY(compositor);
            claimCompositorSelection(compositor.get(), 0);
            QCOMPARE(x11CompositingManagerRunning(client.get(), 0), std::optional<bool>(true));
            // The selection is per screen: a manager of screen 0 composites nothing on screen 1.
            QCOMPARE(x11CompositingManagerRunning(client.get(), 1), std::optional<bool>(false));
        }
        // The server drops a selection when its owner's window goes with its connection.
        QTRY_COMPARE(x11CompositingManagerRunning(client.get(), 0), std::optional<bool>(false));
    }
};

PELORA_TEST_GUILESS_MAIN(WindowTranslucencyTest)
#include "window_translucency_test.moc"
