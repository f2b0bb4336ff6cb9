// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "buildconfig.h"
#include "fetchpage.h"
#include "linktable.h"
#include "selectionserver.h"

#include <QString>
#include <QWidget>

#include <memory>

class CatalogueBrowser;
namespace platform {
class Button;
class Frame;
class InstanceGuard;
class Label;
class ListBox;
class MemoField;
class SocketControl;
class TextField;
} // namespace platform

// Where the window's fixed values come from. The defaults are the program's own; tests
// choose a site, a port and a lock of their own.
struct MainWindowOptions
{
    QString scoreSiteBase = QString::fromLatin1(ScoreSiteBase);
    quint16 listenPort = SelectionServer::ListenPort;
    QString lockPath; // empty: the per-user default
    Module1::FetchOptions fetch;
    int listenRetryMs = SelectionServer::kRetryIntervalMs;
    int clientIdleMs = SelectionServer::kClientIdleMs;
};

// The program's one window. It owns every control, the two link tables, the selection
// server's socket and its Sent flag, and binds each control's event to its action.
class MainWindow : public QWidget, private SelectionHost
{
    Q_OBJECT
public:
    explicit MainWindow(const MainWindowOptions &options = {});
    ~MainWindow() override;

    // The start-up sequence, run once before the window is first shown. False when another
    // copy is running: the user has been told, and the program ends.
    bool Load();

    platform::Frame *Frame1() const { return m_frame1; }
    platform::ListBox *List1() const { return m_list1; }
    platform::Frame *Frame2() const { return m_frame2; }
    platform::ListBox *List2() const { return m_list2; }
    platform::Frame *Frame3() const { return m_frame3; }
    platform::Label *Label1() const { return m_label1; }
    platform::TextField *Text2() const { return m_text2; }
    platform::Label *Label2() const { return m_label2; }
    platform::TextField *Text3() const { return m_text3; }
    platform::Button *Command1() const { return m_command1; }
    platform::Button *Command3() const { return m_command3; }
    platform::Button *Command2() const { return m_command2; }
    platform::MemoField *Text1() const { return m_text1; }
    platform::SocketControl *Winsock1() const { return m_winsock1; }

    const LinkTable &CountryLinks() const { return m_countryLinks; }
    const LinkTable &LeagueLinks() const { return m_leagueLinks; }
    bool Sent() const { return m_server->Sent(); }
    SelectionServer *Server() const { return m_server; }
    CatalogueBrowser *Browser() const { return m_browser; }

    // Window units: twips, 1440 to the inch, at the screen's logical resolution.
    static int TwipsToPixels(int twips);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildControls();
    void SetTabOrder();
    void BindEvents();

    QString NameText() const override;
    QString SettingText() const override;
    void SetInfoCaption(const QString &caption) override;
    void SetListenButtonEnabled(bool enabled) override;

    MainWindowOptions m_options;
    platform::Frame *m_frame1 = nullptr;
    platform::ListBox *m_list1 = nullptr;
    platform::Frame *m_frame2 = nullptr;
    platform::ListBox *m_list2 = nullptr;
    platform::Frame *m_frame3 = nullptr;
    platform::Label *m_label1 = nullptr;
    platform::TextField *m_text2 = nullptr;
    platform::Label *m_label2 = nullptr;
    platform::TextField *m_text3 = nullptr;
    platform::Button *m_command1 = nullptr;
    platform::Button *m_command3 = nullptr;
    platform::Button *m_command2 = nullptr;
    platform::MemoField *m_text1 = nullptr;
    platform::SocketControl *m_winsock1 = nullptr;

    LinkTable m_countryLinks;
    LinkTable m_leagueLinks;
    SelectionServer *m_server = nullptr;
    CatalogueBrowser *m_browser = nullptr;
    std::unique_ptr<platform::InstanceGuard> m_instanceGuard;
};
