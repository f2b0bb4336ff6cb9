// SPDX-License-Identifier: GPL-3.0-or-later
// Where the window opens on X11, frame and all: by the time the window is first painted, the
// program has asked for the place where its frame comes out centred. On an X display of the
// test's own (on_xvfb.sh), under a stand-in window manager that states the size of its frame
// as the desktop conventions have it (_NET_FRAME_EXTENTS), when asked or before the window
// shows. What the program has asked for is what the test checks at that paint: where the
// window is on the screen at that moment depends also on how soon the window manager
// grants the move.
#include "platform/toolkit/windowplacement.h"
#include "platform/toolkit/x11event.h"
#include "waitfor.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A window manager as small as the placement needs, with an X connection and a thread of
// its own, as a real one has a process of its own. It grants every window's map and
// configure requests as asked (it draws no frame, and leaves the window where the client
// put it), and states the extents of its frame on a window whenever a client asks
// (_NET_REQUEST_FRAME_EXTENTS), and, if told to, as soon as the window is created. It
// keeps where each window was last asked to be.
class StandInWindowManager
{
public:
    StandInWindowManager()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            m_failure = QStringLiteral("no X display to manage (DISPLAY=%1)")
                            .arg(QString::fromLocal8Bit(qgetenv("DISPLAY")));
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t redirect =
            XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        if (xcb_generic_error_t *error =
                xcb_request_check(m_connection,
                                  xcb_change_window_attributes_checked(m_connection, root,
                                                                       XCB_CW_EVENT_MASK,
                                                                       &redirect))) {
            std::free(error);
            m_failure = QStringLiteral("another window manager runs on this display");
            return;
        }
        m_request = platform::InternAtom(m_connection, "_NET_REQUEST_FRAME_EXTENTS");
        m_extents = platform::InternAtom(m_connection, "_NET_FRAME_EXTENTS");
        m_stop = platform::InternAtom(m_connection, "KESTRANE_TEST_STOP");
        m_sync = platform::InternAtom(m_connection, "KESTRANE_TEST_SYNC");
        const xcb_atom_t supported[] = { m_request, m_extents };
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, root,
                            platform::InternAtom(m_connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 32,
                            2, supported);
        // The window its own messages go to.
        m_own = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_own, root, -1, -1, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_flush(m_connection);
        m_thread = std::thread([this] { Run(); });
    }

    ~StandInWindowManager()
    {
        if (m_thread.joinable()) {
            SendToSelf(m_stop, 0);
            m_thread.join();
        }
        xcb_disconnect(m_connection);
    }
    StandInWindowManager(const StandInWindowManager &) = delete;
    StandInWindowManager &operator=(const StandInWindowManager &) = delete;

    // Empty while it manages the display; otherwise why it does not.
    QString Failure() const { return m_failure; }

    // The frame it states for the windows from now on, and whether it states it on each
    // window as soon as the window is created, before any client asks.
    void Frame(const QMargins &extents, bool onCreation)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_frame = extents;
        m_onCreation = onCreation;
    }

    // Where the client on connection has asked window to be with every request it has
    // made so far (its requests come to the manager as events, in the order made: once
    // the client's requests have all been carried out and the manager has handled a
    // message of its own sent after that, it has handled them all). Empty if the manager
    // does not get that far within 5 s, or does not know the window.
    std::optional<QPoint> AskedPosition(xcb_connection_t *client, xcb_window_t window)
    {
        std::free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint32_t mark = ++m_syncsSent;
        SendToSelf(m_sync, mark);
        if (!m_synced.wait_for(lock, std::chrono::seconds(5),
                               [&] { return m_syncsHandled >= mark; }))
            return std::nullopt;
        const auto asked = m_asked.find(window);
        return asked == m_asked.end() ? std::nullopt : std::optional<QPoint>(asked->second);
    }

