// SPDX-License-Identifier: GPL-3.0-or-later
// The window destroyed by another X11 client, which any client may do to any window.
#include "platform/toolkit/windowdestroyed.h"

#include "platform/toolkit/x11event.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <utility>

namespace platform {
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
        if (m_done || !m_window)
            return false;
        const auto *destroyed =
            X11EventOfType<xcb_destroy_notify_event_t>(eventType, message, XCB_DESTROY_NOTIFY);
        if (!destroyed)
            return false;
        // The window's id now: when the program destroys its window (or makes it again),
        // Qt lets go of the id first, so the notice of that destroy matches nothing.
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

void OnDestroyedFromOutside(QWidget *window, std::function<void()> then)
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        new DestroyWatch(window, std::move(then));
}

} // namespace platform
