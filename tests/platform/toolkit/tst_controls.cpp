// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/toolkit/controls.h"
#include "platform/toolkit/listbox.h"
#include "platform/toolkit/messagebox.h"
#include "platform/toolkit/textfield.h"
#include "waitfor.h"

#include <QAccessible>
#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

using platform::ListBox;
using platform::MemoField;
using platform::TextField;

namespace {

// Shows the window and waits until it is the active one, asking again where it was not
// made so: under Wine, the first selected item that Qt 6.8's Vista style draws makes a
// hidden helper window (for the item views' theme) that Wine then makes the active one, as
// tests/wine/reparentfocus.c shows without Qt; a user's click on the window gives the
// activation back, as a second request does here. At most three requests, each waited for.
// The pointer goes to the screen's corner first, off the window, so that no item is drawn
// hovered: where the window opens, in the middle of the screen, is where a new display has
// its pointer.
bool ShowActive(QWidget &window)
{
    if (QScreen *screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen->geometry().topLeft());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    for (int asked = 0; asked < 3; ++asked) {
        window.activateWindow();
        if (QTest::qWaitForWindowActive(&window))
            return true;
    }
    return false;
}

// Where Qt has a member that differs from the program's operation only by case, the control
// does not offer Qt's: a slip of case does not compile. The Qt classes show the checks work.
template <typename T, typename = void>
struct OffersQtText : std::false_type
{
};
// Chosen only when both expressions compile for T, so a class with just one of text() and
// setText() counts as not offering them. A member that is private or deleted fails substitution
// just as a missing one does.
template <typename T>
struct OffersQtText<T,
                    std::void_t<decltype(std::declval<const T &>().text()),
                                decltype(std::declval<T &>().setText(QString()))>> : std::true_type
{
};
// The unnamed second parameter defaults to void, which is also what std::void_t yields, so the
// specialisation below is preferred whenever its expression is valid and this one is the fallback.
template <typename T, typename = void>
struct OffersQtSetEnabled : std::false_type
{
};
template <typename T>
struct OffersQtSetEnabled<T, std::void_t<decltype(std::declval<T &>().setEnabled(true))>>
    : std::true_type
{
};
// Checked while compiling: if TextField came to expose both text() and setText(), the test program
// would not build. Were the detector broken so that it gave false for any type, the QLineEdit half
// would stop the build.
static_assert(OffersQtText<QLineEdit>::value && !OffersQtText<TextField>::value);
static_assert(OffersQtSetEnabled<QPushButton>::value
              && !OffersQtSetEnabled<platform::Button>::value);

// What the line edit shows, as against the field's whole Text().
QString Shown(const QLineEdit &field)
{
    // The parameter type matters: text() cannot be called on a TextField itself, as asserted
    // above, but it can through a reference to its QLineEdit base.
    return field.text();
}

// A shown list box holding "item 0" .. "item n-1", ready for the user.
std::unique_ptr<ListBox> ShownList(int n)
{
    auto list = std::make_unique<ListBox>();
    // A fixed size, so that short lists leave empty space below their last item;
    // mouseClickRaisesClickOncePerSelection needs that space for a click that hits nothing.
    list->resize(200, 300);
    for (int i = 0; i < n; ++i)
        list->AddItem(QStringLiteral("item %1").arg(i));
    list->show();
    // The keyboard tests wait for the list to have focus, which it can get only in an active
    // window.
    list->activateWindow();
    // QVERIFY expands to a plain return and cannot stand in a function that returns a value.
    // Failure is therefore handed back as null, and callers check the pointer before using it.
    if (!QTest::qWaitForWindowExposed(list.get()))
        return nullptr;
    return list;
}

// Selects a row the way a user does, through a mouse event and not through the list's own
// operations. A QVERIFY that fails in here marks the test as failed but returns only from this
// helper, not from the test.
void ClickItem(ListBox &list, int row)
{
    const QModelIndex item = list.model()->index(row, 0);
    QVERIFY(item.isValid());
    // Scrolling comes before visualRect: the rectangle is in viewport coordinates, and for a row
    // out of view its centre would lie outside the viewport. The click goes to the viewport
    // because that is the widget which gets an item view's mouse events.
    list.scrollTo(item);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                      list.visualRect(item).center());
}

