// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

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

} // namespace platform
