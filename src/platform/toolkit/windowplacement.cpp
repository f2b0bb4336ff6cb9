// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/windowplacement.h"

#include "platform/toolkit/windowplacement_system.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <functional>
#include <optional>

namespace platform {
namespace {

// The frame's margins as the platform knows them now: exact once the window is framed,
// and on most systems (Windows, macOS) as soon as the native window exists.
QMargins KnownFrameMargins(const QWidget *window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(),
                    frame.right() - client.right(), frame.bottom() - client.bottom());
}

QRect AvailableArea(const QWidget *window)
{
    const QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Puts the client area where a frame of these margins comes out centred.
void Place(QWidget *window, const QMargins &margins)
{
    const QRect area = AvailableArea(window);
    if (area.isEmpty())
        return;
    const QSize client = window->size();
    QRect frame(QPoint(), client.grownBy(margins));
    frame.moveCenter(area.center());
    // QRect's centre rounds down; the frame's true centre is at (left + right) / 2.
    frame.moveLeft(area.left() + (area.width() - frame.width()) / 2);
    frame.moveTop(area.top() + (area.height() - frame.height()) / 2);
    window->setGeometry(QRect(frame.topLeft() + QPoint(margins.left(), margins.top()), client));
}

// Centres the window for the frame it is taken to have, and again when the frame turns out
// otherwise: when the window manager's answer comes, and when the window is first painted
// (by then the platform knows the frame, wherever it can know it at all).
class Recentre : public QObject
{
public:
    explicit Recentre(QWidget *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
    }

    void PlaceFor(const QMargins &margins)
    {
        Place(m_window, margins);
        m_assumed = margins;
    }

    void FrameKnown(const QMargins &margins)
    {
        if (m_window && margins != m_assumed)
            PlaceFor(margins);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::Paint) {
            FrameKnown(KnownFrameMargins(m_window));
            m_window->removeEventFilter(this);
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QMargins m_assumed;
};

} // namespace

void CentreOnScreen(QWidget *window)
{
    window->winId(); // the native window, and with it, where the platform knows, its frame
    QMargins margins = KnownFrameMargins(window);
    auto *recentre = new Recentre(window);
    if (margins.isNull()) {
        const QPointer<Recentre> later(recentre);
        margins = AskFrameMargins(window, [later](const QMargins &answer) {
                      if (later)
                          later->FrameKnown(answer);
                  }).value_or(margins);
    }
    // Placed now for the frame it is taken to have, no frame at all included: a window
    // manager that has already stated that it draws none sends no answer to place it by.
    recentre->PlaceFor(margins);
}

} // namespace platform
