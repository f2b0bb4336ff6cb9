// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringView>

#include <functional>

namespace platform {

// The Text property of a text field, read and written whole. The page reduction works
// through this, so it can run on the window's hidden working field or on plain memory.
class TextStore
{
public:
    virtual ~TextStore() = default;
    virtual QString Text() const = 0;
    virtual void SetText(QString text) = 0;
};

class PlainTextStore : public TextStore
{
public:
    QString Text() const override { return m_text; }
    void SetText(QString text) override { m_text = std::move(text); }

private:
    QString m_text;
};

// Whether view lies inside text, as a view kept with the text it points into must: an
// empty view may point anywhere, for nothing is read through it.
inline bool ViewLiesIn(QStringView view, const QString &text)
{
    const std::less_equal<const QChar *> atOrBefore;
    return view.empty()
        || (atOrBefore(text.cbegin(), view.cbegin()) && atOrBefore(view.cend(), text.cend()));
}

} // namespace platform
