// SPDX-License-Identifier: GPL-3.0-or-later
#include "cataloguetexts.h"
#include "form1.h"
#include "httpfixture.h"
#include "network/socketcontrol.h"
#include "network/tlsstartup.h"
#include "system/program.h"
#include "toolkit/controls.h"
#include "toolkit/listbox.h"
#include "toolkit/messagebox.h"
#include "toolkit/textfield.h"
#include "waitfor.h"
#include "windowtexts.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QtTest>

struct Box
{
    QString text;
    QString title;
};

class TestForm1 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowAsDesigned();
    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void captionsAreNotClipped();
    void initialState();
    void tabOrder();
    void enterAndEscPressNoButtonOutsideOne_data();
    void enterAndEscPressNoButtonOutsideOne();
    void hiddenText1IsOfferedToNoOne();
    void secondCopyIsRefused();
    void aCopyThatEndedLeavesNoLock();
    void exitAndCloseEndTheProgram_data();
    void exitAndCloseEndTheProgram();
    void tlsStartsAsTheWindowShowsForAnHttpsSite_data();
    void tlsStartsAsTheWindowShowsForAnHttpsSite();

private:
    std::unique_ptr<Form1> NewForm(const QString &lockName = QStringLiteral("lock"),
                                   const QString &scheme = QStringLiteral("http"));

    QTemporaryDir m_dir;
    QList<Box> m_boxes;
    int m_ends = 0;
    ClosedLoopbackPort m_noSite; // the score site: nothing answers there
};

void TestForm1::initTestCase()
{
    QVERIFY(m_dir.isValid());
    platform::SetMessageBoxHandler([this](const QString &text, const QString &title) {
        m_boxes.append({ text, title });
    });
    platform::SetEndHandler([this] { ++m_ends; });
}

void TestForm1::init()
{
    m_boxes.clear();
    m_ends = 0;
    platform::ResetEndingForTests();
}

void TestForm1::cleanup()
{
    platform::ResetEndingForTests();
}

std::unique_ptr<Form1> TestForm1::NewForm(const QString &lockName, const QString &scheme)
{
    Form1Options options;
    options.scoreSiteBase = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_noSite.Port());
    options.listenPort = ClosedLoopbackPort().Port(); // let go at once: the form listens on it
    options.lockPath = m_dir.filePath(lockName);
    return std::make_unique<Form1>(options);
}

void TestForm1::windowAsDesigned()
{
    auto form = NewForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Kestrane Database Retriever"));
    if (QGuiApplication::primaryScreen()->logicalDotsPerInchX() == 96)
        QCOMPARE(form->size(), QSize(335, 366)); // 5025 x 5490 twips
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(form->minimumSize() != form->maximumSize()); // sizable
    for (const int size : { 32, 48, 128 })
        QVERIFY2(form->windowIcon().availableSizes().contains(QSize(size, size)),
                 qPrintable(QString::number(size)));

    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->windowState(), Qt::WindowNoState);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QPoint offset = form->frameGeometry().center() - screen->availableGeometry().center();
        // Frame included (offscreen there is none; e2e_window checks it under a window manager).
        QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1, "opens centred on the screen");
    }
}

void TestForm1::controlsAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("pixels"); // at 96 dpi, 15 twips to the pixel

    QTest::newRow("Frame1") << "Frame1"
                            << "Form1" << QRect(8, 8, 129, 201);
    QTest::newRow("List1") << "List1"
                           << "Frame1" << QRect(8, 16, 113, 173);
    QTest::newRow("Frame2") << "Frame2"
                            << "Form1" << QRect(144, 8, 185, 201);
    QTest::newRow("List2") << "List2"
                           << "Frame2" << QRect(8, 16, 169, 173);
    QTest::newRow("Frame3") << "Frame3"
                            << "Form1" << QRect(8, 208, 321, 105);
    QTest::newRow("Text2") << "Text2"
                           << "Frame3" << QRect(8, 32, 305, 19);
    QTest::newRow("Text3") << "Text3"
                           << "Frame3" << QRect(8, 72, 305, 19);
    QTest::newRow("Command1") << "Command1"
                              << "Form1" << QRect(40, 320, 105, 33);
    QTest::newRow("Command3") << "Command3"
                              << "Form1" << QRect(192, 320, 105, 33);
    QTest::newRow("Command2 beyond the right edge") << "Command2"
                                                    << "Form1" << QRect(448, 144, 97, 33);
    QTest::newRow("Text1 hidden, far right") << "Text1"
                                             << "Form1" << QRect(488, 280, 281, 57);
}

