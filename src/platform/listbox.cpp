#include "listbox.h"

#include <QPainter>
#include <QSignalBlocker>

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

} // namespace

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
    if (!m_emptyNote.isEmpty())
        SetEmptyNote(QString());
    const QSignalBlocker blocker(this);
    addItem(text);
    return true;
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
    SetEmptyNote(QString());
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

void ListBox::paintEvent(QPaintEvent *event)
{
    QListWidget::paintEvent(event);
    if (count() > 0 || m_emptyNote.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setPen(EmptyNoteColor());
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