// Relative luminance and contrast ratio, as WCAG 2 defines them.
double Luminance(const QColor &c)
{
    // Undoes the sRGB encoding of one channel, given as 0 to 1: linear below the threshold, a
    // power curve above it.
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so black gives 0, white gives 1 and pure red gives 0.2126.
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// The order of the arguments does not matter, as the lighter colour is put on top. Black and white
// give 1.05 / 0.05 = 21, two equal colours give 1.
double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// A style that gives the dialog buttons pictures, as some desktops' styles do.
class IconButtonStyle : public QProxyStyle
{
public:
    // Built on Fusion by name, so the result does not depend on the desktop's own style. The proxy
    // takes ownership of the style it wraps.
    IconButtonStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) { }
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        // Answered without asking the base style, which may say no; other hints go through
        // unchanged.
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

class TestControls : public QObject
{
    Q_OBJECT

private slots:
    void messageBoxHasOnlyOkAndNoIcon();
    void messageBoxIsAsWideAsItsTitle();
    void buttonPressedByEnterAndSpaceOnly_data();
    void buttonPressedByEnterAndSpaceOnly();
    void mouseClickRaisesClickOncePerSelection();
    void keyboardRaisesClickOncePerSelection();
    void choiceMadeDuringClickStays_data();
    void choiceMadeDuringClickStays();
    void programChangesNeverRaiseClick();
    void propertiesFollowTheItems();
    void addItemStopsAtTheLimit();
    void addItemsIsOneBatchUpToTheLimit_data();
    void addItemsIsOneBatchUpToTheLimit();
    void emptyNoteShowsOnlyUntilTheListIsFilled_data();
    void emptyNoteShowsOnlyUntilTheListIsFilled();
    void emptyNoteIsReadable();
    void emptyNoteIsTheListsDescription();
    void focusIsShownSelectedItemOrNot_data();
    void focusIsShownSelectedItemOrNot();
    void focusIsShownOnTheOtherControls_data();
    void focusIsShownOnTheOtherControls();
    void namesKeepTheirMarks_data();
    void namesKeepTheirMarks();
    void frameNoteFollowsTheCaption();

    void textFieldGivesBackExactlyWhatItGot_data();
    void textFieldGivesBackExactlyWhatItGot();
    void textFieldIsReadOnlyButSelectable();
    void memoFieldKeepsLineEndsHiddenAndShown();
};

void TestControls::mouseClickRaisesClickOncePerSelection()
{
    const auto list = ShownList(5);
    QVERIFY(list);
    // Made before the first click on a list where nothing has been chosen yet, so the counts below
    // are running totals: 1, 2, 3, 4.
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
    // Guards the next step: if five rows left less than 20 px free, the click would fall outside
    // the viewport and an unchanged count would prove nothing.
    QVERIFY(last.bottom() + 20 < list->viewport()->height());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(last.center().x(), last.bottom() + 20));
    QCOMPARE(click.count(), 4);
}

