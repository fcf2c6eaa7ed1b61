#include <QCoreApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>

#include "flash_writer.h"
#include "hex_image.h"
#include "run_guard.h"
#include "status_texts.h"
#include "tform1.h"

namespace {

void ShowStatus(TForm1& window, std::string_view text) {
    window.Edit6->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    window.Edit6->setCursorPosition(0);  // a text longer than the field shows its start
}

class WindowWriteView : public FlashWriteView {
  public:
    // entryJumpCopied: false for a Reload whose word 0 held no RJMP.
    WindowWriteView(TForm1& window, bool entryJumpCopied)
        : window_(window), entryJumpCopied_(entryJumpCopied) {}

    void SetProgressMaximum(int maximum) override { window_.ProgressBar2->setMaximum(maximum); }
    void SetProgressPosition(int position) override {
        window_.ProgressBar2->setValue(position);
        // Painted at once: no message goes through until the pass ends.
        window_.ProgressBar2->repaint();
    }
    void ShowResult(const WriteResult& result) override {
        result_ = result;
        ShowStatus(window_, ReloadStatusText(result.outcome, entryJumpCopied_));
    }
    void LetMessagesThrough() override { QCoreApplication::processEvents(); }

    // After the pass: what its status text cannot say, in a message box.
    void ExplainResult() {
        const std::string message = ResultMessage(result_, QLocale().decimalPoint().toStdString());
        if (!message.empty()) {
            QMessageBox::critical(&window_, window_.windowTitle(), QString::fromStdString(message));
        }
    }

  private:
    TForm1& window_;
    bool entryJumpCopied_;
    WriteResult result_;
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

// The open dialog preset to the loader's pattern; empty when cancelled.
std::string AskHexFile(TForm1& window, const std::string& preset) {
    QFileDialog& dialog = *window.OpenDialog1;
    dialog.selectFile(QString::fromStdString(preset));
    const bool confirmed = dialog.exec() == QDialog::Accepted;
    const QStringList chosen = dialog.selectedFiles();
    if (!confirmed || chosen.isEmpty()) return {};
    return chosen.first().toStdString();
}

// Shows what the load brought: the listing, or why there is nothing to write.
bool ShowLoad(TForm1& window, const HexImage::LoadResult& result) {
    if (result.outcome == HexImage::LoadOutcome::Loaded) {
        QStringList lines;
        for (const std::string& line : result.listing) lines.append(QString::fromStdString(line));
        window.Memo1->setPlainText(lines.join(QLatin1Char('\n')));
        return true;
    }
    ShowStatus(window, StatusText(result.outcome));
    if (!result.message.empty()) {
        QMessageBox::critical(&window, window.windowTitle(),
                              QString::fromStdString(result.message));
    }
    return false;
}

// The pass over the loaded image; Reload first copies the entry jump.
void WritePass(TForm1& window, bool reload) {
    QCoreApplication::processEvents();
    WindowWriteView view(window, reload ? PatchEntryJump() : true);
    WriteFlashImage(view);
    view.ExplainResult();
}

}  // namespace

void TForm1::ConnectUpload() {
    connect(Upload, &QPushButton::clicked, this, [this] { UploadClick(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
}

void TForm1::UploadClick() {
    if (RunGuard::RunInProgress()) return;
    const RunGuard guard(MenuCommands(*this), {&Timer1, &Timer2});
    BeginRun(*this);
    const HexImage::LoadResult result = HexImage::ChooseHexFile(
        [this](const std::string& preset) { return AskHexFile(*this, preset); });
    if (ShowLoad(*this, result)) WritePass(*this, false);
    TellPortFailure();
}

void TForm1::Button7Click() {
    if (RunGuard::RunInProgress()) return;
    const RunGuard guard(MenuCommands(*this), {&Timer1, &Timer2});
    BeginRun(*this);
    const HexImage::LoadResult result = HexImage::LoadHexImage();
    if (ShowLoad(*this, result)) WritePass(*this, true);
    TellPortFailure();
}
