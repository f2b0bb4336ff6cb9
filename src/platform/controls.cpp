/*
 * Thin Qt widgets whose constructors fix their focus, default-button and drawing behaviour.
 */
#include "controls.h"

namespace platform {

Button::Button(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::clicked, this, &Button::Click);
}

Frame::Frame(const QString &caption, QWidget *parent) : QGroupBox(caption, parent)
{
    setFocusPolicy(Qt::NoFocus);
}

Label::Label(const QString &caption, QWidget *parent) : QLabel(caption, parent)
{
    setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // Qt's automatic format detection could otherwise show a caption that looks like HTML as rich
    // text.
    setTextFormat(Qt::PlainText);
    setFocusPolicy(Qt::NoFocus);
}

} // namespace platform
