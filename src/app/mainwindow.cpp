// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainwindow.h"

#include "cataloguebrowser.h"
#include "cataloguetexts.h"
#include "network/socketcontrol.h"
#include "system/instanceguard.h"
#include "system/program.h"
#include "toolkit/accessibility.h"
#include "toolkit/controls.h"
#include "toolkit/listbox.h"
#include "toolkit/textfield.h"
#include "toolkit/windowdestroyed.h"
#include "windowtexts.h"

#include <QGuiApplication>
#include <QIcon>
#include <QScreen>

using namespace WindowTexts;

namespace {

struct Twips
{
    int left, top, width, height;
};

void Place(QWidget *control, const Twips &at)
{
    control->setGeometry(MainWindow::TwipsToPixels(at.left), MainWindow::TwipsToPixels(at.top),
                         MainWindow::TwipsToPixels(at.width), MainWindow::TwipsToPixels(at.height));
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : { 32, 48, 128 })
        icon.addFile(QStringLiteral(":/icons/kestrane-retriever-%1.png").arg(size),
                     QSize(size, size));
    return icon;
}

} // namespace

int MainWindow::TwipsToPixels(int twips)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchX() : 96.0;
    return qRound(twips * dpi / 1440.0);
}

MainWindow::MainWindow(const MainWindowOptions &options)
    : m_options(options), m_countryLinks(platform::ListBox::kMaxItems),
      m_leagueLinks(platform::ListBox::kMaxItems)
{
    setWindowTitle(kTitle);
    setWindowIcon(ProgramIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(TwipsToPixels(5025), TwipsToPixels(5490));

    BuildControls();
    SetTabOrder();

    m_winsock1 = new platform::SocketControl(this);
    m_winsock1->SetLocalPort(m_options.listenPort);
    m_server = new SelectionServer(*m_winsock1, *this, this);
    m_server->SetRetryInterval(m_options.listenRetryMs);
    m_server->SetClientIdleInterval(m_options.clientIdleMs);

    CatalogueControls controls;
    controls.command1 = m_command1;
    controls.list1 = m_list1;
    controls.list2 = m_list2;
    controls.text2 = m_text2;
    controls.text3 = m_text3;
    controls.frame3 = m_frame3;
    controls.text1 = m_text1;
    controls.countryLinks = &m_countryLinks;
    controls.leagueLinks = &m_leagueLinks;
    m_browser = new CatalogueBrowser(controls, m_options.scoreSiteBase, this);
    m_browser->SetFetchOptions(m_options.fetch);

    BindEvents();
    m_command1->setFocus();
}

MainWindow::~MainWindow() = default;

// The controls, laid out in twips as the window is designed. Nothing moves or resizes
// them when the window changes size.
void MainWindow::BuildControls()
{
    m_frame1 = new platform::Frame(kCountryFrame, this);
    Place(m_frame1, { 120, 120, 1935, 3015 });
    m_list1 = new platform::ListBox(m_frame1);
    Place(m_list1, { 120, 240, 1695, 2595 });
    m_list1->setAccessibleName(kCountryAccessible);

    m_frame2 = new platform::Frame(kLeagueFrame, this);
    Place(m_frame2, { 2160, 120, 2775, 3015 });
    m_list2 = new platform::ListBox(m_frame2);
    Place(m_list2, { 120, 240, 2535, 2595 });
    m_list2->setAccessibleName(kLeagueAccessible);

    m_frame3 = new platform::Frame(CatalogueTexts::kInfoCaption, this);
    Place(m_frame3, { 120, 3120, 4815, 1575 });
    m_label1 = new platform::Label(kNameLabel, m_frame3);
    Place(m_label1, { 120, 240, 465, 195 });
    m_label1->adjustSize();
    m_text2 = new platform::TextField(m_frame3);
    Place(m_text2, { 120, 480, 4575, 285 });
    m_text2->setAccessibleName(kNameAccessible);
    m_label2 = new platform::Label(kSettingLabel, m_frame3);
    Place(m_label2, { 120, 840, 540, 195 });
    m_label2->adjustSize();
    m_text3 = new platform::TextField(m_frame3);
    Place(m_text3, { 120, 1080, 4575, 285 });
    m_text3->setAccessibleName(kSettingAccessible);

    m_command1 = new platform::Button(kRetrieveList, this);
    Place(m_command1, { 600, 4800, 1575, 495 });
    m_command3 = new platform::Button(kExit, this);
    Place(m_command3, { 2880, 4800, 1575, 495 });
    // Beyond the right edge: it shows only when the user widens the window.
    m_command2 = new platform::Button(kListenSend, this);
    Place(m_command2, { 6720, 2160, 1455, 495 });

    m_text1 = new platform::MemoField(this);
    Place(m_text1, { 7320, 4200, 4215, 855 });
    m_text1->SetText(kWorkingText);
    m_text1->setVisible(false);
    // A working store, never shown: no focus, and nothing for a screen reader to offer.
    platform::HideFromAssistiveTechnology(m_text1);
}

// Focus order: Retrieve List, the League list, the Country list, Setting, Name, Exit and
// "Listen(Send)"; frames, labels, the hidden field and a disabled button take no focus.
void MainWindow::SetTabOrder()
{
    QWidget *order[] = { m_command1, m_list2, m_list1, m_text3, m_text2, m_command3, m_command2 };
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MainWindow::BindEvents()
{
    connect(m_command1, &platform::Button::Click, m_browser, &CatalogueBrowser::RetrieveList);
    connect(m_list1, &platform::ListBox::Click, m_browser, &CatalogueBrowser::CountrySelected);
    connect(m_list2, &platform::ListBox::Click, m_browser, &CatalogueBrowser::LeagueSelected);
    connect(m_command2, &platform::Button::Click, m_server, &SelectionServer::StartListening);
    connect(m_command3, &platform::Button::Click, this, [] { platform::EndProgram(); });
    // A window destroyed by another program cannot come back: as if it had been closed.
    platform::OnDestroyedFromOutside(this, [] { platform::EndProgram(); });
    // The socket's ConnectionRequest and Close are bound by the selection server itself.
}
