// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"
#include "app/windowtexts.h"
#include "browser/cataloguetexts.h"
#include "httpfixture.h"
#include "platform/network/socketcontrol.h"
#include "platform/network/tlsstartup.h"
#include "platform/system/program.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/listbox.h"
#include "platform/toolkit/messagebox.h"
#include "platform/toolkit/textfield.h"
#include "waitfor.h"

#include <QAccessible>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

struct Box
{
    QString text;
    QString title;
};

class TestMainWindow : public QObject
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
    void portTakenAtStartIsShownUntilItIsFree();
    void tabOrder();
    void enterAndEscPressNoButtonOutsideOne_data();
    void enterAndEscPressNoButtonOutsideOne();
    void hiddenWorkingFieldIsOfferedToNoOne();
    void secondCopyIsRefused();
    void aCopyThatEndedLeavesNoLock();
    void exitAndCloseEndTheProgram_data();
    void exitAndCloseEndTheProgram();
    void yieldBetweenReadsPassesOncePerGap();
    void yieldBetweenReadsPassesAfterTheShippedGap();
    void tlsStartsAsTheWindowShowsForAnHttpsSite_data();
    void tlsStartsAsTheWindowShowsForAnHttpsSite();

private:
    std::unique_ptr<MainWindow> NewForm(const QString &lockName = QStringLiteral("lock"),
                                        const QString &scheme = QStringLiteral("http"));

    QTemporaryDir m_dir;
    QList<Box> m_boxes;
    int m_ends = 0;
    ClosedLoopbackPort m_noSite; // the score site: nothing answers there
};

void TestMainWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    platform::SetMessageBoxHandler([this](const QString &text, const QString &title) {
        m_boxes.append({ text, title });
    });
    platform::SetEndHandler([this] { ++m_ends; });
}

void TestMainWindow::init()
{
    m_boxes.clear();
    m_ends = 0;
    platform::ResetEndingForTests();
}

void TestMainWindow::cleanup()
{
    platform::ResetEndingForTests();
}

std::unique_ptr<MainWindow> TestMainWindow::NewForm(const QString &lockName, const QString &scheme)
{
    MainWindowOptions options;
    options.scoreSiteBase = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_noSite.Port());
    options.listenPort = ClosedLoopbackPort().Port(); // let go at once: the form listens on it
    options.lockPath = m_dir.filePath(lockName);
    return std::make_unique<MainWindow>(options);
}

void TestMainWindow::windowAsDesigned()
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

void TestMainWindow::controlsAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QRect>("pixels"); // at 96 dpi, 15 twips to the pixel

    QTest::newRow("CountryFrame") << "CountryFrame"
                                  << "MainWindow" << QRect(8, 8, 129, 201);
    QTest::newRow("CountryList") << "CountryList"
                                 << "CountryFrame" << QRect(8, 16, 113, 173);
    QTest::newRow("LeagueFrame") << "LeagueFrame"
                                 << "MainWindow" << QRect(144, 8, 185, 201);
    QTest::newRow("LeagueList") << "LeagueList"
                                << "LeagueFrame" << QRect(8, 16, 169, 173);
    QTest::newRow("InfoFrame") << "InfoFrame"
                               << "MainWindow" << QRect(8, 208, 321, 105);
    QTest::newRow("NameField") << "NameField"
                               << "InfoFrame" << QRect(8, 32, 305, 19);
    QTest::newRow("SettingField") << "SettingField"
                                  << "InfoFrame" << QRect(8, 72, 305, 19);
    QTest::newRow("RetrieveButton") << "RetrieveButton"
                                    << "MainWindow" << QRect(40, 320, 105, 33);
    QTest::newRow("ExitButton") << "ExitButton"
                                << "MainWindow" << QRect(192, 320, 105, 33);
    QTest::newRow("ListenButton beyond the right edge") << "ListenButton"
                                                        << "MainWindow" << QRect(448, 144, 97, 33);
    QTest::newRow("WorkingField hidden, far right") << "WorkingField"
                                                    << "MainWindow" << QRect(488, 280, 281, 57);
}

