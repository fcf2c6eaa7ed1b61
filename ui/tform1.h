#pragma once

// The program's one window. Handlers carry the names of the controls and events they
// serve; each reads the widgets, calls the plain logic beside it and writes the widgets.

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hex_image.h"
#include "port_state_display.h"
#include "termination_signals.h"
#include "window_timer.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabBar;
class QWidget;
class FlashWriteView;
class GdbLink;
class WindowPassServer;
class SignalWindow;
class ChipWindow;
class StartPictureBoard;

class TForm1 : public QMainWindow {
    Q_OBJECT

  public:
    enum class StartPort {
        Remembered,    // the port of the settings file
        VirtualBoard,  // the virtual board for this run; the settings file keeps its port
    };

    explicit TForm1(StartPort startPort = StartPort::Remembered, QWidget* parent = nullptr);
    ~TForm1() override;

    // Window and tabs.
    QWidget* TabControl1 = nullptr;  // the tab strip with the panels as its children
    QTabBar* TabControl1Tabs = nullptr;
    QFrame* PanelStart = nullptr;
    QFrame* PanelUpload = nullptr;
    QFrame* PanelTerminal = nullptr;
    QFrame* PanelInterface = nullptr;
    QLabel* Image1 = nullptr;
    // Under the picture: the chosen port with its device and state, or why it cannot be
    // used and what to do; on the virtual board the chip's state.
    QLabel* PortState = nullptr;
    // The line's whole text, also when the label shows it shortened.
    const QString& PortStateLine() const { return portState_->Line(); }

    // Upload panel.
    QPlainTextEdit* Memo1 = nullptr;
    QProgressBar* ProgressBar2 = nullptr;
    QPushButton* Upload = nullptr;
    QPushButton* Button7 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QFileDialog* OpenDialog1 = nullptr;

    // Terminal panel.
    QLabel* Label8 = nullptr;
    QLabel* Label9 = nullptr;
    QLabel* Label10 = nullptr;
    QLabel* Label11 = nullptr;
    QLabel* Label2 = nullptr;
    QPlainTextEdit* MemoBinOut = nullptr;
    QPlainTextEdit* MemoBinIn = nullptr;
    QPlainTextEdit* MemoTextOut = nullptr;
    QPlainTextEdit* MemoTextIn = nullptr;
    QComboBox* BaudSel = nullptr;
    QCheckBox* DTRsel = nullptr;
    QCheckBox* RTSsel = nullptr;
    QCheckBox* TXDsel = nullptr;
    QCheckBox* CTSin = nullptr;
    QPushButton* Clear = nullptr;

    // Interface read-outs of the start-up poll (on the hidden panel).
    QCheckBox* CheckBox7 = nullptr;
    QCheckBox* CheckBox8 = nullptr;
    QCheckBox* CheckBox9 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLabel* Label15 = nullptr;
    QLabel* Label12 = nullptr;

    // Menu.
    QMenuBar* MainMenu1 = nullptr;
    QAction* Signale1 = nullptr;  // opens the window of the recorded signals
    QAction* beenden1 = nullptr;
    std::array<QAction*, 9> ComItems{};  // Com11, COM21 ... COM91
    QAction* Anleitung1 = nullptr;       // opens the German guide
    QAction* ber1 = nullptr;

    WindowTimer Timer1{100};
    WindowTimer Timer2{1000};

    // Shell.
    void FormCreate();
    void TabControl1Change();
    void beenden1Click();
    void Anleitung1Click();
    void ber1Click();
    int SelectPort();
    void ComClick(int portNumber);
    // The nine items' handlers: one function under the names of the items.
    void Com11Click() { ComClick(1); }
    void COM21Click() { ComClick(2); }
    void COM31Click() { ComClick(3); }
    void COM41Click() { ComClick(4); }
    void COM51Click() { ComClick(5); }
    void COM61Click() { ComClick(6); }
    void COM71Click() { ComClick(7); }
    void COM81Click() { ComClick(8); }
    void COM91Click() { ComClick(9); }
    void FormClose();  // every close of the window runs it

    // Upload and Reload.
    void UploadClick();
    void Button7Click();

    // Terminal.
    void EnterTerminal();
    void Timer1Timer();
    void Memo1OnkeyPress(unsigned char key);
    void Memo3OnkeyPress(unsigned char key);
    void ClearClick();
    void BaudSelChange();
    void DTRselClick();
    void RTSselClick();
    void TXDselClick();

    // Start-up poll.
    void Timer2Timer();

    // The recorded lines and pins, in a window of their own.
    SignalWindow* SignalWindow1 = nullptr;
    void Signale1Click();

#ifdef TM_VIRTUAL_BOARD
    // The virtual board, shown on the Start tab while it is the chosen port.
    QAction* VirtuellePlatine1 = nullptr;      // the tenth item of the "COM" menu
    StartPictureBoard* Image1Board = nullptr;  // lamps and buttons over the picture
    QTimer BoardTimer;                         // the display, which keeps the chip in step
    void VirtuellePlatine1Click();
    void BoardTimerTimer();

    // The chip of the virtual board seen from inside, in a window of its own.
    QAction* Chip1 = nullptr;  // beside "Signale" in the Datei menu
    ChipWindow* ChipWindow1 = nullptr;
    void Chip1Click();

#ifdef TM_GDB_SERVER
    // --gdb: the GDB server on the virtual board and its entry in the Datei menu. Empty
    // when it listens, else why not ("Port 1234: schon belegt").
    std::string ServeGdb(std::uint16_t port);
    QAction* GdbServer1 = nullptr;
    GdbLink* GdbLink1 = nullptr;  // a child of the window
    void GdbServer1Click();
#endif

  private:
    void BuildBoard();
    // While the window holds the board, a write, reload or run of the command line of this
    // user is handed to it.
    void ServeHandedPasses(bool holding);
    WindowPassServer* PassServer1 = nullptr;  // a child of the window; none where not served
    void ConnectBoard();
    void ConnectChip();
    void ShowBoard(bool shown);
#endif

  protected:
    void closeEvent(QCloseEvent* event) override;
    // The first show keeps the window within the available screen area.
    void showEvent(QShowEvent* event) override;

  private:
    // watcher: also told the pass's progress and result (a pass the command line handed over).
    void Run(bool reload, const std::function<HexImage::LoadResult()>& load,
             FlashWriteView* watcher = nullptr);
    void BuildLayout();
    void BuildMenu();
    void ConnectShell();
    void ConnectUpload();
    void ConnectTerminal();
    void ConnectPoll();
    void ConnectSignals();
    QAction* PortItem(std::int32_t portNumber) const;  // the menu item of a port
    // Writes the settings file, with the remembered port when the run started elsewhere.
    void SaveSettings();

    StartPort startPort_;
    // The settings file's port while the run's start choice stands in for it.
    std::optional<std::int32_t> rememberedPortNumber_;
    // Every handler that uses the port tells this line after its step.
    std::unique_ptr<PortStateDisplay> portState_;
    bool placedOnScreen_ = false;
    TerminationSignals terminationSignals_{this};
};

extern TForm1* Form1;

// Where a window of the given place goes so that it lies within the available screen area.
QPoint PlaceInside(const QRect& window, const QRect& available);