private:
    void SendToSelf(xcb_atom_t type, uint32_t value)
    {
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_own;
        message.type = type;
        message.data.data32[0] = value;
        xcb_send_event(m_connection, 0, m_own, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
    }

    void Run()
    {
        bool stopped = false;
        while (!stopped) {
            xcb_generic_event_t *event = xcb_wait_for_event(m_connection);
            if (!event)
                return; // the display went away
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                stopped = Handle(event);
            }
            std::free(event);
            xcb_flush(m_connection);
            m_synced.notify_all();
        }
    }

    // What a manager does with each event, in the order they come; true on the stop
    // message. With m_mutex held.
    bool Handle(const xcb_generic_event_t *event)
    {
        switch (event->response_type & ~0x80) {
        case XCB_CREATE_NOTIFY: {
            const auto *created = reinterpret_cast<const xcb_create_notify_event_t *>(event);
            m_asked[created->window] = QPoint(created->x, created->y);
            if (m_onCreation && created->window != m_own)
                StateFrame(created->window);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto *message = reinterpret_cast<const xcb_client_message_event_t *>(event);
            if (message->window == m_own && message->type == m_stop)
                return true;
            if (message->window == m_own && message->type == m_sync)
                m_syncsHandled = message->data.data32[0];
            else if (message->type == m_request)
                StateFrame(message->window);
            break;
        }
        case XCB_MAP_REQUEST:
            xcb_map_window(m_connection,
                           reinterpret_cast<const xcb_map_request_event_t *>(event)->window);
            break;
        case XCB_CONFIGURE_REQUEST:
            Grant(*reinterpret_cast<const xcb_configure_request_event_t *>(event));
            break;
        default:
            break;
        }
        return false;
    }

    void Grant(const xcb_configure_request_event_t &asked)
    {
        QPoint &position = m_asked[asked.window];
        if (asked.value_mask & XCB_CONFIG_WINDOW_X)
            position.setX(asked.x);
        if (asked.value_mask & XCB_CONFIG_WINDOW_Y)
            position.setY(asked.y);
        // The fields in the order of their bits in the mask, as the request takes them.
        const uint32_t fields[] = { uint32_t(int32_t(asked.x)),
                                    uint32_t(int32_t(asked.y)),
                                    asked.width,
                                    asked.height,
                                    asked.border_width,
                                    asked.sibling,
                                    asked.stack_mode };
        uint32_t values[std::size(fields)];
        uint16_t mask = 0;
        int count = 0;
        for (unsigned bit = 0; bit < std::size(fields); ++bit) {
            if (asked.value_mask & (1u << bit)) {
                mask |= uint16_t(1u << bit);
                values[count++] = fields[bit];
            }
        }
        xcb_configure_window(m_connection, asked.window, mask, values);
    }

    // _NET_FRAME_EXTENTS: left, right, top, bottom.
    void StateFrame(xcb_window_t window)
    {
        const uint32_t extents[] = { uint32_t(m_frame.left()), uint32_t(m_frame.right()),
                                     uint32_t(m_frame.top()), uint32_t(m_frame.bottom()) };
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, m_extents,
                            XCB_ATOM_CARDINAL, 32, 4, extents);
    }

    xcb_connection_t *m_connection = nullptr;
    QString m_failure;
    xcb_window_t m_own = XCB_WINDOW_NONE;
    xcb_atom_t m_request = XCB_ATOM_NONE;
    xcb_atom_t m_extents = XCB_ATOM_NONE;
    xcb_atom_t m_stop = XCB_ATOM_NONE;
    xcb_atom_t m_sync = XCB_ATOM_NONE;
    std::thread m_thread;

    std::mutex m_mutex; // what follows, between the manager's thread and the test's
    QMargins m_frame;
    bool m_onCreation = false;
    std::map<xcb_window_t, QPoint> m_asked;
    uint32_t m_syncsSent = 0;
    uint32_t m_syncsHandled = 0;
    std::condition_variable m_synced;
};

xcb_connection_t *QtConnection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The frame extents on the window, as the X server holds them.
std::optional<QMargins> ExtentsOn(xcb_window_t window)
{
    xcb_connection_t *connection = QtConnection();
    return platform::FrameExtentsOn(connection, window,
                                    platform::InternAtom(connection, "_NET_FRAME_EXTENTS"));
}

