// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/listbox.h"

#include "platform/system/codepage.h"
#include "platform/text/textstore.h"

#include <QAbstractListModel>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QStyleOptionViewItem>
#include <QStyledItemDelegate>

#include <algorithm>

#include <cmath>

namespace platform {
namespace {

// Relative luminance and contrast ratio as WCAG 2 defines them.
double Luminance(const QColor &color)
{
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF())
        + 0.0722 * linear(color.blueF());
}

double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// a laid over b with weight t (0: b, 1: a), opaque.
QColor Mix(const QColor &a, const QColor &b, double t)
{
    return QColor::fromRgbF(float(b.redF() + (a.redF() - b.redF()) * t),
                            float(b.greenF() + (a.greenF() - b.greenF()) * t),
                            float(b.blueF() + (a.blueF() - b.blueF()) * t));
}

// Every character a page can bring: the printable ones of the code page.
const QString &CodePageCharacters()
{
    static const QString characters = [] {
        QByteArray bytes;
        for (int byte = 0x20; byte <= 0xff; ++byte)
            bytes.append(char(byte));
        QString text = DecodeCodePage(bytes);
        text.removeIf([](QChar ch) { return !ch.isPrint(); });
        return text;
    }();
    return characters;
}

constexpr int kEmptyNoteMargin = 4;
constexpr int kEmptyNoteFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

// The texts of a list box, in order. An item is a view into a text the model keeps: a
// batch of names cut from one page shares that page's text, with no string of its own.
// What a removed item's view pointed into is kept until the list is cleared.
class ListBoxItems : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_items.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_items.size())
            return QVariant();
        if (role == Qt::DisplayRole || role == Qt::EditRole || role == Qt::AccessibleTextRole)
            return Text(index.row());
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    QString Text(int row) const
    {
        return row >= 0 && row < m_items.size() ? m_items.at(row).toString() : QString();
    }

    void Append(const QStringList &texts)
    {
        if (texts.isEmpty())
            return;
        QList<QStringView> items;
        items.reserve(texts.size());
        for (const QString &text : texts)
            items.append(text);
        m_kept.append(texts); // shares each text, and so what items view
        Append(items);
    }

    // items are views into kept.
    void Append(const QString &kept, const QList<QStringView> &items)
    {
        if (items.isEmpty())
            return;
        Q_ASSERT(std::all_of(items.begin(), items.end(),
                             [&](QStringView item) { return ViewLiesIn(item, kept); }));
        m_kept.append(kept);
        Append(items);
    }

    void Remove(int row)
    {
        beginRemoveRows(QModelIndex(), row, row);
        m_items.removeAt(row);
        endRemoveRows();
    }

    void Clear()
    {
        beginResetModel();
        m_items.clear();
        m_kept.clear();
        endResetModel();
    }

private:
    void Append(const QList<QStringView> &items)
    {
        const int first = int(m_items.size());
        beginInsertRows(QModelIndex(), first, first + int(items.size()) - 1);
        m_items.append(items);
        endInsertRows();
    }

    QList<QStringView> m_items;
    QStringList m_kept; // the texts the items are views into
};

// How high each row is. The style makes an item one line of the font high and clips its
// text to it, but a font's line can be lower than its letters: DejaVu Sans, Linux's usual,
// sets the marks over Ö, Ñ or Í up to two pixels above its ascent at 9 pt, so that a row
// of it would cut them off. Every row has the room the tallest and deepest letters of the
// code page need as well, the same above and below the line (the style centres the text
// in its row), whatever its own text: the view takes one item's height for every row, and
// the row must not depend on which item that is. Where the font's line holds them all
// (the Windows build's font under Wine does), a row is what the style makes it.
class ListBoxRows : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(RowHeight(option.fontMetrics, size.height()));
        return size;
    }

    // A row of the font, for a style that makes it styleHeight high. Measured whenever the
    // view lays its items out, not for each item: it takes every row to be as high as one.
    static int RowHeight(const QFontMetrics &metrics, int styleHeight)
    {
        const QRect ink = metrics.tightBoundingRect(CodePageCharacters());
        const int above = std::max(-ink.top() - metrics.ascent(), 0);
        const int below = std::max(ink.top() + ink.height() - metrics.descent(), 0);
        return std::max(styleHeight, metrics.height() + 2 * std::max(above, below));
    }
};

ListBox::ListBox(QWidget *parent) : QListView(parent), m_items(new ListBoxItems(this))
{
    setModel(m_items);
    setItemDelegate(new ListBoxRows(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true); // lists of thousands of names stay quick to fill
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ListBox::OnSelectionChanged);
    connect(this, &QAbstractItemView::clicked, this, &ListBox::OnItemClicked);
}

ListBox::~ListBox() = default;

void ListBox::ClearEmptyNote()
{
    if (!m_emptyNote.isEmpty())
        SetEmptyNote(QString());
}

bool ListBox::AddItem(const QString &text)
{
    return AddItems({ text }) == 1;
}

int ListBox::AddItems(const QStringList &texts)
{
    const int n = Room(texts.size());
    if (n == 0)
        return 0;
    ClearEmptyNote();
    const QScopedValueRollback<bool> program(m_programChange, true);
    m_items->Append(n == texts.size() ? texts : texts.first(n));
    return n;
}

int ListBox::AddItems(const QString &text, const QList<QStringView> &items)
{
    const int n = Room(items.size());
    if (n == 0)
        return 0;
    ClearEmptyNote();
    const QScopedValueRollback<bool> program(m_programChange, true);
    m_items->Append(text, n == items.size() ? items : items.first(n));
    return n;
}

