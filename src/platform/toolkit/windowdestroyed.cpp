// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowdestroyed.h"

#include <QGuiApplication>
#include <QWidget>

#if defined(KESTRANE_HAVE_XCB) && QT_CONFIG(xcb)
#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <xcb/xcb.h>

#include <utility>
#define KESTRANE_WATCH_X11_DESTROY 1
#endif

namespace platform {

#ifdef KESTRANE_WATCH_X11_DESTROY
namespace {

// Qt selects the structure events of its top-level windows, so their DestroyNotify comes
// to the program's own connection, whoever destroyed them. Qt itself does nothing with it.
class DestroyWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    DestroyWatch(QWidget *window, std::function<void()> then)
        : QObject(window), m_window(window), m_then(std::move(then))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (m_done || !m_window || eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY)
            return false;
        // The window's id now: when the program destroys its window (or makes it again),
        // Qt lets go of the id first, so the notice of that destroy matches nothing.
        const auto *destroyed = reinterpret_cast<const xcb_destroy_notify_event_t *>(event);
        if (!m_window->internalWinId()
            || destroyed->window != xcb_window_t(m_window->internalWinId()))
            return false;
        m_done = true;
        m_then();
        return false;
    }

private:
    QPointer<QWidget> m_window;
    std::function<void()> m_then;
    bool m_done = false;
};

} // namespace
#endif

void OnDestroyedFromOutside(QWidget *window, std::function<void()> then)
{
#ifdef KESTRANE_WATCH_X11_DESTROY
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        new DestroyWatch(window, std::move(then));
#else
    Q_UNUSED(window);
    Q_UNUSED(then);
#endif
}

} // namespace platform