void TestControls::keyboardRaisesClickOncePerSelection()
{
    const auto list = ShownList(3);
    QVERIFY(list);
    ClickItem(*list, 0);
    QCOMPARE(list->ListIndex(), 0);
    list->setFocus();
    WAIT_VERIFY(list->hasFocus());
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

void TestControls::choiceMadeDuringClickStays_data()
{
    // In each row of the table the first input goes from item 0 to item 1, and the second, sent
    // while the first is being handled, goes on to item 2. That is why one expected list serves
    // them all.
    QTest::addColumn<bool>("firstByKey"); // or by a mouse click
    QTest::addColumn<bool>("secondByKey");
    QTest::newRow("Down while a Down is handled") << true << true;
    QTest::newRow("click while a Down is handled") << true << false;
    QTest::newRow("Down while a click is handled") << false << true;
}

// An action that waits for a page takes the user's next key or click meanwhile: it is
// handled inside the handler of the first one's Click. That newer choice is what stays.
void TestControls::choiceMadeDuringClickStays()
{
    QFETCH(bool, firstByKey);
    QFETCH(bool, secondByKey);
    const auto list = ShownList(4);
    QVERIFY(list);
    ClickItem(*list, 0);
    list->setFocus();
    WAIT_VERIFY(list->hasFocus());
    QList<int> clicked; // what was selected at each Click
    connect(list.get(), &ListBox::Click, this, [&] {
        clicked.append(list->ListIndex());
        if (clicked.size() > 1)
            return;
        if (secondByKey)
            QTest::keyClick(list.get(), Qt::Key_Down);
        else
            ClickItem(*list, 2);
    });
    if (firstByKey)
        QTest::keyClick(list.get(), Qt::Key_Down);
    else
        ClickItem(*list, 1);

    QCOMPARE(clicked, (QList<int> { 1, 2 }));
    QCOMPARE(list->ListIndex(), 2);
    QCOMPARE(list->currentIndex().row(), 2);
    // The cursor is where the selection is: the next Down goes on from there.
    QTest::keyClick(list.get(), Qt::Key_Down);
    QCOMPARE(clicked, (QList<int> { 1, 2, 3 }));
    QCOMPARE(list->ListIndex(), 3);
}

void TestControls::programChangesNeverRaiseClick()
{
    const auto list = ShownList(4);
    QVERIFY(list);
    ClickItem(*list, 1);
    QCOMPARE(list->ListIndex(), 1);
    // Starts counting after the user's own click, so that whatever it catches up to the check for
    // 0 comes from the program's calls.
    QSignalSpy click(list.get(), &ListBox::Click);

    QVERIFY(list->AddItem(QStringLiteral("added")));
    // The rows are now item 0 to item 3 and "added", with row 1 selected. Taking out row 3 leaves
    // item 0, item 1, item 2, added; taking out row 0 then moves the selected item 1 up to row 0.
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
    // QString compares null and empty as equal, so this holds for either.
    QCOMPARE(list->Text(), QString());
    QVERIFY(list->AddItem(QStringLiteral("again")));
    QCOMPARE(list->AddItems({ QStringLiteral("batch 1"), QStringLiteral("batch 2") }), 2);
    // Delivers whatever was queued by the calls above, so that a Click raised late through the
    // event loop would be counted as well.
    QCoreApplication::processEvents();
    QCOMPARE(click.count(), 0);

    // And the user's next choice is still reported.
    ClickItem(*list, 0);
    // The batch went in after "again", so row 0 is the item added first since Clear().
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
    const QStringList texts = { QStringLiteral("Wales"), QStringLiteral("Austria"), QString(),
                                QStringLiteral("Wales") };
    for (const QString &t : texts)
        QVERIFY(list.AddItem(t));
    QCOMPARE(list.ListCount(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(list.List(i), texts.at(i));
    // The valid rows are 0 to 3, so -1 and 4 are the nearest ones outside. The item at row 2 also
    // reads as empty: an empty answer does not by itself mean that there is no such row.
    QCOMPARE(list.List(-1), QString());
    QCOMPARE(list.List(static_cast<int>(texts.size())), QString());
    QCOMPARE(list.ListIndex(), -1);

    // Rows outside the list are ignored: the count stays at 4.
    list.RemoveItem(-1);
    list.RemoveItem(static_cast<int>(texts.size()));
    QCOMPARE(list.ListCount(), texts.size());
    list.RemoveItem(0);
    QCOMPARE(list.ListCount(), texts.size() - 1);
    QCOMPARE(list.List(0), QStringLiteral("Austria"));
}

void TestControls::addItemStopsAtTheLimit()
{
    ListBox list; // hidden: nothing is laid out while it fills
    // An explicit test with QFAIL, so that a refusal before the limit is reported with the number
    // of the item it happened at.
    for (int i = 0; i < ListBox::kMaxItems; ++i) {
        if (!list.AddItem(QString::number(i)))
            QFAIL(qPrintable(QStringLiteral("AddItem refused item %1").arg(i)));
    }
    // A literal where the neighbouring checks use kMaxItems: it ties the constant to 32767, so
    // changing the constant fails here.
    QCOMPARE(list.ListCount(), 32767);
    QCOMPARE(list.List(ListBox::kMaxItems - 1), QString::number(ListBox::kMaxItems - 1));

    // The refused item must leave the list as it was: still 32767 items, the last one reading
    // "32766".
    QVERIFY(!list.AddItem(QStringLiteral("one too many")));
    QCOMPARE(list.ListCount(), ListBox::kMaxItems);
    QCOMPARE(list.List(ListBox::kMaxItems - 1), QString::number(ListBox::kMaxItems - 1));

    // Room again once one has gone.
    list.RemoveItem(0);
    // The limit is on how many items the list holds now, not on how many were ever added: 32767
    // less one is 32766, so one more fits, at row 32766.
    QVERIFY(list.AddItem(QStringLiteral("last")));
    QCOMPARE(list.ListCount(), ListBox::kMaxItems);
    QCOMPARE(list.List(ListBox::kMaxItems - 1), QStringLiteral("last"));
    QVERIFY(!list.AddItem(QStringLiteral("one too many")));
}

// A page's items go in as one insertion, in order, and only as many as the list can hold.
void TestControls::addItemsIsOneBatchUpToTheLimit_data()
{
    QTest::addColumn<bool>("views"); // the texts as views into one text, not strings
    QTest::newRow("strings") << false;
    QTest::newRow("views into one text") << true;
}

void TestControls::addItemsIsOneBatchUpToTheLimit()
{
    QFETCH(bool, views);
    ListBox list;
    // rowsInserted is raised once for an insertion, whatever the number of rows in it, so its
    // count tells a single batch from items added one by one.
    QSignalSpy inserted(list.model(), &QAbstractItemModel::rowsInserted);
    QCOMPARE(list.AddItems({}), 0);
    // An empty batch must not announce an insertion to the model's listeners.
    QCOMPARE(inserted.count(), 0);
    QVERIFY(list.AddItem(QStringLiteral("first")));
    // Drops the signal of the single AddItem above, so that the count after the batch is the
    // batch's alone.
    inserted.clear();

    QStringList page;
    // 32772 texts for a list that already holds one: 32766 go in and the last 6 are left out,
    // which is what the returned number shows.
    for (int i = 0; i < ListBox::kMaxItems + 5; ++i)
        page.append(QString::number(i));
    if (views) {
        // The list keeps the text its items view: they read the same once the caller's
        // copy is gone.
        auto text = std::make_unique<QString>(page.join(QLatin1Char(' ')));
        // The numbers contain no spaces, so splitting at the spaces gives back exactly the texts
        // of page, each as a view into the one joined string. The views are valid only as long as
        // that string's characters are.
        const QList<QStringView> items = QStringView(*text).split(QLatin1Char(' '));
        QCOMPARE(list.AddItems(*text, items), ListBox::kMaxItems - 1);
        text.reset();
    } else {
        QCOMPARE(list.AddItems(page), ListBox::kMaxItems - 1);
    }
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(list.ListCount(), ListBox::kMaxItems);
    QCOMPARE(list.List(0), QStringLiteral("first"));
    QCOMPARE(list.List(1), QStringLiteral("0"));
    // "first" takes row 0 and shifts the numbers by one: row 1 holds "0" and the last row, 32766,
    // holds "32765".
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
    // Taken before any note is set and used twice: the picture with the note must differ from it,
    // and the picture at the end must match it pixel for pixel.
    const QImage blank = list->grab().toImage();

    const QString note = QStringLiteral("The score site could not be reached.");
    list->SetEmptyNote(note);
    QCOMPARE(list->EmptyNote(), note);
    // The note is not an item: it is not counted, cannot be the selected row and is not returned
    // by List().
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
        // Filling the list drops the note itself and does not merely cover it, so the note has
        // nothing to come back from when the list is cleared below.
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
    QCOMPARE(list->grab().toImage(), blank);
}

void TestControls::emptyNoteIsReadable()
{
    const auto list = ShownList(0);
    QVERIFY(list);
    list->SetEmptyNote(QStringLiteral("Score site not reached."));
    const QPalette palette = list->palette();
    const QColor background = palette.color(QPalette::Base);
    const QColor note = list->EmptyNoteColor();

    // The placeholder role as it shows over the background, and how far the note is from it.
    const QColor placeholder = palette.color(QPalette::PlaceholderText);
    const double a = placeholder.alphaF();
    const QColor placeholderShown =
        QColor::fromRgbF(float(placeholder.redF() * a + background.redF() * (1 - a)),
                         float(placeholder.greenF() * a + background.greenF() * (1 - a)),
                         float(placeholder.blueF() * a + background.blueF() * (1 - a)));
    const double contrast = Contrast(note, background);
    qInfo("note %s on %s: contrast %.2f:1 (placeholder role %s shows as %s, %.2f:1)",
          qPrintable(note.name()), qPrintable(background.name()), contrast,
          qPrintable(placeholder.name(QColor::HexArgb)), qPrintable(placeholderShown.name()),
          Contrast(placeholderShown, background));
    QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));
    QVERIFY(contrast >= Contrast(placeholderShown, background)); // the placeholder, or darker
    // No darker than it needs to be: it still reads as a note, not as an item.
    QVERIFY(contrast < Contrast(palette.color(QPalette::Text), background));

    // What is painted is that colour: the glyphs' solid pixels, the darkest on the list
    // (with no focus mark, which the Windows styles draw in black).
    list->clearFocus();
    const QImage shown = list->viewport()->grab().toImage();
    double darkest = 1;
    QColor darkestPixel;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor pixel = shown.pixelColor(x, y);
            if (Luminance(pixel) < darkest) {
                darkest = Luminance(pixel);
                darkestPixel = pixel;
            }
        }
    QVERIFY2(qAbs(darkestPixel.red() - note.red()) <= 2
                 && qAbs(darkestPixel.green() - note.green()) <= 2
                 && qAbs(darkestPixel.blue() - note.blue()) <= 2,
             qPrintable(darkestPixel.name() + QStringLiteral(" painted, ") + note.name()
                        + QStringLiteral(" meant")));
    const QString shots = qEnvironmentVariable("KESTRANE_TEST_SHOTS");
    if (!shots.isEmpty())
        list->grab().save(shots + QStringLiteral("/empty-list-note.png"));
}

