/*
 * Drives the list box, text fields and message box as a user would, with simulated mouse and keys,
 * and compares the result with what their methods report. The list tests count Click signals with
 * a QSignalSpy: user selections must raise one each, program changes none. Others fill the list to
 * its limit, compare painted images to detect the empty note, and check that field text survives
 * unchanged whether hidden or shown. Tests that need focus, item positions or painting first wait
 * until the window is exposed.
 */
#include "listbox.h"
#include "messagebox.h"
#include "textfield.h"

#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using platform::ListBox;
using platform::MemoField;
using platform::TextField;

namespace {

// A shown list box holding "item 0" .. "item n-1", ready for the user.
std::unique_ptr<ListBox> ShownList(int n)
{
    auto list = std::make_unique<ListBox>();
    // Tall enough to leave blank viewport below five rows, which the click test relies on.
    list->resize(200, 300);
    for (int i = 0; i < n; ++i)
        list->AddItem(QStringLiteral("item %1").arg(i));
    list->show();
    list->activateWindow();
    // Callers must check for null before using the list, as a window that is not exposed in time
    // yields none.
    if (!QTest::qWaitForWindowExposed(list.get()))
        return nullptr;
    return list;
}

// Scrolls first, because visualRect gives the item's place in the viewport at the current scroll
// position. The click goes to the viewport for the same reason: those are its coordinates.
void ClickItem(ListBox &list, int row)
{
    const QModelIndex item = list.model()->index(row, 0);
    QVERIFY(item.isValid());
    list.scrollTo(item);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, list.visualRect(item).center());
}

} // namespace

// Each test builds its own widgets, so no selection or text carries over from one to the next. A
// slot ending in _data supplies the rows for the slot of the same name.
class TestControls : public QObject
{
    Q_OBJECT

private slots:
    void messageBoxHasOnlyOkAndNoIcon();
    void mouseClickRaisesClickOncePerSelection();
    void keyboardRaisesClickOncePerSelection();
    void programChangesNeverRaiseClick();
    void propertiesFollowTheItems();
    void addItemStopsAtTheLimit();
    void addItemsIsOneBatchUpToTheLimit();
    void emptyNoteShowsOnlyUntilTheListIsFilled_data();
    void emptyNoteShowsOnlyUntilTheListIsFilled();

    void textFieldGivesBackExactlyWhatItGot_data();
    void textFieldGivesBackExactlyWhatItGot();
    void textFieldIsReadOnlyButSelectable();
    void memoFieldKeepsLineEndsHiddenAndShown();
};

void TestControls::mouseClickRaisesClickOncePerSelection()
{
    const auto list = ShownList(5);
    QVERIFY(list);
    QSignalSpy click(list.get(), &ListBox::Click);

    ClickItem(*list, 2);
    QCOMPARE(click.count(), 1);
    QCOMPARE(list->ListIndex(), 2);
    QCOMPARE(list->Text(), QStringLiteral("item 2"));

    ClickItem(*list, 4);
    QCOMPARE(click.count(), 2);
    QCOMPARE(list->ListIndex(), 4);

    // The item already selected: the user chose it again.
    ClickItem(*list, 4);
    QCOMPARE(click.count(), 3);
    QCOMPARE(list->ListIndex(), 4);

    ClickItem(*list, 0);
    QCOMPARE(click.count(), 4);
    QCOMPARE(list->ListIndex(), 0);

    // A click below the last item selects nothing, so raises nothing.
    const QRect last = list->visualRect(list->model()->index(4, 0));
    // Makes sure the point 20 pixels below the last row still lies inside the viewport; otherwise
    // the click would not test the blank area.
    QVERIFY(last.bottom() + 20 < list->viewport()->height());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(last.center().x(), last.bottom() + 20));
    QCOMPARE(click.count(), 4);
}

void TestControls::keyboardRaisesClickOncePerSelection()
{
    const auto list = ShownList(3);
    QVERIFY(list);
    // Gives the arrow keys a known starting row. The spy is created afterwards, so this click is
    // not counted.
    ClickItem(*list, 0);
    QCOMPARE(list->ListIndex(), 0);
    list->setFocus();
    // Focus may arrive only after events are processed, so this retries instead of checking once.
    QTRY_VERIFY(list->hasFocus());
    QSignalSpy click(list.get(), &ListBox::Click);

    QTest::keyClick(list.get(), Qt::Key_Down);
    QCOMPARE(click.count(), 1);
    QCOMPARE(list->ListIndex(), 1);

    QTest::keyClick(list.get(), Qt::Key_Down);
    QCOMPARE(click.count(), 2);
    QCOMPARE(list->ListIndex(), 2);
    QCOMPARE(list->Text(), QStringLiteral("item 2"));

    // Already at the end: no new selection.
    QTest::keyClick(list.get(), Qt::Key_Down);
    QCOMPARE(click.count(), 2);
    QCOMPARE(list->ListIndex(), 2);

    QTest::keyClick(list.get(), Qt::Key_Up);
    QCOMPARE(click.count(), 3);
    QCOMPARE(list->ListIndex(), 1);
}

