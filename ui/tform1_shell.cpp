/*
 * Runs the frame of the main window: its start, tab changes, port choice, saving at the close, and
 * the guide and about boxes. FormCreate reads the settings and opens the port through SelectPort;
 * later menu choices reach it through ComClick, so ticks, board and port state are set in one
 * place. PortNumber is shared with PortSettings. While a start on the virtual board overrides it,
 * rememberedPortNumber_ keeps the port for the settings file.
 */
#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QUrl>
#include <array>

#include "port_settings.h"
#include "serial_line.h"
#include "terminal_lines.h"
#include "tform1.h"

using PortSettings::PortNumber;
using PortSettings::SettingsFileResult;

namespace {

constexpr int kBaudSelStartIndex = 5;  // "9600"

// These are positions in TabControl1Tabs, compared with currentIndex in TabControl1Change;
// reordering the tabs means changing them too.
enum TabIndex { kTabStart = 0, kTabUpload = 1, kTabTerminal = 2 };

// The general error report: the start or the close that met the error goes on after it.
void ReportSettingsFileResult(QWidget* window, SettingsFileResult result) {
    if (result != SettingsFileResult::InputOutputError) return;
    QMessageBox::critical(window, window->windowTitle(),
                          QStringLiteral("Ein-/Ausgabefehler bei der Datei %1.")
                              .arg(QString::fromLatin1(PortSettings::kSettingsFileName)));
}

// The README installed beside the program, else the one of the sources it was built from.
QString GuidePath() {
    // The path is relative to the program's folder, not to the working directory; cleanPath then
    // folds the "..", so /a/bin/../x is shown as /a/x.
    const QString installed = QDir(QCoreApplication::applicationDirPath())
                                  .absoluteFilePath(QStringLiteral("../" TM_INSTALLED_GUIDE));
    if (QFileInfo::exists(installed)) return QDir::cleanPath(installed);
    return QStringLiteral(TM_SOURCE_GUIDE);
}

// A desktop without a browser opens nothing: then the user is told where the guide lies.
void OpenGuide(QWidget* window) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(GuidePath()))) return;
    QMessageBox::information(window, window->windowTitle(),
                             QString::fromUtf8("Die Anleitung ließ sich nicht öffnen: kein "
                                               "Programm für HTML-Dateien gefunden. Sie liegt "
                                               "in %1.")
                                 .arg(GuidePath()));
}

}  // namespace

void TForm1::ConnectShell() {
    connect(TabControl1Tabs, &QTabBar::currentChanged, this, [this] { TabControl1Change(); });
    connect(beenden1, &QAction::triggered, this, [this] { beenden1Click(); });
    connect(Anleitung1, &QAction::triggered, this, [this] { Anleitung1Click(); });
    connect(ber1, &QAction::triggered, this, [this] { ber1Click(); });
    using ComHandler = void (TForm1::*)();
    // Runs parallel to ComItems: item 0 gets Com11Click, item 8 COM91Click. The loop goes by the
    // size of ComItems, so a longer list needs more handlers here.
    static constexpr std::array<ComHandler, 9> kComHandlers{
        &TForm1::Com11Click, &TForm1::COM21Click, &TForm1::COM31Click,
        &TForm1::COM41Click, &TForm1::COM51Click, &TForm1::COM61Click,
        &TForm1::COM71Click, &TForm1::COM81Click, &TForm1::COM91Click};
    for (std::size_t item = 0; item < ComItems.size(); ++item) {
        connect(ComItems[item], &QAction::triggered, this, kComHandlers[item]);
    }
}

void TForm1::FormCreate() {
#ifdef TM_VIRTUAL_BOARD
    constexpr auto kVirtualBoard = PortSettings::VirtualBoardBuilt::Yes;
#else
    constexpr auto kVirtualBoard = PortSettings::VirtualBoardBuilt::No;
#endif
    ReportSettingsFileResult(this, PortSettings::ReadSettings(kVirtualBoard));
    // The port read from the file must be kept before it is replaced: with 3 in the file, the
    // window opens port 10 and a close still writes 3.
    if (startPort_ == StartPort::VirtualBoard) {
        rememberedPortNumber_ = PortNumber;
        PortNumber = PortSettings::kVirtualBoardPortNumber;
    }
    {
        // Without the blocker a changed text could run BaudSelChange, which reopens the port and
        // starts Timer1, before SelectPort has opened anything. The braces end the blocking.
        const QSignalBlocker noBaudChange(BaudSel);
        BaudSel->setCurrentIndex(kBaudSelStartIndex);
    }
    SelectPort();
    TerminalLines::BinOutValue = 0;
    SerialLine::ClockStart();
    PanelStart->show();
    PanelUpload->hide();
    PanelTerminal->hide();
    PanelInterface->hide();
    for (QFrame* panel : {PanelStart, PanelUpload, PanelTerminal, PanelInterface}) {
        panel->setFrameShape(QFrame::NoFrame);
    }
}