void TestControls::emptyNoteIsTheListsDescription()
{
    const auto list = ShownList(0);
    QVERIFY(list);
    // The same interface is asked again after each change below, so the description must be worked
    // out anew at each call. Qt owns the interface, so the test does not delete it.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(list.get());
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Description), QString());

    list->SetEmptyNote(QStringLiteral("No leagues listed."));
    QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("No leagues listed."));
    list->SetEmptyNote(QStringLiteral("Score site not reached."));
    QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("Score site not reached."));
    QVERIFY(list->AddItem(QStringLiteral("England")));
    QCOMPARE(accessible->text(QAccessible::Description), QString());
    // Set here while the list has an item, and Clear() must still remove it.
    list->SetEmptyNote(QStringLiteral("No leagues listed."));
    list->Clear();
    QCOMPARE(accessible->text(QAccessible::Description), QString());
}

void TestControls::focusIsShownSelectedItemOrNot_data()
{
    QTest::addColumn<int>("items");
    QTest::addColumn<int>("selected"); // -1: none
    QTest::addColumn<QString>("note"); // what an empty list says
    QTest::newRow("empty") << 0 << -1 << QString();
    QTest::newRow("empty, with a note") << 0 << -1 << QStringLiteral("No leagues listed.");
    QTest::newRow("items, none selected") << 3 << -1 << QString();
    QTest::newRow("an item selected") << 3 << 1 << QString();
}