void TestControls::programChangesNeverRaiseClick()
{
    const auto list = ShownList(4);
    QVERIFY(list);
    ClickItem(*list, 1);
    QCOMPARE(list->ListIndex(), 1);
    QSignalSpy click(list.get(), &ListBox::Click);

    // The list goes from items 0-3 plus "added" to 0, 1, 2, added; then 1, 2, added; then 2,
    // added. The selected "item 1" moves from index 1 to 0 and finally disappears, leaving index
    // -1.
    QVERIFY(list->AddItem(QStringLiteral("added")));
    list->RemoveItem(3); // after the selected one
    QCOMPARE(list->ListIndex(), 1);
    list->RemoveItem(0); // before it: the same item stays selected
    QCOMPARE(list->ListIndex(), 0);
    QCOMPARE(list->Text(), QStringLiteral("item 1"));
    list->RemoveItem(0); // the selected one: nothing is selected, not its neighbour
    QCOMPARE(list->ListIndex(), -1);
    QCOMPARE(list->ListCount(), 2);
    QCOMPARE(list->List(0), QStringLiteral("item 2"));
    QCOMPARE(list->List(1), QStringLiteral("added"));
    list->Clear();
    QCOMPARE(list->ListCount(), 0);
    QCOMPARE(list->ListIndex(), -1);
    QCOMPARE(list->Text(), QString());
    QVERIFY(list->AddItem(QStringLiteral("again")));
    QCOMPARE(list->AddItems({ QStringLiteral("batch 1"), QStringLiteral("batch 2") }), 2);
    // Lets anything queued by the changes above be delivered before the count is required to be
    // zero.
    QCoreApplication::processEvents();
    QCOMPARE(click.count(), 0);

    // And the user's next choice is still reported.
    ClickItem(*list, 0);
    // Shows that staying silent for program changes has not left the signal switched off for the
    // user.
    QCOMPARE(click.count(), 1);
    QCOMPARE(list->Text(), QStringLiteral("again"));
}

