// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/messagebox.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QIcon>
#include <QMessageBox>

namespace platform {
namespace {

std::function<void(const QString &, const QString &)> &Handler()
{
    static std::function<void(const QString &, const QString &)> handler;
    return handler;
}

} // namespace

int MessageBoxTitleWidth(const QString &title, const QFont &font)
{
    // The window manager draws the title in a font of its own, usually bold, beside the
    // title bar's buttons; the program cannot ask which. The bold application font, room
    // for four buttons (menu, minimise, maximise, close) as wide as the bar is high, and a
    // bar's height of margin at each end, is a fair measure of what the bar needs.
    QFont titleFont = font;
    titleFont.setBold(true);
    const QFontMetrics metrics(titleFont);
    const int barHeight = metrics.height() + 8;
    return metrics.horizontalAdvance(title) + (4 + 2) * barHeight;
}

void MessageBox(const QString &text, const QString &title, QWidget *parent)
{
    if (Handler()) {
        Handler()(text, title);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // Some styles give the standard buttons pictures (a check mark on OK); this box has none.
    if (QAbstractButton *ok = box.button(QMessageBox::Ok))
        ok->setIcon(QIcon());
    // The box sizes itself to its text, which is shorter than its title. A row as wide as
    // the title needs keeps the title bar from cutting the title short.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(MessageBoxTitleWidth(title, box.font()), 0,
                                      QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box.exec();
}

void SetMessageBoxHandler(std::function<void(const QString &, const QString &)> handler)
{
    Handler() = std::move(handler);
}

} // namespace platform