// Where the X server has the window's top left corner, on the screen.
QPoint PositionOnServer(xcb_window_t window)
{
    xcb_connection_t *connection = QtConnection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_translate_coordinates_reply_t *reply =
        xcb_translate_coordinates_reply(connection,
                                        xcb_translate_coordinates(connection, window, root, 0, 0),
                                        nullptr);
    const QPoint position = reply ? QPoint(reply->dst_x, reply->dst_y) : QPoint(-1, -1);
    std::free(reply);
    return position;
}

// Where the program has asked the window to be by the time it first paints it. Watching
// from after CentreOnScreen, it sees that paint before the program does.
class FirstPaint : public QObject
{
public:
    FirstPaint(QWidget *window, StandInWindowManager &manager)
        : m_window(window), m_manager(manager)
    {
        window->installEventFilter(this);
    }

    bool Seen() const { return m_seen; }
    std::optional<QPoint> Asked() const { return m_asked; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            m_asked = m_manager.AskedPosition(QtConnection(), xcb_window_t(m_window->winId()));
        }
        return false;
    }

private:
    QWidget *m_window;
    StandInWindowManager &m_manager;
    bool m_seen = false;
    std::optional<QPoint> m_asked;
};

} // namespace

class TestWindowPlacement : public QObject
{
    Q_OBJECT

public:
    explicit TestWindowPlacement(StandInWindowManager &manager) : m_manager(manager) { }

private slots:
    void initTestCase();
    void firstPaintIsCentredFrameAndAll_data();
    void firstPaintIsCentredFrameAndAll();

private:
    StandInWindowManager &m_manager;
};

void TestWindowPlacement::initTestCase()
{
    QVERIFY2(m_manager.Failure().isEmpty(), qPrintable(m_manager.Failure()));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void TestWindowPlacement::firstPaintIsCentredFrameAndAll_data()
{
    QTest::addColumn<QMargins>("frame");
    QTest::addColumn<bool>("statedOnCreation");

    // Thicker above than below and left than right, as a title bar makes a frame: placed
    // for no frame, the window would be 7 px too high and 1 px too far left.
    const QMargins titled(4, 24, 2, 10);
    QTest::newRow("asked: a titled frame") << titled << false;
    QTest::newRow("asked: no frame") << QMargins() << false;
    QTest::newRow("stated before the window shows: a titled frame") << titled << true;
    QTest::newRow("stated before the window shows: no frame") << QMargins() << true;
}

void TestWindowPlacement::firstPaintIsCentredFrameAndAll()
{
    QFETCH(QMargins, frame);
    QFETCH(bool, statedOnCreation);
    m_manager.Frame(frame, statedOnCreation);

    QWidget window;
    const QSize client(300, 200);
    window.resize(client);
    const auto id = xcb_window_t(window.winId());
    if (statedOnCreation)
        WAIT_VERIFY2(ExtentsOn(id) == frame,
                     "the stand-in window manager did not state its frame on the new window");
    platform::CentreOnScreen(&window);
    FirstPaint first(&window, m_manager);
    window.show();

    const QRect area = window.screen()->availableGeometry();
    const QSize framed = client.grownBy(frame);
    const QPoint frameCorner = area.topLeft()
        + QPoint((area.width() - framed.width()) / 2, (area.height() - framed.height()) / 2);
    const QRect centred(frameCorner + QPoint(frame.left(), frame.top()), client);

    WAIT_VERIFY2(first.Seen(), "the window was not painted");
    QVERIFY2(first.Asked(),
             "the stand-in window manager did not say where the window was asked to be");
    const QPoint askedByTheFirstPaint = *first.Asked();
    QCOMPARE(askedByTheFirstPaint, centred.topLeft());
    // And there it is, once the manager has granted the program's requests.
    WAIT_COMPARE(PositionOnServer(id), centred.topLeft());
    WAIT_COMPARE(window.geometry(), centred);
}

int main(int argc, char **argv)
{
    // The manager first, as a desktop's runs before the program starts.
    StandInWindowManager manager;
    QApplication app(argc, argv);
    TestWindowPlacement test(manager);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowplacement.moc"