void TestForm1::controlsAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QString, container);
    QFETCH(QRect, pixels);
    const qreal dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchX();
    if (dpi != 96)
        QSKIP(qPrintable(
            QStringLiteral("the expected pixels are for 96 dpi; the screen has %1").arg(dpi)));

    auto form = NewForm();
    const QHash<QString, QWidget *> controls = {
        { "Form1", form.get() },          { "Frame1", form->Frame1() },
        { "List1", form->List1() },       { "Frame2", form->Frame2() },
        { "List2", form->List2() },       { "Frame3", form->Frame3() },
        { "Text2", form->Text2() },       { "Text3", form->Text3() },
        { "Command1", form->Command1() }, { "Command3", form->Command3() },
        { "Command2", form->Command2() }, { "Text1", form->Text1() },
    };
    QWidget *control = controls.value(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), controls.value(container));
    QCOMPARE(control->geometry(), pixels);
}

void TestForm1::captionsAreNotClipped()
{
    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    QCOMPARE(form->Command1()->text(), QStringLiteral("Retrieve List"));
    QCOMPARE(form->Command3()->text(), QStringLiteral("Exit"));
    QCOMPARE(form->Command2()->text(), QStringLiteral("Listen(Send)"));
    for (platform::Button *button : { form->Command1(), form->Command3(), form->Command2() }) {
        const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(textWidth + 8 <= button->width(), qPrintable(button->text()));
        QVERIFY(button->fontMetrics().height() <= button->height());
    }

    QCOMPARE(form->Label1()->text(), QStringLiteral("Name:"));
    QCOMPARE(form->Label2()->text(), QStringLiteral("Setting:"));
    for (platform::Label *label : { form->Label1(), form->Label2() }) {
        // Labels size themselves to their caption and stay clear of the field below.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        QCOMPARE(label->pos(), QPoint(Form1::TwipsToPixels(120), label->y()));
    }
    QVERIFY(form->Label1()->geometry().bottom() < form->Text2()->geometry().top());
    QVERIFY(form->Label2()->geometry().bottom() < form->Text3()->geometry().top());

    const QList<QPair<platform::Frame *, QString>> frames = { { form->Frame1(), "Country" },
                                                              { form->Frame2(), "League" },
                                                              { form->Frame3(), "Info:" } };
    for (const auto &[frame, caption] : frames) {
        QCOMPARE(frame->Caption(), caption);
        QVERIFY(frame->fontMetrics().horizontalAdvance(caption) < frame->width());
    }
    // The fields must show a whole line of text.
    QVERIFY(form->Text2()->fontMetrics().height() <= form->Text2()->contentsRect().height());
}

void TestForm1::initialState()
{
    auto form = NewForm();
    QVERIFY(form->Command2()->isEnabled()); // until start-up has run StartListening
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    QVERIFY(!form->Command2()->isEnabled());
    QVERIFY(form->Command1()->isEnabled());
    QVERIFY(form->Command3()->isEnabled());
    QCOMPARE(form->Frame3()->Caption(), QStringLiteral("Info:"));
    QCOMPARE(form->List1()->ListCount(), 0);
    QCOMPARE(form->List2()->ListCount(), 0);
    QCOMPARE(form->List1()->ListIndex(), -1);
    QCOMPARE(form->Text2()->Text(), QString());
    QCOMPARE(form->Text3()->Text(), QString());
    QVERIFY(!form->Sent());
    QCOMPARE(form->Winsock1()->State(), int(platform::SocketControl::StateListening));
    QCOMPARE(QApplication::focusWidget(), form->Command1());

    // Locked fields: selectable and copyable, not editable.
    for (platform::TextField *field : { form->Text2(), form->Text3() }) {
        QVERIFY(field->isReadOnly());
        QVERIFY(field->isEnabled());
    }
    QVERIFY(!form->Text1()->isVisible());
    QCOMPARE(form->Text1()->Text(), QStringLiteral("Text1"));
    QVERIFY(!form->Command1()->isDefault() && !form->Command1()->autoDefault());
    QVERIFY(!form->Command3()->isDefault() && !form->Command3()->autoDefault());

    QCOMPARE(form->List1()->accessibleName(), QStringLiteral("Country"));
    QCOMPARE(form->List2()->accessibleName(), QStringLiteral("League"));
    QCOMPARE(form->Text2()->accessibleName(), QStringLiteral("Name"));
    QCOMPARE(form->Text3()->accessibleName(), QStringLiteral("Setting"));

    // Command2 only shows when the window is widened past its right edge.
    QVERIFY(form->Command2()->geometry().left() >= form->width());
}

