#pragma once

#include <QListWidget>
#include <QString>

namespace platform {

// A list box. Click is raised once for each selection the user makes, by mouse or
// keyboard, including a click on the item that is already selected; never for AddItem,
// Clear or anything else the program does itself.
//
// An empty list can show a short note (why it is empty). The note is painted, not an
// item: ListCount() stays 0, and Clear() or AddItem() removes it. It is written in the
// palette's placeholder colour, darkened where that is too faint to read, and assistive
// technology hears it as the list's description.
class ListBox : public QListWidget
{
    Q_OBJECT
public:
    static constexpr int kMaxItems = 32767;

    explicit ListBox(QWidget *parent = nullptr);

    // False, and nothing added, when the list already holds kMaxItems.
    bool AddItem(const QString &text);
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