// Tabbing into a list shows where the keyboard is. What changes on the list when it gets
// the focus is the style's focus mark, in the place the user can see it: the selected
// item, or with none, where Down or Space goes (the first item, or an empty list's first
// line). The window's other control takes the focus back for the picture without it.
void TestControls::focusIsShownSelectedItemOrNot()
{
    QFETCH(int, items);
    QFETCH(int, selected);
    QFETCH(QString, note);
    QWidget window;
    window.resize(240, 200);
    platform::Button other(QStringLiteral("Other"), &window);
    other.setGeometry(10, 10, 100, 30);
    ListBox list(&window);
    list.setGeometry(10, 50, 200, 140);
    for (int i = 0; i < items; ++i)
        QVERIFY(list.AddItem(QStringLiteral("item %1").arg(i)));
    list.SetEmptyNote(note);
    if (selected >= 0)
        list.setCurrentIndex(list.model()->index(selected, 0));
    QCOMPARE(list.ListIndex(), selected);
    QVERIFY2(ShowActive(window), "the window never became the active one");
    other.setFocus();
    QCOMPARE(QApplication::focusWidget(), &other);

    QTest::keyClick(&other, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &list);
    QCOMPARE(list.ListIndex(), selected);
    const QImage focused = list.viewport()->grab().toImage();
    // On a platform with a screen, the same is what the screen shows: the mark is not only
    // painted but reaches the user (the window's updates are drawn in the event loop).
    const bool onScreen = QGuiApplication::platformName() != QLatin1String("offscreen");
    const auto shown = [&] {
        const QPoint at = list.viewport()->mapTo(&window, QPoint());
        return window.screen()
            ->grabWindow(window.winId(), at.x(), at.y(), list.viewport()->width(),
                         list.viewport()->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    if (onScreen)
        WAIT_VERIFY2(shown() == focused.convertToFormat(QImage::Format_RGB32),
                     "the screen does not show what the list paints");
    const QString shots = qEnvironmentVariable("KESTRANE_TEST_SHOTS");
    if (!shots.isEmpty()) {
        QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        window.grab().save(QStringLiteral("%1/focus-%2-%3-%4.png")
                               .arg(shots, QGuiApplication::platformName(),
                                    QApplication::style()->name(), name.remove(',')));
    }
    QTest::keyClick(&list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &other);
    const QImage unfocused = list.viewport()->grab().toImage();

    QCOMPARE(focused.size(), unfocused.size());
    QRect changed;
    for (int y = 0; y < focused.height(); ++y)
        for (int x = 0; x < focused.width(); ++x)
            if (focused.pixel(x, y) != unfocused.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    const qreal ratio = list.viewport()->devicePixelRatioF();
    const QRect slot =
        selected >= 0 ? list.visualRect(list.model()->index(selected, 0)) : list.FocusSlot();
    const QRect expected(QPointF(slot.topLeft() * ratio).toPoint(),
                         QPointF(QPoint(slot.right() + 1, slot.bottom() + 1) * ratio).toPoint()
                             - QPoint(1, 1));
    const auto describe = [](const QRect &r) {
        return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QVERIFY2(!changed.isNull(),
             qPrintable(QStringLiteral("no focus mark on the %1 style, expected one around %2")
                            .arg(QApplication::style()->name(), describe(expected))));
    // Around the slot: from near one edge of it to near the other, and nowhere else.
    const int slack = qCeil(3 * ratio);
    QVERIFY2(expected.adjusted(-slack, -slack, slack, slack).contains(changed)
                 && changed.contains(expected.adjusted(slack, slack, -slack, -slack)),
             qPrintable(
                 QStringLiteral("the %1 style's focus mark covers %2, expected it around %3")
                     .arg(QApplication::style()->name(), describe(changed), describe(expected))));
}

void TestControls::focusIsShownOnTheOtherControls_data()
{
    QTest::addColumn<bool>("field"); // a locked text field, or a button
    QTest::newRow("locked text field") << true;
    QTest::newRow("button") << false;
}

// The window's other controls that take the focus show it too, on the style in use: the
// control looks different with the focus than without.
void TestControls::focusIsShownOnTheOtherControls()
{
    QFETCH(bool, field);
    QWidget window;
    window.resize(240, 100);
    platform::Button other(QStringLiteral("Other"), &window);
    other.setGeometry(10, 10, 100, 30);
    std::unique_ptr<QWidget> control;
    if (field) {
        auto text = std::make_unique<TextField>(&window);
        text->SetText(QStringLiteral("England - Premier League"));
        control = std::move(text);
    } else {
        control = std::make_unique<platform::Button>(QStringLiteral("Exit"), &window);
    }
    control->setGeometry(10, 50, 200, 30);
    QVERIFY2(ShowActive(window), "the window never became the active one");
    other.setFocus();

    QTest::keyClick(&other, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), control.get());
    const QImage focused = control->grab().toImage();
    QTest::keyClick(control.get(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), &other);
    QVERIFY2(control->grab().toImage() != focused,
             qPrintable(QStringLiteral("no focus mark on the %1 style")
                            .arg(QApplication::style()->name())));
}

void TestControls::namesKeepTheirMarks_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("plain"); // the same name without its marks
    QTest::newRow("diaeresis, O") << QStringLiteral("ÖSTERREICH") << QStringLiteral("OSTERREICH");
    QTest::newRow("tilde") << QStringLiteral("ESPAÑA") << QStringLiteral("ESPANA");
    QTest::newRow("diaeresis, U") << QStringLiteral("TÜRKIYE") << QStringLiteral("TURKIYE");
    QTest::newRow("circumflex") << QStringLiteral("CÔTE D'IVOIRE")
                                << QStringLiteral("COTE D'IVOIRE");
    QTest::newRow("acute") << QStringLiteral("ÍSLAND") << QStringLiteral("ISLAND");
}

// Every row is as high as the first item's, whatever that item is: a name whose marks
// reach higher than the first item's letters still shows them whole, in its own row, on
// the style and font in use. Against the same list with the name written without its
// marks, the name's marks rise as far above its capitals as the font draws them where
// nothing cuts them (on an image of its own), and the row above the name is unchanged
// (nothing is drawn into it).
void TestControls::namesKeepTheirMarks()
{
    QFETCH(QString, name);
    QFETCH(QString, plain);
    struct Painted
    {
        QImage image;
        QRect first, second; // the rows of ENGLAND and of the name
        QFont font;
    };
    const auto paint = [](const QString &second) {
        ListBox list;
        list.resize(200, 100);
        list.AddItems({ QStringLiteral("ENGLAND"), second });
        list.show();
        if (!QTest::qWaitForWindowExposed(&list))
            qWarning("the list did not show");
        list.clearFocus();
        return Painted { list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32),
                         list.visualRect(list.model()->index(0, 0)),
                         list.visualRect(list.model()->index(1, 0)), list.font() };
    };
    const Painted marked = paint(name);
    const Painted unmarked = paint(plain);
    QCOMPARE(unmarked.second, marked.second);
    QCOMPARE(unmarked.image.size(), marked.image.size());
    const qreal ratio = marked.image.devicePixelRatioF();
    const int top = qRound(marked.second.top() * ratio);
    const int bottom = qRound((marked.second.bottom() + 1) * ratio);
    const int aboveTop = qRound(marked.first.top() * ratio);
    QVERIFY(aboveTop >= 0 && aboveTop < top && bottom <= marked.image.height());
    const QRgb background = marked.image.pixel(marked.image.width() - 1, top); // right of it
    // The first pixel line from `from` on with anything but the background on it.
    const auto firstInk = [background](const QImage &image, int from, int to) {
        for (int y = from; y < to; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background)
                    return y;
        return to;
    };
    const auto sameLine = [](const QImage &a, const QImage &b, int y) {
        return std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.bytesPerLine())) == 0;
    };

    // How far the marks rise above the capitals, in the font, drawn with room to spare.
    const QFontMetrics metrics(marked.font);
    const auto drawn = [&](const QString &text) {
        QImage image(QSize(metrics.horizontalAdvance(text) + 20, 4 * metrics.height()) * ratio,
                     QImage::Format_RGB32);
        image.setDevicePixelRatio(ratio);
        image.fill(background);
        QPainter painter(&image);
        painter.setFont(marked.font);
        painter.setPen(QApplication::palette().color(QPalette::Text));
        painter.drawText(QPoint(10, 2 * metrics.height()), text);
        painter.end();
        return firstInk(image, 0, image.height());
    };
    const int rise = drawn(plain) - drawn(name);
    QVERIFY2(rise > 0,
             qPrintable(QStringLiteral("the font %1 draws nothing above the capitals of %2")
                            .arg(marked.font.toString(), name)));

    const int capitals = firstInk(unmarked.image, top, bottom);
    QVERIFY2(capitals < bottom, "the unmarked name is not painted in its row");
    const int marks = firstInk(marked.image, top, bottom);
    QVERIFY2(capitals - marks == rise,
             qPrintable(QStringLiteral("%1 in its row (pixel lines %2 to %3, %4 on the %5 "
                                       "style): its marks rise %6 lines above its capitals, "
                                       "from line %7; expected %8, as the font draws them")
                            .arg(name)
                            .arg(top)
                            .arg(bottom - 1)
                            .arg(marked.font.toString(), QApplication::style()->name())
                            .arg(capitals - marks)
                            .arg(marks)
                            .arg(rise)));
    for (int y = aboveTop; y < top; ++y)
        QVERIFY2(sameLine(marked.image, unmarked.image, y),
                 qPrintable(QStringLiteral("%1 draws into the row above it (line %2), expected "
                                           "that row as with %3")
                                .arg(name)
                                .arg(y)
                                .arg(plain)));
    const QString shots = qEnvironmentVariable("KESTRANE_TEST_SHOTS");
    if (!shots.isEmpty())
        marked.image.save(QStringLiteral("%1/marks-%2-%3-%4.png")
                              .arg(shots, QGuiApplication::platformName(),
                                   QApplication::style()->name(), plain.left(3)));
}

