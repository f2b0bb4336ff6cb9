// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/windowsystem.h"

#include "platform/toolkit/windowsystem_system.h"

#include <QByteArray>
#include <QStringList>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace platform {

namespace {

// The Wayland compositor's socket as Wayland's client library finds it: WAYLAND_DISPLAY
// (wayland-0 when unset), a path of its own or a name in XDG_RUNTIME_DIR. A socket handed
// over in WAYLAND_SOCKET is taken as a compositor's.
bool WaylandCompositorAnswers()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_SOCKET"))
        return true;
    QByteArray path = qgetenv("WAYLAND_DISPLAY");
    if (path.isEmpty())
        path = QByteArrayLiteral("wayland-0");
    if (!path.startsWith('/')) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return false;
        path = runtime + '/' + path;
    }
    sockaddr_un address {};
    if (path.size() >= static_cast<qsizetype>(sizeof(address.sun_path)))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    const bool answers =
        ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    ::close(socket);
    return answers;
}

QString Shown(const char *variable)
{
    const QByteArray value = qgetenv(variable);
    return value.isEmpty()
        ? QStringLiteral("%1 (unset)").arg(QLatin1String(variable))
        : QStringLiteral("%1=%2").arg(QLatin1String(variable), QString::fromLocal8Bit(value));
}

} // namespace

WindowSystem FindWindowSystem()
{
    // QT_QPA_PLATFORM: a list of platforms to try in turn, each with options after a colon.
    bool wantsX11 = true;
    bool wantsWayland = true;
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    if (!named.isEmpty()) {
        wantsX11 = wantsWayland = false;
        for (const QByteArray &entry : named.split(';')) {
            const qsizetype options = entry.indexOf(':');
            const QByteArray platform = (options < 0 ? entry : entry.left(options)).trimmed();
            if (platform == "xcb")
                wantsX11 = true;
            else if (platform.startsWith("wayland"))
                wantsWayland = true;
            else
                return {}; // offscreen, vnc, ...: no window system to look for
        }
    }
    const bool x11 = wantsX11 && X11DisplayAnswers();
    const bool wayland = wantsWayland && WaylandCompositorAnswers();
    if (x11 || wayland)
        return {};
    QStringList looked;
    if (wantsX11)
        looked << QStringLiteral("no X server answers at %1").arg(Shown("DISPLAY"));
    if (wantsWayland)
        looked << QStringLiteral("no Wayland compositor at %1").arg(Shown("WAYLAND_DISPLAY"));
    return { false, looked.join(QStringLiteral("; ")) };
}

} // namespace platform