int ListBox::Room(qsizetype wanted) const
{
    const int room = std::max(kMaxItems - ListCount(), 0);
    return int(std::min<qsizetype>(wanted, room));
}

void ListBox::RemoveItem(int position)
{
    if (position < 0 || position >= ListCount())
        return;
    // Removing the selected item leaves nothing selected: the view would move the
    // selection to the next item, one the user never chose. None of this is the user's
    // doing: no Click.
    const QScopedValueRollback<bool> program(m_programChange, true);
    const bool wasSelected = selectionModel()->isRowSelected(position, QModelIndex());
    m_items->Remove(position);
    if (wasSelected)
        clearSelection();
}

void ListBox::Clear()
{
    const QScopedValueRollback<bool> program(m_programChange, true);
    m_items->Clear();
    SetEmptyNote(QString());
}

int ListBox::ListCount() const
{
    return m_items->rowCount();
}

int ListBox::ListIndex() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QString ListBox::List(int position) const
{
    return m_items->Text(position);
}

QString ListBox::Text() const
{
    return List(ListIndex());
}

void ListBox::SetEmptyNote(const QString &note)
{
    const bool changed = note != m_emptyNote;
    m_emptyNote = note;
    viewport()->update();
    if (!changed)
        return;
    // A screen reader has no picture of the note: it is the list's description, and Qt
    // tells the reader when that changes (a DescriptionChanged event).
    setAccessibleDescription(note);
}

QColor ListBox::EmptyNoteColor() const
{
    const QColor background = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::Text);
    // The placeholder role is often the text colour at half strength, which on white is
    // just short of readable; move it towards the text colour until it reads.
    const QColor placeholder = palette().color(QPalette::PlaceholderText);
    const QColor faint = Mix(placeholder, background, placeholder.alphaF());
    for (int step = 0; step <= 64; ++step) {
        const QColor candidate = Mix(text, faint, step / 64.0);
        if (Contrast(candidate, background) >= kEmptyNoteContrast)
            return candidate;
    }
    return text;
}

QRect ListBox::FocusSlot() const
{
    if (ListCount() > 0)
        return visualRect(m_items->index(0));
    // An empty list's first line: as high as an item would be, or around the note.
    QStyleOptionViewItem item;
    initViewItemOption(&item);
    item.features |= QStyleOptionViewItem::HasDisplay;
    item.text = QStringLiteral("X");
    const QSize size = style()->sizeFromContents(QStyle::CT_ItemViewItem, &item, QSize(), this);
    int height = ListBoxRows::RowHeight(item.fontMetrics, size.height());
    if (!m_emptyNote.isEmpty())
        height = std::max(height, EmptyNoteRect().bottom() + 1 + kEmptyNoteMargin);
    return QRect(0, 0, viewport()->width(), height);
}

QRect ListBox::EmptyNoteRect() const
{
    const QRect room = viewport()->rect().adjusted(kEmptyNoteMargin, kEmptyNoteMargin,
                                                   -kEmptyNoteMargin, -kEmptyNoteMargin);
    return fontMetrics().boundingRect(room, kEmptyNoteFlags, m_emptyNote);
}

void ListBox::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    QPainter painter(viewport());
    if (ListCount() == 0 && !m_emptyNote.isEmpty()) {
        painter.setPen(EmptyNoteColor());
        painter.drawText(viewport()->rect().adjusted(kEmptyNoteMargin, kEmptyNoteMargin,
                                                     -kEmptyNoteMargin, -kEmptyNoteMargin),
                         kEmptyNoteFlags, m_emptyNote);
    }
    // With a current item Qt marks the focus on it; without one (see focusInEvent) it
    // would mark nothing.
    if (!hasFocus() || currentIndex().isValid())
        return;
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = FocusSlot();
    option.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void ListBox::mousePressEvent(QMouseEvent *event)
{
    // The press may select an item and so start an action that waits for the network,
    // during which further presses are handled; the release that ends this press must
    // be judged by the selection from before this press.
    const int before = ListIndex();
    m_selectedBeforePress = before;
    QListView::mousePressEvent(event);
    m_selectedBeforePress = before;
}

void ListBox::focusInEvent(QFocusEvent *event)
{
    QListView::focusInEvent(event);
    // Qt parks the cursor on the first item when a list without a selection gets the
    // focus, so Down would select the second. With no cursor, Down selects the first.
    if (ListIndex() < 0 && currentIndex().isValid())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    viewport()->update(FocusSlot());
}

void ListBox::focusOutEvent(QFocusEvent *event)
{
    QListView::focusOutEvent(event);
    viewport()->update(FocusSlot());
}

void ListBox::keyPressEvent(QKeyEvent *event)
{
    // Qt selects the item a key moves to twice: with the cursor, then once more by its
    // place. Were Click raised at the first, its action (which may wait for a page, taking
    // the user's next keys meanwhile) would run in between, and the second would then
    // select this key's item again over the one the user has moved on to, as a new choice.
    // So Click waits until the key has been handled, and comes once, for where it left the
    // selection.
    bool selected = false;
    {
        const QScopedValueRollback<bool *> hold(m_keySelected, &selected);
        QListView::keyPressEvent(event);
    }
    if (selected && ListIndex() >= 0)
        emit Click();
}

void ListBox::OnSelectionChanged()
{
    if (m_programChange || ListIndex() < 0)
        return;
    if (m_keySelected)
        *m_keySelected = true;
    else
        emit Click();
}

void ListBox::OnItemClicked(const QModelIndex &index)
{
    // A click that changed the selection has raised Click already; one on the item that
    // was selected before the press raises it here.
    if (index.isValid() && selectionModel()->isSelected(index)
        && index.row() == m_selectedBeforePress)
        emit Click();
}

} // namespace platform