// The note stays after the caption whatever the caption becomes, until it is taken away,
// and a screen reader hears it with the caption and on its own.
void TestControls::frameNoteFollowsTheCaption()
{
    platform::Frame frame(QStringLiteral("Info:"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&frame);
    QVERIFY(accessible);
    QCOMPARE(frame.Caption(), QStringLiteral("Info:"));

    const QString note = QStringLiteral("(Port 8484 taken; retrying.)");
    const QString description = QStringLiteral("Port 8484 is taken by another program.");
    frame.SetNote(note, description);
    QCOMPARE(frame.Note(), note);
    QCOMPARE(frame.Caption(), QStringLiteral("Info: ") + note);
    QCOMPARE(frame.title(), frame.Caption());
    QCOMPARE(accessible->text(QAccessible::Name), frame.Caption());
    QCOMPARE(accessible->text(QAccessible::Description), description);
    QCOMPARE(frame.toolTip(), description);

    frame.SetCaption(QStringLiteral("Info: (Sent.)"));
    QCOMPARE(frame.Caption(), QStringLiteral("Info: (Sent.) ") + note);
    frame.SetCaption(QStringLiteral("Info:"));
    QCOMPARE(frame.Caption(), QStringLiteral("Info: ") + note);

    frame.SetNote(QString(), QString());
    QCOMPARE(frame.Caption(), QStringLiteral("Info:"));
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Info:"));
    QCOMPARE(accessible->text(QAccessible::Description), QString());
    QCOMPARE(frame.toolTip(), QString());
    frame.SetCaption(QStringLiteral("Info: (Sent.)"));
    QCOMPARE(frame.Caption(), QStringLiteral("Info: (Sent.)"));
}

void TestControls::textFieldGivesBackExactlyWhatItGot_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("held"); // what the field holds afterwards

    // Joined from pieces, because a C string ends at its first NUL and could not carry the text
    // that comes after it.
    const auto withNul = [](const char *before, const char *after) {
        return QString::fromLatin1(before) + QChar(0) + QString::fromLatin1(after);
    };
    // A line edit holds 32767 characters unless told otherwise. The single "y" at the very end
    // shows up the loss of even the last character, which a run of equal letters would leave to
    // the length alone.
    const QString longText = QString(40000, QLatin1Char('x')).replace(39999, 1, QLatin1Char('y'));

    QTest::newRow("40000 characters, beyond what a line edit holds") << longText << longText;
    QTest::newRow("line ends kept")
        << QStringLiteral("c=1\r\nl=2\r\n") << QStringLiteral("c=1\r\nl=2\r\n");
    QTest::newRow("code page characters kept") << QString::fromUtf16(u"Côte d’Ivoire – Ligue 1")
                                               << QString::fromUtf16(u"Côte d’Ivoire – Ligue 1");
    QTest::newRow("separator inside a name kept")
        << QStringLiteral("A<!>B - League") << QStringLiteral("A<!>B - League");
    QTest::newRow("empty") << QString() << QString();
    // A line holds no NUL: the text ends at the first one.
    QTest::newRow("cut at a NUL") << withNul("before", "after") << QStringLiteral("before");
    // The text is a, NUL, b, NUL, c. Cutting at the last NUL would keep the b; cutting at the
    // first leaves "a".
    QTest::newRow("cut at the first of two NULs")
        << withNul("a", "b") + QChar(0) + QStringLiteral("c") << QStringLiteral("a");
    QTest::newRow("NUL first leaves it empty") << withNul("", "after") << QString();
    QTest::newRow("NUL last") << withNul("c=1&l=2", "") << QStringLiteral("c=1&l=2");
}