void TestControls::propertiesFollowTheItems()
{
    ListBox list;
    QCOMPARE(list.ListCount(), 0);
    QCOMPARE(list.ListIndex(), -1);
    QCOMPARE(list.Text(), QString());
    QCOMPARE(list.List(0), QString());

    // Kept in the order added, not sorted; duplicates and empty texts are items too.
    const QStringList texts = {QStringLiteral("Wales"), QStringLiteral("Austria"),
                               QString(), QStringLiteral("Wales")};
    for (const QString &t : texts)
        QVERIFY(list.AddItem(t));
    QCOMPARE(list.ListCount(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(list.List(i), texts.at(i));
    // An out-of-range index gives the same empty string as the empty item at index 2, so only
    // ListCount tells the two apart.
    QCOMPARE(list.List(-1), QString());
    QCOMPARE(list.List(texts.size()), QString());
    QCOMPARE(list.ListIndex(), -1);

    list.RemoveItem(-1);
    // With four items the valid indexes are 0 to 3, so 4 is the first one past the end and must
    // remove nothing.
    list.RemoveItem(texts.size());
    QCOMPARE(list.ListCount(), texts.size());
    list.RemoveItem(0);
    QCOMPARE(list.ListCount(), texts.size() - 1);
    QCOMPARE(list.List(0), QStringLiteral("Austria"));
}

void TestControls::addItemStopsAtTheLimit()
{
    ListBox list; // hidden: nothing is laid out while it fills
    for (int i = 0; i < ListBox::kMaxItems; ++i) {
        if (!list.AddItem(QString::number(i)))
            QFAIL(qPrintable(QStringLiteral("AddItem refused item %1").arg(i)));
    }
    // The loop added kMaxItems items, so comparing with the literal pins the constant itself:
    // changing kMaxItems fails here.
    QCOMPARE(list.ListCount(), 32767);
    QCOMPARE(list.List(ListBox::kMaxItems - 1), QString::number(ListBox::kMaxItems - 1));

    QVERIFY(!list.AddItem(QStringLiteral("one too many")));
    QCOMPARE(list.ListCount(), ListBox::kMaxItems);
    QCOMPARE(list.List(ListBox::kMaxItems - 1), QString::number(ListBox::kMaxItems - 1));

    // Room again once one has gone.
    list.RemoveItem(0);
    // Removal shifts the others down by one, so the new item takes the last index, 32766.
    QVERIFY(list.AddItem(QStringLiteral("last")));
    QCOMPARE(list.ListCount(), ListBox::kMaxItems);
    QCOMPARE(list.List(ListBox::kMaxItems - 1), QStringLiteral("last"));
    QVERIFY(!list.AddItem(QStringLiteral("one too many")));
}

// A page's items go in as one insertion, in order, and only as many as the list can hold.
void TestControls::addItemsIsOneBatchUpToTheLimit()
{
    ListBox list;
    // The model emits rowsInserted once per inserted block, so the count tells one batch from
    // item-by-item adding.
    QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
    QCOMPARE(list.AddItems({}), 0);
    QCOMPARE(inserted.count(), 0);
    QVERIFY(list.AddItem(QStringLiteral("first")));
    // Drops the signal from adding "first", leaving only the batch to be counted.
    inserted.clear();

    QStringList page;
    for (int i = 0; i < ListBox::kMaxItems + 5; ++i)
        page.append(QString::number(i));
    // One place is taken, so of the 32772 texts 32766 go in and the last six are left out. The
    // return value is the number added, not the number offered.
    QCOMPARE(list.AddItems(page), ListBox::kMaxItems - 1);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(list.ListCount(), ListBox::kMaxItems);
    QCOMPARE(list.List(0), QStringLiteral("first"));
    QCOMPARE(list.List(1), QStringLiteral("0"));
    // "first" at index 0 shifts the page by one: index 32766 holds "32765".
    QCOMPARE(list.List(ListBox::kMaxItems - 1), QString::number(ListBox::kMaxItems - 2));
    QCOMPARE(list.AddItems({ QStringLiteral("one too many") }), 0);
    QCOMPARE(list.ListCount(), ListBox::kMaxItems);
}

void TestControls::emptyNoteShowsOnlyUntilTheListIsFilled_data()
{
    QTest::addColumn<int>("fill"); // 0: Clear, 1: AddItem, 2: AddItems
    QTest::newRow("AddItem removes the note") << 1;
    QTest::newRow("AddItems removes the note") << 2;
    QTest::newRow("Clear removes the note") << 0;
}

void TestControls::emptyNoteShowsOnlyUntilTheListIsFilled()
{
    QFETCH(int, fill);
    const auto list = ShownList(0);
    QVERIFY(list);
    // Baseline picture of the empty list. The note must change it, and removing the note must
    // bring it back exactly.
    const QImage blank = list->grab().toImage();

    const QString note = QStringLiteral("The score site could not be reached.");
    list->SetEmptyNote(note);
    QCOMPARE(list->EmptyNote(), note);
    // The note is painted but is not an item, so count, index and List must still describe an
    // empty list.
    QCOMPARE(list->ListCount(), 0);
    QCOMPARE(list->ListIndex(), -1);
    QCOMPARE(list->List(0), QString());
    const QImage withNote = list->grab().toImage();
    QVERIFY2(withNote != blank, "the note is not painted");

    if (fill != 0) {
        if (fill == 1)
            QVERIFY(list->AddItem(QStringLiteral("England")));
        else
            QCOMPARE(list->AddItems({ QStringLiteral("England") }), 1);
        QCOMPARE(list->EmptyNote(), QString());
        QCOMPARE(list->ListCount(), 1);
        QCOMPARE(list->List(0), QStringLiteral("England"));
        // Emptied again, the list shows no old note.
        list->Clear();
    } else {
        list->Clear();
    }
    QCOMPARE(list->EmptyNote(), QString());
    QCOMPARE(list->ListCount(), 0);
    // Compares pixels, not just EmptyNote, so a note cleared in the data but still painted would
    // fail.
    QCOMPARE(list->grab().toImage(), blank);
}

void TestControls::textFieldGivesBackExactlyWhatItGot_data()
{
    QTest::addColumn<QString>("text");

    // Puts the NUL in the middle, so code that treats it as the end of the string would return
    // only "before".
    QString nul = QStringLiteral("before");
    nul.append(QChar(0));
    nul.append(QStringLiteral("after"));

    // The differing last character marks the tail. A QLineEdit holds 32767 characters by default,
    // so a field relying on that alone would lose the y.
    QTest::newRow("40000 characters, beyond what a line edit holds")
        << QString(40000, QLatin1Char('x')).replace(39999, 1, QLatin1Char('y'));
    QTest::newRow("line ends kept") << QStringLiteral("c=1\r\nl=2\r\n");
    QTest::newRow("NUL character kept") << nul;
    QTest::newRow("code page characters kept") << QString::fromUtf16(u"Côte d’Ivoire – Ligue 1");
    QTest::newRow("empty") << QString();
}

void TestControls::textFieldGivesBackExactlyWhatItGot()
{
    QFETCH(QString, text);
    TextField field;
    // Without an earlier value the empty row would pass even if SetText did nothing.
    field.SetText(QStringLiteral("previous"));
    field.SetText(text);
    QCOMPARE(field.Text(), text);
    QCOMPARE(field.Text().size(), text.size());

    // Read again once shown, since displaying the text must not shorten or alter the stored value.
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    QCOMPARE(field.Text(), text);
}

void TestControls::textFieldIsReadOnlyButSelectable()
{
    TextField field;
    field.resize(300, field.sizeHint().height());
    const QString text = QStringLiteral("England - Premier League");
    field.SetText(text);
    field.show();
    field.activateWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    field.setFocus();
    QTRY_VERIFY(field.hasFocus());

    // End precedes Backspace and Home precedes Delete, so each deleting key has a character next
    // to the cursor that it could remove.
    QTest::keyClicks(&field, QStringLiteral("typed"));
    QTest::keyClick(&field, Qt::Key_End);
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_Delete);
    QTest::keyClick(&field, Qt::Key_Return);
    QCOMPARE(field.Text(), text);
    QCOMPARE(field.text(), text);

    // Selecting all, then typing over it or cutting it, still changes nothing.
    QTest::keySequence(&field, QKeySequence::SelectAll);
    // Confirms there is a selection first; with nothing selected, the typing and Cut below would
    // prove little.
    QVERIFY(field.hasSelectedText());
    QCOMPARE(field.selectedText(), text);
    QTest::keyClicks(&field, QStringLiteral("z"));
    QTest::keySequence(&field, QKeySequence::Cut);
    QTest::keyClick(&field, Qt::Key_Delete);
    QCOMPARE(field.Text(), text);
    QCOMPARE(field.text(), text);

    // Part of it too, with the keyboard.
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(field.selectedText(), text);
    QTest::keyClick(&field, Qt::Key_Home);
    // Seven steps from the start cover the seven letters of "England".
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(&field, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(field.selectedText(), QStringLiteral("England"));
}

void TestControls::memoFieldKeepsLineEndsHiddenAndShown()
{
    const QString text = QStringLiteral("a\r\nb\r\n");
    MemoField memo;
    memo.SetText(text);
    QCOMPARE(memo.Text(), text);

    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QCOMPARE(memo.Text(), text);
    // Shown, the editor holds the text too.
    QCOMPARE(memo.toPlainText().remove(QLatin1Char('\r')), QStringLiteral("a\nb\n"));

    // Covers the shape the first text lacks: an empty line in the middle and no line end at the
    // close. It is set while the memo is visible.
    const QString second = QStringLiteral("x\r\n\r\ny");
    memo.SetText(second);
    QCOMPARE(memo.Text(), second);
    QCOMPARE(memo.toPlainText().remove(QLatin1Char('\r')), QStringLiteral("x\n\ny"));

    memo.hide();
    // Set while hidden after an earlier showing, so the editor must hold this text, not the
    // previous one, once the memo is visible again.
    memo.SetText(text);
    QCOMPARE(memo.Text(), text);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QCOMPARE(memo.Text(), text);
    QCOMPARE(memo.toPlainText().remove(QLatin1Char('\r')), QStringLiteral("a\nb\n"));
}

void TestControls::messageBoxHasOnlyOkAndNoIcon()
{
    QString title, text;
    QList<QAbstractButton *> buttons;
    // Starts as a value the test does not expect, so NoIcon at the end can only come from the box.
    QMessageBox::Icon icon = QMessageBox::Critical;
    bool dismissed = false;
    // Must be armed before the call below, which blocks until the box is dismissed. The zero timer
    // fires once an event loop runs, here the box's own, and the lambda then inspects and closes
    // it from inside.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        // Only the size of this list is used after the call. The pointers belong to the box and
        // must not be followed once it is gone.
        buttons = box->buttons();
        icon = box->icon();
        QVERIFY(box->isModal());
        // Comes after the values are read, because this click ends the box.
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        dismissed = true;
    });
    // Text first, title second: the reverse of QMessageBox's own static functions. The two
    // comparisons below would catch a swap.
    platform::MessageBox(QStringLiteral("Program already running."),
                         QStringLiteral("Kestrane Database Retriever"));
    QVERIFY(dismissed); // returns only once dismissed
    QCOMPARE(title, QStringLiteral("Kestrane Database Retriever"));
    QCOMPARE(text, QStringLiteral("Program already running."));
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(icon, QMessageBox::NoIcon);
}

// Creates the QApplication that widgets, focus and modal boxes need, unlike the appless variant
// for plain string tests.
QTEST_MAIN(TestControls)
#include "tst_controls.moc"
