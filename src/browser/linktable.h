// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "toolkit/listbox.h"

#include <QList>
#include <QString>
#include <QStringView>

// The links behind a list's items: slot k belongs to the item at position k. Slots are
// overwritten, never cleared; one at or beyond the list's item count may hold a stale link
// and is never read. The table grows with its list, up to the most items a list can hold.
class LinkTable
{
public:
    static constexpr int kMaxSlots = platform::ListBox::kMaxItems;

    void Store(int slot, const QString &link) { Store(slot, link, link); }

    // Stores link, a view into text, which the slot keeps while it holds the link: the
    // links of a page's entries are stored without a string for each.
    void Store(int slot, const QString &text, QStringView link)
    {
        if (slot < 0 || slot >= kMaxSlots)
            return;
        if (slot >= m_slots.size())
            m_slots.resize(slot + 1);
        m_slots[slot] = { text, link };
    }

    QString Slot(int slot) const
    {
        return slot >= 0 && slot < m_slots.size() ? m_slots.at(slot).link.toString() : QString();
    }

private:
    struct Link
    {
        QString text; // what link is a view into
        QStringView link;
    };
    QList<Link> m_slots;
};
