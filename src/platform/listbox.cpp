#include "listbox.h"

#include <QPainter>
#include <QSignalBlocker>

#include <algorithm>

namespace platform {

ListBox::ListBox(QWidget *parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setUniformItemSizes(true); // lists of thousands of names stay quick to fill
    connect(this, &QListWidget::itemSelectionChanged, this, &ListBox::OnSelectionChanged);
    connect(this, &QListWidget::itemClicked, this, &ListBox::OnItemClicked);
}

bool ListBox::AddItem(const QString &text)
{
    if (count() >= kMaxItems)
        return false;
    if (!m_emptyNote.isEmpty()) {
        m_emptyNote.clear();
        viewport()->update();
    }
    const QSignalBlocker blocker(this);
    addItem(text);
    return true;
}

int ListBox::AddItems(const QStringList &texts)
{
    const int room = kMaxItems - count();
    const int n = int(std::min<qsizetype>(texts.size(), std::max(room, 0)));
    if (n == 0)
        return 0;
    if (!m_emptyNote.isEmpty()) {
        m_emptyNote.clear();
        viewport()->update();
    }
    const QSignalBlocker blocker(this);
    addItems(n == texts.size() ? texts : texts.first(n));
    return n;
}

void ListBox::RemoveItem(int position)
{
    if (position < 0 || position >= count())
        return;
    // Removing the selected item leaves nothing selected: Qt would move the selection to
    // the next item, one the user never chose. None of this is the user's doing: no Click.
    const QSignalBlocker blocker(this);
    const bool wasSelected = item(position)->isSelected();
    delete takeItem(position);
    if (wasSelected)
        clearSelection();
}

void ListBox::Clear()
{
    const QSignalBlocker blocker(this);
    clear();
    m_emptyNote.clear();
    viewport()->update();
}

int ListBox::ListCount() const
{
    return count();
}

int ListBox::ListIndex() const
{
    const QList<QListWidgetItem *> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

QString ListBox::List(int position) const
{
    const QListWidgetItem *it = item(position);
    return it ? it->text() : QString();
}

QString ListBox::Text() const
{
    return List(ListIndex());
}

void ListBox::SetEmptyNote(const QString &note)
{
    m_emptyNote = note;
    viewport()->update();
}

void ListBox::paintEvent(QPaintEvent *event)
{
    QListWidget::paintEvent(event);
    if (count() > 0 || m_emptyNote.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(viewport()->rect().adjusted(4, 4, -4, -4),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_emptyNote);
}

void ListBox::mousePressEvent(QMouseEvent *event)
{
    // The press may select an item and so start an action that waits for the network,
    // during which further presses are handled; the release that ends this press must
    // be judged by the selection from before this press.
    const int before = ListIndex();
    m_selectedBeforePress = before;
    QListWidget::mousePressEvent(event);
    m_selectedBeforePress = before;
}

void ListBox::focusInEvent(QFocusEvent *event)
{
    QListWidget::focusInEvent(event);
    // Qt parks the cursor on the first item when a list without a selection gets the
    // focus, so Down would select the second. With no cursor, Down selects the first.
    if (ListIndex() < 0 && currentIndex().isValid())
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

void ListBox::OnSelectionChanged()
{
    if (ListIndex() >= 0)
        emit Click();
}

void ListBox::OnItemClicked(QListWidgetItem *item)
{
    // A click that changed the selection has raised Click already; one on the item that
    // was selected before the press raises it here.
    if (item && item->isSelected() && row(item) == m_selectedBeforePress)
        emit Click();
}

} // namespace platform
