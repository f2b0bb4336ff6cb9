// SPDX-License-Identifier: GPL-3.0-or-later
// The window manager asked for the window's frame under X11, before the window is shown.
#include "platform/toolkit/windowplacement_system.h"

#include "platform/toolkit/x11event.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <cstdlib>

namespace platform {
namespace {

bool WindowManagerSupports(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t what)
{
    const xcb_atom_t supported = InternAtom(connection, "_NET_SUPPORTED");
    xcb_get_property_reply_t *reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0,
                                                4096),
                               nullptr);
    bool found = false;
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i)
            found = atoms[i] == what;
    }
    std::free(reply);
    return found;
}

// An X11 window manager frames a window only when it maps it, but one that follows the
// desktop conventions says beforehand how large the frame will be, when asked with
// _NET_REQUEST_FRAME_EXTENTS. Its answer comes as a property on the window, which Qt's
// window watches: the question is put and left, and the answer is taken from the event
// queue when it comes (a manager answers within a few milliseconds), so nothing waits.
class FrameQuestion : public QObject, public QAbstractNativeEventFilter
{
public:
    // Listened for no longer than this: a manager that has not answered by then never will.
    static constexpr int kListenMs = 250;

    FrameQuestion(QWidget *window, xcb_connection_t *connection, xcb_atom_t extents,
                  std::function<void(const QMargins &)> answered)
        : QObject(window), m_connection(connection), m_window(xcb_window_t(window->winId())),
          m_extents(extents), m_answered(std::move(answered))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        QTimer::singleShot(kListenMs, this, [this] { deleteLater(); });
    }
    ~FrameQuestion() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (!m_answered)
            return false;
        const auto *notify =
            X11EventOfType<xcb_property_notify_event_t>(eventType, message, XCB_PROPERTY_NOTIFY);
        if (!notify || notify->window != m_window || notify->atom != m_extents
            || notify->state != XCB_PROPERTY_NEW_VALUE)
            return false;
        if (const std::optional<QMargins> answer =
                FrameExtentsOn(m_connection, m_window, m_extents)) {
            // Once only: the filter stays installed until deleteLater() has run.
            const auto answered = std::move(m_answered);
            m_answered = nullptr;
            deleteLater();
            answered(*answer);
        }
        return false; // Qt's window sees the property change too
    }

private:
    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    xcb_atom_t m_extents;
    std::function<void(const QMargins &)> m_answered;
};

} // namespace

std::optional<QMargins> AskFrameMargins(QWidget *window,
                                        std::function<void(const QMargins &)> answered)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t request = InternAtom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = InternAtom(connection, "_NET_FRAME_EXTENTS");
    if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE
        || !WindowManagerSupports(connection, root, request))
        return std::nullopt;
    if (const std::optional<QMargins> known = FrameExtentsOn(connection, id, extents))
        return known;

    new FrameQuestion(window, connection, extents, std::move(answered));
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    return std::nullopt;
}

} // namespace platform
