// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/text/textstore.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

// The links behind a list's items: slot k belongs to the item at position k. The table is
// kept the length of its list: when the list loses items, Truncate() drops the slots that
// no longer belong to one, so a page's text stays only while an item that can still be read
// needs it. The table grows with its list, up to the most items a list can hold.
class LinkTable
{
public:
    // maxSlots: the most items the list can hold; slots beyond are not stored.
    explicit LinkTable(int maxSlots) : m_maxSlots(maxSlots) { }

    void Store(int slot, const QString &link) { Store(slot, link, link); }

    // Stores link, a view into text, which the slot keeps while it holds the link: the
    // links of a page's entries are stored without a string for each.
    void Store(int slot, const QString &text, QStringView link)
    {
        if (slot < 0 || slot >= m_maxSlots)
            return;
        Q_ASSERT(platform::ViewLiesIn(link, text));
        if (slot >= m_slots.size())
            m_slots.resize(slot + 1);
        m_slots[slot] = { text, link };
    }

    // The list holds count items now: the slots from count on can no longer be read, and
    // the texts they kept go with them (unless something else still holds them).
    void Truncate(int count)
    {
        if (count < m_slots.size())
            m_slots.resize(qMax(count, 0));
    }

    int Size() const { return int(m_slots.size()); }

    QString Slot(int slot) const
    {
        return slot >= 0 && slot < m_slots.size() ? m_slots.at(slot).link.toString() : QString();
    }

    // The characters of the texts the slots keep, each text counted once.
    qsizetype KeptCharacters() const
    {
        QSet<const QChar *> seen;
        qsizetype characters = 0;
        for (const Link &slot : m_slots) {
            if (!seen.contains(slot.text.constData())) {
                seen.insert(slot.text.constData());
                characters += slot.text.size();
            }
        }
        return characters;
    }

private:
    struct Link
    {
        QString text; // what link is a view into
        QStringView link;
    };
    int m_maxSlots;
    QList<Link> m_slots;
};
