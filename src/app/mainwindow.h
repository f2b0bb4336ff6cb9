// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/buildconfig.h"
#include "browser/linktable.h"
#include "server/selectionserver.h"
#include "site/fetchpage.h"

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
    ScoreSite::FetchOptions fetch;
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

    platform::Frame *CountryFrame() const { return m_countryFrame; }
    platform::ListBox *CountryList() const { return m_countryList; }
    platform::Frame *LeagueFrame() const { return m_leagueFrame; }
    platform::ListBox *LeagueList() const { return m_leagueList; }
    platform::Frame *InfoFrame() const { return m_infoFrame; }
    platform::Label *NameLabel() const { return m_nameLabel; }
    platform::TextField *NameField() const { return m_nameField; }
    platform::Label *SettingLabel() const { return m_settingLabel; }
    platform::TextField *SettingField() const { return m_settingField; }
    platform::Button *RetrieveButton() const { return m_retrieveButton; }
    platform::Button *ExitButton() const { return m_exitButton; }
    platform::Button *ListenButton() const { return m_listenButton; }
    platform::MemoField *WorkingField() const { return m_workingField; }
    platform::SocketControl *SelectionSocket() const { return m_selectionSocket; }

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
    void SetInfoNote(const QString &note, const QString &description) override;
    void SetListenButtonEnabled(bool enabled) override;

    MainWindowOptions m_options;
    platform::Frame *m_countryFrame = nullptr;
    platform::ListBox *m_countryList = nullptr;
    platform::Frame *m_leagueFrame = nullptr;
    platform::ListBox *m_leagueList = nullptr;
    platform::Frame *m_infoFrame = nullptr;
    platform::Label *m_nameLabel = nullptr;
    platform::TextField *m_nameField = nullptr;
    platform::Label *m_settingLabel = nullptr;
    platform::TextField *m_settingField = nullptr;
    platform::Button *m_retrieveButton = nullptr;
    platform::Button *m_exitButton = nullptr;
    platform::Button *m_listenButton = nullptr;
    platform::MemoField *m_workingField = nullptr;
    platform::SocketControl *m_selectionSocket = nullptr;

    LinkTable m_countryLinks;
    LinkTable m_leagueLinks;
    SelectionServer *m_server = nullptr;
    CatalogueBrowser *m_browser = nullptr;
    std::unique_ptr<platform::InstanceGuard> m_instanceGuard;
};