void TestForm1::tabOrder()
{
    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(QApplication::focusWidget(), form->Command1());

    const QList<QWidget *> order = { form->List2(), form->List1(),    form->Text3(),
                                     form->Text2(), form->Command3(), form->Command1() };
    for (QWidget *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form->Command3());
}

void TestForm1::enterAndEscPressNoButtonOutsideOne_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("pressed"); // the button pressed, or empty

    QTest::newRow("Enter on Retrieve List presses it")
        << "Command1" << int(Qt::Key_Return) << "Command1";
    QTest::newRow("Enter on Exit presses it") << "Command3" << int(Qt::Key_Return) << "Command3";
    QTest::newRow("Space on Exit presses it") << "Command3" << int(Qt::Key_Space) << "Command3";
    QTest::newRow("Enter in the Country list") << "List1" << int(Qt::Key_Return) << "";
    QTest::newRow("keypad Enter in the League list") << "List2" << int(Qt::Key_Enter) << "";
    QTest::newRow("Enter in the Name field") << "Text2" << int(Qt::Key_Return) << "";
    QTest::newRow("Enter in the Setting field") << "Text3" << int(Qt::Key_Return) << "";
    QTest::newRow("Esc on Retrieve List") << "Command1" << int(Qt::Key_Escape) << "";
    QTest::newRow("Esc in the Country list") << "List1" << int(Qt::Key_Escape) << "";
    QTest::newRow("Esc in the Name field") << "Text2" << int(Qt::Key_Escape) << "";
}

void TestForm1::enterAndEscPressNoButtonOutsideOne()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, pressed);

    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    const QHash<QString, QWidget *> controls = {
        { "Command1", form->Command1() }, { "Command3", form->Command3() },
        { "List1", form->List1() },       { "List2", form->List2() },
        { "Text2", form->Text2() },       { "Text3", form->Text3() },
    };
    controls.value(focus)->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), controls.value(focus));

    // The site is not there: Retrieve List runs, finds nothing and leaves its note.
    QSignalSpy retrieve(form->Command1(), &platform::Button::Click);
    const Qt::KeyboardModifiers modifiers =
        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    QCOMPARE(retrieve.count(), pressed == "Command1" ? 1 : 0);
    QCOMPARE(m_ends, pressed == "Command3" ? 1 : 0);
    QCOMPARE(form->List1()->EmptyNote().isEmpty(), pressed != "Command1");
    QVERIFY(form->isVisible() || pressed == "Command3");
}