void TestMainWindow::controlsAsDesigned()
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
        { "MainWindow", form.get() },
        { "CountryFrame", form->CountryFrame() },
        { "CountryList", form->CountryList() },
        { "LeagueFrame", form->LeagueFrame() },
        { "LeagueList", form->LeagueList() },
        { "InfoFrame", form->InfoFrame() },
        { "NameField", form->NameField() },
        { "SettingField", form->SettingField() },
        { "RetrieveButton", form->RetrieveButton() },
        { "ExitButton", form->ExitButton() },
        { "ListenButton", form->ListenButton() },
        { "WorkingField", form->WorkingField() },
    };
    QWidget *control = controls.value(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget(), controls.value(container));
    QCOMPARE(control->geometry(), pixels);
}

void TestMainWindow::captionsAreNotClipped()
{
    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    QCOMPARE(form->RetrieveButton()->text(), QStringLiteral("Retrieve List"));
    QCOMPARE(form->ExitButton()->text(), QStringLiteral("Exit"));
    QCOMPARE(form->ListenButton()->text(), QStringLiteral("Listen(Send)"));
    for (platform::Button *button :
         { form->RetrieveButton(), form->ExitButton(), form->ListenButton() }) {
        const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
        QVERIFY2(textWidth + 8 <= button->width(), qPrintable(button->text()));
        QVERIFY(button->fontMetrics().height() <= button->height());
    }

    QCOMPARE(form->NameLabel()->text(), QStringLiteral("Name:"));
    QCOMPARE(form->SettingLabel()->text(), QStringLiteral("Setting:"));
    for (platform::Label *label : { form->NameLabel(), form->SettingLabel() }) {
        // Labels size themselves to their caption and stay clear of the field below.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
        QCOMPARE(label->pos(), QPoint(MainWindow::TwipsToPixels(120), label->y()));
    }
    QVERIFY(form->NameLabel()->geometry().bottom() < form->NameField()->geometry().top());
    QVERIFY(form->SettingLabel()->geometry().bottom() < form->SettingField()->geometry().top());

    const QList<QPair<platform::Frame *, QString>> frames = { { form->CountryFrame(), "Country" },
                                                              { form->LeagueFrame(), "League" },
                                                              { form->InfoFrame(), "Info:" } };
    for (const auto &[frame, caption] : frames) {
        QCOMPARE(frame->Caption(), caption);
        QVERIFY(frame->fontMetrics().horizontalAdvance(caption) < frame->width());
    }
    // The fields must show a whole line of text.
    QVERIFY(form->NameField()->fontMetrics().height()
            <= form->NameField()->contentsRect().height());
}

void TestMainWindow::initialState()
{
    auto form = NewForm();
    QVERIFY(form->ListenButton()->isEnabled()); // until start-up has run StartListening
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    QVERIFY(!form->ListenButton()->isEnabled());
    QVERIFY(form->RetrieveButton()->isEnabled());
    QVERIFY(form->ExitButton()->isEnabled());
    QCOMPARE(form->InfoFrame()->Caption(), QStringLiteral("Info:"));
    QCOMPARE(form->CountryList()->ListCount(), 0);
    QCOMPARE(form->LeagueList()->ListCount(), 0);
    QCOMPARE(form->CountryList()->ListIndex(), -1);
    QCOMPARE(form->NameField()->Text(), QString());
    QCOMPARE(form->SettingField()->Text(), QString());
    QVERIFY(!form->Sent());
    QCOMPARE(form->SelectionSocket()->State(), int(platform::SocketControl::StateListening));
    QCOMPARE(QApplication::focusWidget(), form->RetrieveButton());

    // Locked fields: selectable and copyable, not editable.
    for (platform::TextField *field : { form->NameField(), form->SettingField() }) {
        QVERIFY(field->isReadOnly());
        QVERIFY(field->isEnabled());
    }
    QVERIFY(!form->WorkingField()->isVisible());
    QCOMPARE(form->WorkingField()->Text(), QStringLiteral("Text1"));
    QVERIFY(!form->RetrieveButton()->isDefault() && !form->RetrieveButton()->autoDefault());
    QVERIFY(!form->ExitButton()->isDefault() && !form->ExitButton()->autoDefault());

    QCOMPARE(form->CountryList()->accessibleName(), QStringLiteral("Country"));
    QCOMPARE(form->LeagueList()->accessibleName(), QStringLiteral("League"));
    QCOMPARE(form->NameField()->accessibleName(), QStringLiteral("Name"));
    QCOMPARE(form->SettingField()->accessibleName(), QStringLiteral("Setting"));

    // ListenButton only shows when the window is widened past its right edge.
    QVERIFY(form->ListenButton()->geometry().left() >= form->width());
}

