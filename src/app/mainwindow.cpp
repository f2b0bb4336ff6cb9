// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainwindow.h"

#include "app/windowtexts.h"
#include "browser/cataloguebrowser.h"
#include "browser/cataloguetexts.h"
#include "platform/network/socketcontrol.h"
#include "platform/system/instanceguard.h"
#include "platform/system/program.h"
#include "platform/toolkit/accessibility.h"
#include "platform/toolkit/controls.h"
#include "platform/toolkit/listbox.h"
#include "platform/toolkit/textfield.h"
#include "platform/toolkit/windowdestroyed.h"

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

    m_selectionSocket = new platform::SocketControl(this);
    m_selectionSocket->SetLocalPort(m_options.listenPort);
    m_server = new SelectionServer(*m_selectionSocket, *this, this);
    m_server->SetRetryInterval(m_options.listenRetryMs);
    m_server->SetClientIdleInterval(m_options.clientIdleMs);

    CatalogueControls controls;
    controls.retrieveButton = m_retrieveButton;
    controls.countryList = m_countryList;
    controls.leagueList = m_leagueList;
    controls.nameField = m_nameField;
    controls.settingField = m_settingField;
    controls.infoFrame = m_infoFrame;
    controls.workingField = m_workingField;
    controls.countryLinks = &m_countryLinks;
    controls.leagueLinks = &m_leagueLinks;
    m_browser = new CatalogueBrowser(controls, m_options.scoreSiteBase, this);
    m_browser->SetFetchOptions(m_options.fetch);

    BindEvents();
    m_retrieveButton->setFocus();
}

MainWindow::~MainWindow() = default;

// The controls, laid out in twips as the window is designed. Nothing moves or resizes
// them when the window changes size.
void MainWindow::BuildControls()
{
    m_countryFrame = new platform::Frame(kCountryFrame, this);
    Place(m_countryFrame, { 120, 120, 1935, 3015 });
    m_countryList = new platform::ListBox(m_countryFrame);
    Place(m_countryList, { 120, 240, 1695, 2595 });
    m_countryList->setAccessibleName(kCountryAccessible);

    m_leagueFrame = new platform::Frame(kLeagueFrame, this);
    Place(m_leagueFrame, { 2160, 120, 2775, 3015 });
    m_leagueList = new platform::ListBox(m_leagueFrame);
    Place(m_leagueList, { 120, 240, 2535, 2595 });
    m_leagueList->setAccessibleName(kLeagueAccessible);

    m_infoFrame = new platform::Frame(CatalogueTexts::kInfoCaption, this);
    Place(m_infoFrame, { 120, 3120, 4815, 1575 });
    m_nameLabel = new platform::Label(kNameLabel, m_infoFrame);
    Place(m_nameLabel, { 120, 240, 465, 195 });
    m_nameLabel->adjustSize();
    m_nameField = new platform::TextField(m_infoFrame);
    Place(m_nameField, { 120, 480, 4575, 285 });
    m_nameField->setAccessibleName(kNameAccessible);
    m_settingLabel = new platform::Label(kSettingLabel, m_infoFrame);
    Place(m_settingLabel, { 120, 840, 540, 195 });
    m_settingLabel->adjustSize();
    m_settingField = new platform::TextField(m_infoFrame);
    Place(m_settingField, { 120, 1080, 4575, 285 });
    m_settingField->setAccessibleName(kSettingAccessible);

    m_retrieveButton = new platform::Button(kRetrieveList, this);
    Place(m_retrieveButton, { 600, 4800, 1575, 495 });
    m_exitButton = new platform::Button(kExit, this);
    Place(m_exitButton, { 2880, 4800, 1575, 495 });
    // Beyond the right edge: it shows only when the user widens the window.
    m_listenButton = new platform::Button(kListenSend, this);
    Place(m_listenButton, { 6720, 2160, 1455, 495 });

    m_workingField = new platform::MemoField(this);
    Place(m_workingField, { 7320, 4200, 4215, 855 });
    m_workingField->SetText(kWorkingText);
    m_workingField->setVisible(false);
    // A working store, never shown: no focus, and nothing for a screen reader to offer.
    platform::HideFromAssistiveTechnology(m_workingField);
}

// Focus order: Retrieve List, the League list, the Country list, Setting, Name, Exit and
// "Listen(Send)"; frames, labels, the hidden field and a disabled button take no focus.
void MainWindow::SetTabOrder()
{
    QWidget *order[] = { m_retrieveButton, m_leagueList, m_countryList, m_settingField,
                         m_nameField,      m_exitButton, m_listenButton };
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void MainWindow::BindEvents()
{
    connect(m_retrieveButton, &platform::Button::Click, m_browser, &CatalogueBrowser::RetrieveList);
    connect(m_countryList, &platform::ListBox::Click, m_browser,
            &CatalogueBrowser::CountrySelected);
    connect(m_leagueList, &platform::ListBox::Click, m_browser, &CatalogueBrowser::LeagueSelected);
    connect(m_listenButton, &platform::Button::Click, m_server, &SelectionServer::StartListening);
    connect(m_exitButton, &platform::Button::Click, this, [] { platform::EndProgram(); });
    // A window destroyed by another program cannot come back: as if it had been closed.
    platform::OnDestroyedFromOutside(this, [] { platform::EndProgram(); });
    // The socket's ConnectionRequest and Close are bound by the selection server itself.
}
