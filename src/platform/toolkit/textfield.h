// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/text/textstore.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace platform {

// A single-line text field that the user can select and copy from but not edit. A line
// holds no NUL: text written to it ends at its first NUL, so whoever reads the field (the
// selection server ends its message with a NUL) never finds one inside. Otherwise Text()
// gives back exactly what SetText() was given, whatever the line edit would display (it
// shows at most kShownLength characters). Qt's text() and setText() are not offered, so a
// slip of case cannot read the shown text for the whole one, or write past the NUL cut.
class TextField : public QLineEdit, public TextStore
{
    Q_OBJECT
public:
    static constexpr int kShownLength = 32767;

    explicit TextField(QWidget *parent = nullptr);

    QString Text() const override { return m_text; }
    void SetText(QString text) override;

private:
    using QLineEdit::setText;
    using QLineEdit::text;

    QString m_text;
};

// A multi-line text field. Its text is held exactly as written, "\r\n" included; it is
// copied into the editor only while the field is visible, so a hidden working field can
// take a large page without the cost of laying it out.
class MemoField : public QPlainTextEdit, public TextStore
{
    Q_OBJECT
public:
    explicit MemoField(QWidget *parent = nullptr);

    QString Text() const override { return m_text; }
    void SetText(QString text) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QString m_text;
};

} // namespace platform