void TForm1::TabControl1Change() {
    const int index = TabControl1Tabs->currentIndex();
    // Timer2 stops whichever tab comes next. Timer1 polls for the terminal, so the other tabs stop
    // it, and EnterTerminal discards what arrived meanwhile.
    Timer2.stop();
    PanelStart->setVisible(index == kTabStart);
    PanelUpload->setVisible(index == kTabUpload);
    PanelTerminal->setVisible(index == kTabTerminal);
    if (index == kTabTerminal) {
        Timer1.start();
        EnterTerminal();
    } else {
        Timer1.stop();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    QMainWindow::closeEvent(event);
}

// The close goes on as it would without it.
void TForm1::FormClose() {
    SaveSettings();
}

void TForm1::beenden1Click() {
    SaveSettings();
    close();
}

// A remembered port goes before PortNumber. Once ComClick has reset it, PortNumber itself is
// written, which is 0 after a choice that failed.
void TForm1::SaveSettings() {
    ReportSettingsFileResult(
        this, PortSettings::WriteSettings(rememberedPortNumber_.value_or(PortNumber)));
}

void TForm1::Anleitung1Click() {
    OpenGuide(this);
}

void TForm1::ber1Click() {
    QMessageBox about(QMessageBox::NoIcon, windowTitle(),
                      QString::fromUtf8("Tworra Mellik over RS232 (inverted): Programmieren und "
                                        "Terminal für die Lernplatine an der seriellen "
                                        "Schnittstelle."),
                      QMessageBox::Ok, this);
    about.setInformativeText(
        QString::fromUtf8("Version %1\nLizenz: GNU General Public License, Version 3 oder "
                          "später (GPL-3.0-or-later)\nAnleitung: %2")
            .arg(QStringLiteral(TM_VERSION), GuidePath()));
    // The box owns the button; the pointer serves only to tell, after exec has returned, which
    // button closed the box. The guide thus opens once the box is gone.
    const QPushButton* guide = about.addButton(QStringLiteral("Anleitung"), QMessageBox::HelpRole);
    about.exec();
    if (about.clickedButton() == guide) OpenGuide(this);
}

// Returns what OpenSelectedPort gave, where 1 means opened. The ticks are cleared first, so a
// failed open leaves no port ticked.
int TForm1::SelectPort() {
    const int opened = PortSettings::OpenSelectedPort(PortNumber);
    for (QAction* item : ComItems) item->setChecked(false);
#ifdef TM_VIRTUAL_BOARD
    VirtuellePlatine1->setChecked(false);
#endif
    // PortItem is asked only after a successful open, since it has no item for port 0.
    if (opened == 1) PortItem(PortNumber)->setChecked(true);
#ifdef TM_VIRTUAL_BOARD
    // Called for each selection, so a change to another port, or a failed open, passes false.
    ShowBoard(opened == 1 && PortNumber == PortSettings::kVirtualBoardPortNumber);
#endif
    portState_->ShowPortState(PortNumber);
    portState_->TellPortFailure(PortNumber);
    return opened;
}

// Only the virtual board opens port 10, and the item comes with the board.
QAction* TForm1::PortItem(std::int32_t portNumber) const {
#ifdef TM_VIRTUAL_BOARD
    if (portNumber == PortSettings::kVirtualBoardPortNumber) return VirtuellePlatine1;
#endif
    // Ports count from 1 and the items from 0: port 3 is ComItems[2]. Port 0 would wrap to a huge
    // index, so callers must keep it out.
    return ComItems[static_cast<std::size_t>(portNumber - 1)];
}

// A triggered item has toggled its own tick already; SelectPort sets every tick again.
// The user's choice is the one the settings file keeps; a choice that fails says why.
void TForm1::ComClick(int portNumber) {
    // From here SaveSettings writes PortNumber again, no longer the port kept at the start.
    rememberedPortNumber_.reset();
    PortNumber = portNumber;
    if (SelectPort() == 1) return;
    // Set only after SelectPort, which has passed the number tried to ShowPortState before the
    // warning below takes its line.
    PortNumber = 0;
    QMessageBox::warning(this, windowTitle(), portState_->Line());
}

#ifdef TM_VIRTUAL_BOARD
void TForm1::VirtuellePlatine1Click() {
    ComClick(PortSettings::kVirtualBoardPortNumber);
}
#endif
