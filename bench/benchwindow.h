// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "benchsite.h"

#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <utility>

// Shared pieces of the window benchmarks: running the event loop for a while, the longest
// stall of the window's thread, and the paint that ends a figure.
namespace bench {

// Runs the event loop for ms milliseconds.
inline void RunFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Ticks every millisecond and keeps the longest gap between two ticks, the gap up to Stop()
// included.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            m_longest = std::max(m_longest, MsSince(m_last));
            m_last = now;
        });
    }
    void Start()
    {
        m_longest = 0;
        m_last = Clock::now();
        m_timer.start();
    }
    double Stop()
    {
        m_timer.stop();
        return std::max(m_longest, MsSince(m_last));
    }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    double m_longest = 0;
};

// Calls back once the widget has painted while ready() holds, after that paint returned
// (the paint itself is part of the figure).
class PaintWatch : public QObject
{
public:
    PaintWatch(QWidget *widget, std::function<bool()> ready, std::function<void()> painted)
        : m_ready(std::move(ready)), m_painted(std::move(painted))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool handled = QObject::eventFilter(watched, event);
        if (event->type() == QEvent::Paint && m_ready())
            QTimer::singleShot(0, [painted = m_painted] { painted(); });
        return handled;
    }

private:
    std::function<bool()> m_ready;
    std::function<void()> m_painted;
};

} // namespace bench
