// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QListView>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace platform {

class ListBoxItems;

// A list box. Click is raised once for each selection the user makes, by mouse or
// keyboard, including a click on the item that is already selected; never for AddItem,
// Clear or anything else the program does itself. A key's Click comes once the key has
// been handled in full: an action that waits, taking further keys meanwhile, never runs in
// the middle of the key that started it, so the last key pressed is what stays selected.
//
// The items are plain texts in a model of their own: a page of thousands of names goes in
// as one insertion, with no object per item, and every item is one line high: as high as
// the font's letters reach, marks and all, whichever item the view measures.
//
// An empty list can show a short note (why it is empty). The note is painted, not an
// item: ListCount() stays 0, and Clear() or AddItem() removes it. It is written in the
// palette's placeholder colour, darkened where that is too faint to read, and assistive
// technology hears it as the list's description.
//
// A list with the keyboard focus shows it, selected item or not: the style's focus mark on
// the selected item (Qt's own), or, with none selected, where the next Down or Space
// goes: around the first item, or an empty list's first line and its note. Whether a mark
// shows before the keyboard has been used in the window is the style's choice, as for any
// control (Fusion waits for it, the Windows styles do not).
class ListBox : public QListView
{
    Q_OBJECT
public:
    static constexpr int kMaxItems = 32767;

    explicit ListBox(QWidget *parent = nullptr);
    ~ListBox() override;

    // False, and nothing added, when the list already holds kMaxItems.
    bool AddItem(const QString &text);
    // Appends texts in order as AddItem() would one by one, in one batch: one insertion for
    // the views, one repaint later. Returns how many were added; those beyond kMaxItems
    // are not. No Click.
    int AddItems(const QStringList &texts);
    // The same for items that are views into text, which the list keeps while it holds
    // them: a page's names go in without a string for each.
    int AddItems(const QString &text, const QList<QStringView> &items);
    void RemoveItem(int position);
    void Clear();
    int ListCount() const;
    int ListIndex() const;
    QString List(int position) const;
    QString Text() const;

    void SetEmptyNote(const QString &note);
    QString EmptyNote() const { return m_emptyNote; }
    // The note's colour: the placeholder text role, or darker, with at least this contrast
    // against the list's background (the WCAG measure for body text).
    QColor EmptyNoteColor() const;
    static constexpr double kEmptyNoteContrast = 4.5;
    // Where the focus mark goes while nothing is current, in the viewport's coordinates.
    QRect FocusSlot() const;

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void OnSelectionChanged();
    void OnItemClicked(const QModelIndex &index);
    void ClearEmptyNote();
    int Room(qsizetype wanted) const; // how many of wanted items still fit
    QRect EmptyNoteRect() const; // where the note's lines go

    ListBoxItems *m_items;
    QString m_emptyNote;
    int m_selectedBeforePress = -1;
    bool m_programChange = false; // the program, not the user, is changing the items
    bool *m_keySelected = nullptr; // while a key is handled: set when it changed the selection
};

} // namespace platform
