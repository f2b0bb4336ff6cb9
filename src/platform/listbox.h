#pragma once

#include <QListWidget>
#include <QString>

namespace platform {

// A list box. Click is raised once for each selection the user makes, by mouse or
// keyboard, including a click on the item that is already selected; never for AddItem,
// Clear or anything else the program does itself.
//
// An empty list can show a short grey note (why it is empty). The note is painted, not an
// item: ListCount() stays 0, and Clear() or AddItem() removes it.
class ListBox : public QListWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxItems = 32767;

    explicit ListBox(QWidget *parent = nullptr);

    // False, and nothing added, when the list already holds kMaxItems.
    bool AddItem(const QString &text);
    // Appends texts in order as AddItem() would one by one, in one batch: one insertion for
    // the views, one repaint later. Returns how many were added; those beyond kMaxItems
    // are not. No Click.
    int AddItems(const QStringList &texts);
    void RemoveItem(int position);
    void Clear();
    int ListCount() const;
    int ListIndex() const;
    QString List(int position) const;
    QString Text() const;

    void SetEmptyNote(const QString &note);
    QString EmptyNote() const { return m_emptyNote; }

signals:
    void Click();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    void OnSelectionChanged();
    void OnItemClicked(QListWidgetItem *item);

    QString m_emptyNote;
    int m_selectedBeforePress = -1;
};

} // namespace platform