// Another program holds the port when the program starts: the window says so from its
// first paint on, at the shipped retry interval notices when the port comes free, and
// then serves as usual.
void TestMainWindow::portTakenAtStartIsShownUntilItIsFree()
{
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost)));
    const quint16 port = holder.serverPort();
    MainWindowOptions options;
    options.scoreSiteBase = QStringLiteral("http://127.0.0.1:%1").arg(m_noSite.Port());
    options.listenPort = port;
    options.lockPath = m_dir.filePath(QStringLiteral("lock"));
    QCOMPARE(options.listenRetryMs, 2000); // the shipped interval
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(
                             QStringLiteral("^kestrane-retriever: cannot listen on port %1 ")
                                 .arg(port)));
    auto form = std::make_unique<MainWindow>(options);
    QVERIFY(form->Load());

    const QString note = QStringLiteral("(Port %1 taken; retrying.)").arg(port);
    const QString taken = QStringLiteral("Info: ") + note;
    QCOMPARE(form->InfoFrame()->Caption(), taken); // before the window first shows
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->InfoFrame()->Caption(), taken);
    // The whole caption shows: the frame's title starts a margin in from its left edge.
    QVERIFY2(form->InfoFrame()->fontMetrics().horizontalAdvance(taken)
                 < form->InfoFrame()->width() - MainWindow::TwipsToPixels(240),
             "the note does not fit the frame's caption");
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(form->InfoFrame());
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), taken);
    QVERIFY(accessible->text(QAccessible::Description)
                .startsWith(QStringLiteral("Port %1 is taken by another program").arg(port)));
    QCOMPARE(form->InfoFrame()->toolTip(), accessible->text(QAccessible::Description));
    QCOMPARE(form->SelectionSocket()->State(), int(platform::SocketControl::StateClosed));

    holder.close();
    // The next try comes within the interval; WAIT_* waits 5 s.
    WAIT_COMPARE(form->InfoFrame()->Caption(), QStringLiteral("Info:"));
    QCOMPARE(form->SelectionSocket()->State(), int(platform::SocketControl::StateListening));
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Info:"));
    QCOMPARE(accessible->text(QAccessible::Description), QString());
    QCOMPARE(form->InfoFrame()->toolTip(), QString());

    // The port is the program's now: a companion gets the (empty) selection.
    QTcpSocket companion;
    QByteArray received;
    connect(&companion, &QTcpSocket::readyRead, &companion,
            [&] { received += companion.readAll(); });
    companion.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    WAIT_COMPARE(received, QByteArray("<!>\0", 4));
}

void TestMainWindow::tabOrder()
{
    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(QApplication::focusWidget(), form->RetrieveButton());

    const QList<QWidget *> order = {
        form->LeagueList(), form->CountryList(), form->SettingField(),
        form->NameField(),  form->ExitButton(),  form->RetrieveButton()
    };
    for (QWidget *next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form->ExitButton());
}

void TestMainWindow::enterAndEscPressNoButtonOutsideOne_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("pressed"); // the button pressed, or empty

    QTest::newRow("Enter on Retrieve List presses it")
        << "RetrieveButton" << int(Qt::Key_Return) << "RetrieveButton";
    QTest::newRow("Enter on Exit presses it")
        << "ExitButton" << int(Qt::Key_Return) << "ExitButton";
    QTest::newRow("Space on Exit presses it") << "ExitButton" << int(Qt::Key_Space) << "ExitButton";
    QTest::newRow("Enter in the Country list") << "CountryList" << int(Qt::Key_Return) << "";
    QTest::newRow("keypad Enter in the League list") << "LeagueList" << int(Qt::Key_Enter) << "";
    QTest::newRow("Enter in the Name field") << "NameField" << int(Qt::Key_Return) << "";
    QTest::newRow("Enter in the Setting field") << "SettingField" << int(Qt::Key_Return) << "";
    QTest::newRow("Esc on Retrieve List") << "RetrieveButton" << int(Qt::Key_Escape) << "";
    QTest::newRow("Esc in the Country list") << "CountryList" << int(Qt::Key_Escape) << "";
    QTest::newRow("Esc in the Name field") << "NameField" << int(Qt::Key_Escape) << "";
}