void TestControls::textFieldGivesBackExactlyWhatItGot()
{
    QFETCH(QString, text);
    QFETCH(QString, held);
    TextField field;
    // Something to replace: in the rows that expect an empty field, a SetText() that did nothing
    // would otherwise pass unnoticed.
    field.SetText(QStringLiteral("previous"));
    field.SetText(text);
    QCOMPARE(field.Text(), held);
    QCOMPARE(field.Text().size(), held.size());
    QVERIFY(!field.Text().contains(QChar(0)));

    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    // Asked again because being shown must not change the answer, not even for a text longer than
    // the line edit itself would take.
    QCOMPARE(field.Text(), held);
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
    WAIT_VERIFY(field.hasFocus());

    QTest::keyClicks(&field, QStringLiteral("typed"));
    QTest::keyClick(&field, Qt::Key_End);
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_Delete);
    QTest::keyClick(&field, Qt::Key_Return);
    QCOMPARE(field.Text(), text);
    QCOMPARE(Shown(field), text);

    // Selecting all, then typing over it or cutting it, still changes nothing.
    QTest::keySequence(&field, QKeySequence::SelectAll);
    QVERIFY(field.hasSelectedText());
    QCOMPARE(field.selectedText(), text);
    QTest::keyClicks(&field, QStringLiteral("z"));
    QTest::keySequence(&field, QKeySequence::Cut);
    QTest::keyClick(&field, Qt::Key_Delete);
    QCOMPARE(field.Text(), text);
    QCOMPARE(Shown(field), text);

    // Part of it too, with the keyboard.
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(field.selectedText(), text);
    QTest::keyClick(&field, Qt::Key_Home);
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

    const QString second = QStringLiteral("x\r\n\r\ny");
    // Replaced while visible, this time with a blank line in the middle and no line end after the
    // last line.
    memo.SetText(second);
    QCOMPARE(memo.Text(), second);
    QCOMPARE(memo.toPlainText().remove(QLatin1Char('\r')), QStringLiteral("x\n\ny"));

    memo.hide();
    // Changed while hidden, after having been shown once. The editor's own text is not looked at
    // until the field is visible again, where it must be the new text and not the one it had when
    // it was hidden.
    memo.SetText(text);
    QCOMPARE(memo.Text(), text);
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QCOMPARE(memo.Text(), text);
    QCOMPARE(memo.toPlainText().remove(QLatin1Char('\r')), QStringLiteral("a\nb\n"));
}

