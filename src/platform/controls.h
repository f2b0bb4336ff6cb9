#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

// The window's simpler controls: buttons, frames and labels.
namespace platform {

// A push button that is never the window's default or cancel button. Click is raised when
// the user presses it while it is enabled.
class Button : public QPushButton
{
    Q_OBJECT
public:
    explicit Button(const QString &caption, QWidget *parent = nullptr);
    void SetEnabled(bool enabled) { setEnabled(enabled); }

signals:
    void Click();
};

class Frame : public QGroupBox
{
    Q_OBJECT
public:
    explicit Frame(const QString &caption, QWidget *parent = nullptr);
    void SetCaption(const QString &caption) { setTitle(caption); }
    QString Caption() const { return title(); }
};

// A label that sizes itself to its caption and lets its container show through.
class Label : public QLabel
{
    Q_OBJECT
public:
    explicit Label(const QString &caption, QWidget *parent = nullptr);
};

} // namespace platform