void TestMainWindow::enterAndEscPressNoButtonOutsideOne()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(QString, pressed);

    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    const QHash<QString, QWidget *> controls = {
        { "RetrieveButton", form->RetrieveButton() }, { "ExitButton", form->ExitButton() },
        { "CountryList", form->CountryList() },       { "LeagueList", form->LeagueList() },
        { "NameField", form->NameField() },           { "SettingField", form->SettingField() },
    };
    controls.value(focus)->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), controls.value(focus));

    // The site is not there: Retrieve List runs, finds nothing and leaves its note.
    QSignalSpy retrieve(form->RetrieveButton(), &platform::Button::Click);
    const Qt::KeyboardModifiers modifiers =
        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
    QCOMPARE(retrieve.count(), pressed == "RetrieveButton" ? 1 : 0);
    QCOMPARE(m_ends, pressed == "ExitButton" ? 1 : 0);
    QCOMPARE(form->CountryList()->EmptyNote().isEmpty(), pressed != "RetrieveButton");
    QVERIFY(form->isVisible() || pressed == "ExitButton");
}

void TestMainWindow::hiddenWorkingFieldIsOfferedToNoOne()
{
    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));

    QCOMPARE(form->WorkingField()->focusPolicy(), Qt::NoFocus);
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
    QVERIFY2(!offered.contains(form->WorkingField()),
             "the hidden working field is offered to screen readers");
    // Everything else on the window is offered as before.
    const QList<QObject *> expected = { form->CountryFrame(), form->LeagueFrame(),
                                        form->InfoFrame(),    form->RetrieveButton(),
                                        form->ExitButton(),   form->ListenButton() };
    for (QObject *control : expected)
        QVERIFY2(offered.contains(control), qPrintable(control->metaObject()->className()));
    // Reached directly, it says it is neither shown nor focusable.
    QAccessibleInterface *workingField =
        QAccessible::queryAccessibleInterface(form->WorkingField());
    QVERIFY(workingField);
    QVERIFY(workingField->state().invisible);
    QVERIFY(!workingField->state().focusable);
    QCOMPARE(window->indexOfChild(workingField), -1);

    // Tab never reaches it, all the way round and back.
    for (int i = 0; i < 14; ++i) {
        QTest::keyClick(QApplication::focusWidget(), i < 7 ? Qt::Key_Tab : Qt::Key_Backtab);
        QVERIFY(QApplication::focusWidget() != form->WorkingField());
    }
    form->WorkingField()->setFocus();
    QVERIFY(QApplication::focusWidget() != form->WorkingField());
}

void TestMainWindow::secondCopyIsRefused()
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
    QCOMPARE(second->SelectionSocket()->State(), int(platform::SocketControl::StateClosed));
    QVERIFY(second->ListenButton()->isEnabled());
    QCOMPARE(first->SelectionSocket()->State(), int(platform::SocketControl::StateListening));

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, first->SelectionSocket()->LocalPort());
    WAIT_COMPARE(client.bytesAvailable(), qint64(4));
    QCOMPARE(client.readAll(), QByteArray("<!>\0", 4));
}

void TestMainWindow::aCopyThatEndedLeavesNoLock()
{
    {
        auto first = NewForm(QStringLiteral("reused-lock"));
        QVERIFY(first->Load());
    }
    auto next = NewForm(QStringLiteral("reused-lock"));
    QVERIFY(next->Load());
    QVERIFY(m_boxes.isEmpty());
}

void TestMainWindow::exitAndCloseEndTheProgram_data()
{
    QTest::addColumn<bool>("byExitButton");
    QTest::newRow("Exit clicked") << true;
    QTest::newRow("window closed") << false;
}