void TestControls::messageBoxHasOnlyOkAndNoIcon()
{
    // Under a style that puts a check mark on OK buttons, this box's OK has none.
    const QString beforeName = QApplication::style()->name();
    QApplication::setStyle(new IconButtonStyle);
    QString title, text;
    QList<QAbstractButton *> buttons;
    // The starting values here and below are the opposite of what is expected, so the checks at
    // the end cannot pass on values the timer never filled in.
    QMessageBox::Icon icon = QMessageBox::Critical;
    bool okHasIcon = true;
    bool dismissed = false;
    // Set up before the call that blocks: the timer fires inside the message box's own event loop,
    // the one chance to look at the box. The findings are copied out and checked after the call
    // returns.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        buttons = box->buttons();
        icon = box->icon();
        okHasIcon = !box->button(QMessageBox::Ok)->icon().isNull();
        QVERIFY(box->isModal());
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        dismissed = true;
    });
    platform::MessageBox(QStringLiteral("Program already running."),
                         QStringLiteral("Kestrane Database Retriever"));
    // Put back before the first check, because a failing check returns at once and would leave the
    // icon style on for the tests that follow.
    QApplication::setStyle(beforeName);
    QVERIFY(dismissed); // returns only once dismissed
    QCOMPARE(title, QStringLiteral("Kestrane Database Retriever"));
    QCOMPARE(text, QStringLiteral("Program already running."));
    // Only the number of buttons is used by now; the pointers in the list are not followed once
    // the box has been dismissed.
    QCOMPARE(buttons.size(), 1);
    QCOMPARE(icon, QMessageBox::NoIcon);
    QVERIFY2(!okHasIcon, "the OK button carries the style's icon");
}

void TestControls::messageBoxIsAsWideAsItsTitle()
{
    const QString title = QStringLiteral("Kestrane Database Retriever");
    int width = 0, textWidth = 0, titleWidth = 0;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        // The width is read once the box is on the screen, after its layout has been settled for
        // showing.
        QVERIFY(QTest::qWaitForWindowExposed(box));
        width = box->width();
        QFont bold = box->font();
        bold.setBold(true);
        titleWidth = QFontMetrics(bold).horizontalAdvance(title);
        textWidth = box->fontMetrics().horizontalAdvance(box->text());
        QTest::keyClick(box, Qt::Key_Return);
    });
    platform::MessageBox(QStringLiteral("Program already running."), title);
    QVERIFY(textWidth > 0);
    // A precondition of this test: with a text as long as the title, a box fitted to its text
    // alone would be wide enough to pass.
    QVERIFY(titleWidth > textWidth); // the title is the longer, so it is what sets the width
    QVERIFY(width >= platform::MessageBoxTitleWidth(title, QApplication::font()));
    // The title in bold, with room for at least three title-bar buttons beside it.
    const int bar = QFontMetrics(QApplication::font()).height() + 8;
    QVERIFY2(width >= titleWidth + 3 * bar,
             qPrintable(QStringLiteral("box %1 px wide, title %2 px").arg(width).arg(titleWidth)));
}

void TestControls::buttonPressedByEnterAndSpaceOnly_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("autoRepeat");
    QTest::addColumn<int>("clicks");

    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier) << false << 1;
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier) << false << 1;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << 1;
    // Expects 0 because this row sends only the repeats and not the press that begins them; the
    // one press is covered by the "Return" row.
    QTest::newRow("Return held down presses once")
        << int(Qt::Key_Return) << int(Qt::NoModifier) << true << 0;
    QTest::newRow("Ctrl+Return is not a press")
        << int(Qt::Key_Return) << int(Qt::ControlModifier) << false << 0;
    QTest::newRow("Esc is no cancel") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false << 0;
}

void TestControls::buttonPressedByEnterAndSpaceOnly()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, autoRepeat);
    QFETCH(int, clicks);

    QWidget window;
    auto *button = new platform::Button(QStringLiteral("Retrieve List"), &window);
    auto *other = new platform::Button(QStringLiteral("Exit"), &window);
    other->move(0, 40);
    QVERIFY2(ShowActive(window), "the window never became the active one");
    button->setFocus();
    QCOMPARE(QApplication::focusWidget(), button);
    QSignalSpy pressed(button, &platform::Button::Click);
    QSignalSpy otherPressed(other, &platform::Button::Click);

    const auto mods = Qt::KeyboardModifiers(modifiers);
    if (autoRepeat) {
        // The repeats of a held key, after its first press.
        for (int i = 0; i < 3; ++i) {
            QKeyEvent press(QEvent::KeyPress, key, mods, QString(), true);
            QApplication::sendEvent(button, &press);
        }
    } else {
        QTest::keyClick(button, Qt::Key(key), mods);
    }
    QCOMPARE(pressed.count(), clicks);
    QCOMPARE(otherPressed.count(), 0);
    QVERIFY(!button->isDefault() && !other->isDefault());

    // Disabled, it takes no key at all.
    button->SetEnabled(false);
    QTest::keyClick(button, Qt::Key(key), mods);
    QCOMPARE(pressed.count(), clicks);
}

// Supplies main() with a QApplication, which the widgets need, and runs the slots of the class.
// The moc file is included below because a class with Q_OBJECT defined in a .cpp file needs its
// generated code in the same translation unit.
QTEST_MAIN(TestControls)
#include "tst_controls.moc"
