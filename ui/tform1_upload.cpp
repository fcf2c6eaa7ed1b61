#include <QAbstractItemView>
#include <QCompleter>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "decimal_separator.h"
#include "desktop_settings.h"
#include "flash_writer.h"
#include "hex_image.h"
#include "port_settings.h"
#include "run_guard.h"
#include "serial_line.h"
#include "signal_window.h"
#include "status_texts.h"
#include "tform1.h"

namespace {

// How often a pass looks for a stop request between two bytes: soon enough for the user, and
// rare enough that letting the messages through costs the pass nothing.
constexpr double kStopCheckMillis = 20.0;

void ShowStatus(TForm1& window, std::string_view text) {
    window.Edit6->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    window.Edit6->setCursorPosition(0);  // a text longer than the field shows its start
}

class WindowWriteView : public FlashWriteView {
  public:
    // entryJumpCopied: false for a Reload whose word 0 held no RJMP.
    // watcher: told the pass's progress and result too, when set.
    WindowWriteView(TForm1& window, bool entryJumpCopied, FlashWriteView* watcher)
        : window_(window), entryJumpCopied_(entryJumpCopied), watcher_(watcher) {}

    void SetProgressMaximum(int maximum) override {
        window_.ProgressBar2->setMaximum(maximum);
        if (watcher_) watcher_->SetProgressMaximum(maximum);
    }
    void SetProgressPosition(int position) override {
        window_.ProgressBar2->setValue(position);
        // Painted at once: no message goes through until the pass ends.
        window_.ProgressBar2->repaint();
        if (watcher_) watcher_->SetProgressPosition(position);
    }
    void StallRecovered(double dtrOnMillis, int page) override {
        if (watcher_) watcher_->StallRecovered(dtrOnMillis, page);
    }
    void ShowResult(const WriteResult& result) override {
        result_ = result;
        if (watcher_) watcher_->ShowResult(result);
        if (result.outcome == WriteOutcome::Stopped) {
            ShowStatus(window_,
                       StoppedStatusText(result.erased, result.pagesWritten, result.pages));
        } else {
            ShowStatus(window_, WindowStatusText(result, entryJumpCopied_));
        }
    }
    void LetMessagesThrough() override { QCoreApplication::processEvents(); }
    // Between two bytes DTR is off, so the time the messages take cannot lift RES.
    bool StopRequested() override {
        const double now = SerialLine::ClockMillis();
        if (now - lastStopCheckMillis_ >= kStopCheckMillis) {
            lastStopCheckMillis_ = now;
            QCoreApplication::processEvents();
        }
        return RunGuard::StopRequested();
    }

    // After the pass: what its status text cannot say, in a message box; a pass the command
    // line handed over is explained there, and the window stays free for the next one.
    void ExplainResult() {
        if (watcher_) return;
        if (result_.outcome == WriteOutcome::Stopped) {
            QMessageBox::information(&window_, window_.windowTitle(),
                                     QString::fromStdString(PassStoppedText(result_)));
            return;
        }
        const std::string message = ResultMessage(result_, UserLocale::DecimalSeparator());
        if (!message.empty()) {
            QMessageBox::critical(&window_, window_.windowTitle(), QString::fromStdString(message));
        }
    }

  private:
    TForm1& window_;
    bool entryJumpCopied_;
    FlashWriteView* watcher_;
    WriteResult result_;
    double lastStopCheckMillis_ = SerialLine::ClockMillis();
};

QList<QAction*> MenuCommands(const TForm1& window) {
    QList<QAction*> commands;
    for (const QMenu* menu : window.MainMenu1->findChildren<QMenu*>()) {
        for (QAction* action : menu->actions()) {
            if (action->menu() == nullptr) commands.append(action);
        }
    }
    return commands;
}

// The common start of both buttons: the terminal's receive poll stops, the lines go up and
// the status is blanked.
void BeginRun(TForm1& window) {
    window.Timer1.stop();
    RaiseLinesBeforeLoad();
    ShowStatus(window, kStatusRunning);
}

// The dialog and all of it leave the screen before the pass holds the window: a completion
// list left open would cover the buttons and take the next click.
void CloseDialog(QFileDialog& dialog) {
    for (const QCompleter* completer : dialog.findChildren<QCompleter*>()) {
        if (completer->popup() != nullptr) completer->popup()->hide();
    }
    dialog.hide();
}

// The open dialog in the folder of the last file chosen, preset to the loader's pattern;
// empty when cancelled.
std::string AskHexFile(TForm1& window, const std::string& preset) {
    QFileDialog& dialog = *window.OpenDialog1;
    if (const QString folder = DesktopSettings::LastHexFolder(); !folder.isEmpty()) {
        dialog.setDirectory(folder);
    }
    dialog.selectFile(QString::fromStdString(preset));
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    CloseDialog(dialog);
    const QStringList chosen = dialog.selectedFiles();
    if (!confirmed || chosen.isEmpty()) return {};
    DesktopSettings::RememberHexFile(chosen.first());
    return chosen.first().toStdString();
}

// Shows what the load brought: the listing, or why there is nothing to write (in a message
// box unless the command line that handed the pass over says it).
bool ShowLoad(TForm1& window, const HexImage::LoadResult& result, bool explain) {
    if (result.outcome == HexImage::LoadOutcome::Loaded) {
        QStringList lines;
        for (const std::string& line : result.listing) lines.append(QString::fromStdString(line));
        window.Memo1->setPlainText(lines.join(QLatin1Char('\n')));
        return true;
    }
    ShowStatus(window, StatusText(result.outcome));
    if (explain && !result.message.empty()) {
        QMessageBox::critical(&window, window.windowTitle(),
                              QString::fromStdString(result.message));
    }
    return false;
}

// The pass over the loaded image; Reload first copies the entry jump.
void WritePass(TForm1& window, bool reload, FlashWriteView* watcher) {
    QCoreApplication::processEvents();
    WindowWriteView view(window, reload ? PatchEntryJump(HexImage::FlashImage) : true, watcher);
    WriteFlashImage(HexImage::FlashImage, HexImage::HighestAddress, view);
    view.ExplainResult();
}

}  // namespace

void TForm1::ConnectUpload() {
    connect(Upload, &QPushButton::clicked, this, [this] { UploadClick(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
}

void TForm1::UploadClick() {
    Run(false, [this] {
        return HexImage::ChooseHexFile(
            [this](const std::string& preset) { return AskHexFile(*this, preset); });
    });
}

void TForm1::Button7Click() {
    Run(true, [] { return HexImage::LoadHexImage(); });
}

// Escape or a close of the window stop the pass (RunGuard::RequestStop); after a close the
// window closes once the run has ended.
void TForm1::Run(bool reload, const std::function<HexImage::LoadResult()>& load,
                 FlashWriteView* watcher) {
    if (RunGuard::RunInProgress()) return;
    {
        const RunGuard guard(this, MenuCommands(*this), {&Timer1, &Timer2});
        BeginRun(*this);
        if (ShowLoad(*this, load(), watcher == nullptr)) {
            const Signals::TraceHold wholePass(SignalWindow1->Trace());
            WritePass(*this, reload, watcher);
        }
    }
    portState_->TellPortFailure(PortSettings::PortNumber);
    if (RunGuard::CloseRequested()) close();
}