void TestMainWindow::exitAndCloseEndTheProgram()
{
    QFETCH(bool, byExitButton);
    auto form = NewForm();
    QVERIFY(form->Load());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    if (byExitButton)
        QTest::mouseClick(form->ExitButton(), Qt::LeftButton);
    else
        QVERIFY(form->close());
    QCOMPARE(m_ends, 1);
    QVERIFY(platform::ProgramEnding());
    // Once ending, yields handle nothing more.
    bool ran = false;
    QTimer::singleShot(0, this, [&ran] { ran = true; });
    platform::PumpEvents();
    QTest::qSleep(platform::kReadYieldGapMs + 1);
    platform::PumpEventsBetweenReads();
    QVERIFY(!ran);
    QCoreApplication::processEvents();
    QVERIFY(ran);
}

// The yield between reads makes a pass of the event loop once the gap since the last pass
// has gone by, and none before: a call made straight after a pass leaves what is waiting.
void TestMainWindow::yieldBetweenReadsPassesOncePerGap()
{
    int withinGap = 0;
    for (int attempt = 0; attempt < 100 && withinGap < 5; ++attempt) {
        bool ran = false;
        QElapsedTimer sincePass; // started before the pass, so never shorter than its time
        sincePass.start();
        platform::PumpEvents();
        QTimer::singleShot(0, this, [&ran] { ran = true; });
        platform::PumpEventsBetweenReads();
        if (sincePass.elapsed() < platform::kReadYieldGapMs) {
            ++withinGap;
            QVERIFY2(!ran, "a yield within the gap after a pass made a pass of its own");
        }
        QElapsedTimer waited;
        waited.start();
        while (!ran && !waited.hasExpired(5000))
            platform::PumpEventsBetweenReads();
        QVERIFY2(ran, "the yield between reads handled nothing 5 s after the last pass");
    }
    if (withinGap == 0)
        QSKIP("no call came within the gap after its pass: the machine is too busy to tell");
}

// The gap as shipped, on a clock of the test's (so that no load on the machine moves it): a
// page's reads pass the event loop once 2 ms have gone by since the last pass, neither
// sooner (a pass for each read would cost a round trip to the window system each) nor later
// (input and painting wait for the pass while a long page is read).
void TestMainWindow::yieldBetweenReadsPassesAfterTheShippedGap()
{
    constexpr qint64 kPromisedGapMs = 2; // as docs/design.md states it
    qint64 now = 1000;
    platform::SetReadYieldClockForTests([&now] { return now; });
    const auto restore = qScopeGuard([] { platform::SetReadYieldClockForTests({}); });
    for (int round = 0; round < 3; ++round) {
        bool ran = false;
        platform::PumpEvents();
        const qint64 lastPass = now;
        QTimer::singleShot(0, this, [&ran] { ran = true; });
        // A read at each millisecond, for as long as 2 s, until one of them makes a pass.
        qint64 passedAfterMs = -1;
        for (qint64 ms = 0; ms <= 2000 && passedAfterMs < 0; ++ms) {
            now = lastPass + ms;
            platform::PumpEventsBetweenReads();
            if (ran)
                passedAfterMs = ms;
        }
        QVERIFY2(passedAfterMs == kPromisedGapMs,
                 qPrintable(QStringLiteral("the reads made a pass of the event loop %1 after the "
                                           "last one: expected one after %2 ms")
                                .arg(passedAfterMs < 0 ? QStringLiteral("not even 2 s")
                                                       : QStringLiteral("%1 ms").arg(passedAfterMs))
                                .arg(kPromisedGapMs)));
    }
}

// The window starts TLS as it shows, once, and only when its site is served over https; a
// plain http site never loads Qt's TLS backend (no other test here asks for TLS).
void TestMainWindow::tlsStartsAsTheWindowShowsForAnHttpsSite_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("starts");
    QTest::newRow("http site") << QStringLiteral("http") << 0;
    QTest::newRow("https site") << QStringLiteral("https") << 1;
}

void TestMainWindow::tlsStartsAsTheWindowShowsForAnHttpsSite()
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

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