void TestForm1::hiddenText1IsOfferedToNoOne()
{
    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    QCOMPARE(form->Text1()->focusPolicy(), Qt::NoFocus);
    QAccessibleInterface *window = QAccessible::queryAccessibleInterface(form.get());
    QVERIFY(window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Kestrane Database Retriever"));
    QList<QObject *> offered;
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface *child = window->child(i);
        QVERIFY(child);
        QCOMPARE(window->indexOfChild(child), i);
        offered.append(child->object());
    }
    QVERIFY2(!offered.contains(form->Text1()),
             "the hidden working field is offered to screen readers");
    // Everything else on the window is offered as before.
    const QList<QObject *> expected = { form->Frame1(),   form->Frame2(),   form->Frame3(),
                                        form->Command1(), form->Command3(), form->Command2() };
    for (QObject *control : expected)
        QVERIFY2(offered.contains(control), qPrintable(control->metaObject()->className()));
    // Reached directly, it says it is neither shown nor focusable.
    QAccessibleInterface *text1 = QAccessible::queryAccessibleInterface(form->Text1());
    QVERIFY(text1);
    QVERIFY(text1->state().invisible);
    QVERIFY(!text1->state().focusable);
    QCOMPARE(window->indexOfChild(text1), -1);

    // Tab never reaches it, all the way round and back.
    for (int i = 0; i < 14; ++i) {
        QTest::keyClick(QApplication::focusWidget(), i < 7 ? Qt::Key_Tab : Qt::Key_Backtab);
        QVERIFY(QApplication::focusWidget() != form->Text1());
    }
    form->Text1()->setFocus();
    QVERIFY(QApplication::focusWidget() != form->Text1());
}

void TestForm1::secondCopyIsRefused()
{
    auto first = NewForm(QStringLiteral("shared-lock"));
    QVERIFY(first->Load());
    QVERIFY(m_boxes.isEmpty());

    auto second = NewForm(QStringLiteral("shared-lock"));
    QVERIFY(!second->Load());
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.first().text, QStringLiteral("Program already running."));
    QCOMPARE(m_boxes.first().title, QStringLiteral("Kestrane Database Retriever"));
    // Nothing after the guard ran in the second copy; the first is unaffected.
    QCOMPARE(second->Winsock1()->State(), int(platform::SocketControl::StateClosed));
    QVERIFY(second->Command2()->isEnabled());
    QCOMPARE(first->Winsock1()->State(), int(platform::SocketControl::StateListening));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, first->Winsock1()->LocalPort());
    WAIT_COMPARE(client.bytesAvailable(), qint64(4));
    QCOMPARE(client.readAll(), QByteArray("<!>\0", 4));
}

void TestForm1::aCopyThatEndedLeavesNoLock()
{
    {
        auto first = NewForm(QStringLiteral("reused-lock"));
        QVERIFY(first->Load());
    }
    auto next = NewForm(QStringLiteral("reused-lock"));
    QVERIFY(next->Load());
    QVERIFY(m_boxes.isEmpty());
}

void TestForm1::exitAndCloseEndTheProgram_data()
{
    QTest::addColumn<bool>("byExitButton");
    QTest::newRow("Exit clicked") << true;
    QTest::newRow("window closed") << false;
}

void TestForm1::exitAndCloseEndTheProgram()
{
    QFETCH(bool, byExitButton);
    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    if (byExitButton)
        QTest::mouseClick(form->Command3(), Qt::LeftButton);
    else
        QVERIFY(form->close());
    QCOMPARE(m_ends, 1);
    QVERIFY(platform::ProgramEnding());
    // Once ending, yields handle nothing more.
    bool ran = false;
    QTimer::singleShot(0, this, [&ran] { ran = true; });
    platform::PumpEvents();
    QVERIFY(!ran);
    QCoreApplication::processEvents();
    QVERIFY(ran);
}

// The window starts TLS as it shows, once, and only when its site is served over https; a
// plain http site never loads Qt's TLS backend (no other test here asks for TLS).
void TestForm1::tlsStartsAsTheWindowShowsForAnHttpsSite_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("starts");
    QTest::newRow("http site") << QStringLiteral("http") << 0;
    QTest::newRow("https site") << QStringLiteral("https") << 1;
}

void TestForm1::tlsStartsAsTheWindowShowsForAnHttpsSite()
{
    QFETCH(QString, scheme);
    QFETCH(int, starts);

    platform::ResetTlsForTests();
    const int before = platform::TlsStarts();
    auto form = NewForm(QStringLiteral("lock"), scheme);
    QVERIFY(form->Load());
    QCOMPARE(platform::TlsStarts(), before); // not before the window shows
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    form->hide();
    form->show();
    QCOMPARE(platform::TlsStarts(), before + starts);
    if (starts == 0)
        QVERIFY2(!platform::TlsBackendLoaded(), "the window of an http site loaded TLS");
    else
        QVERIFY(platform::WaitForTls(QDeadlineTimer(60000)));
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
