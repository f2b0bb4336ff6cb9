/*
 * Routes each message through one program-wide handler slot, checked per call; a modal box is the
 * fallback.
 */
#include "messagebox.h"

#include <QMessageBox>

namespace platform {
namespace {

// Built on first call, so static initialisers elsewhere can already use it.
std::function<void(const QString &, const QString &)> &Handler()
{
    static std::function<void(const QString &, const QString &)> handler;
    return handler;
}

} // namespace

void MessageBox(const QString &text, const QString &title, QWidget *parent)
{
    if (Handler()) {
        Handler()(text, title);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, parent);
    // By default Qt guesses the format and would render text resembling HTML as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void SetMessageBoxHandler(std::function<void(const QString &, const QString &)> handler)
{
    Handler() = std::move(handler);
}

} // namespace platform
