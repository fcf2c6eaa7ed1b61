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

#include "flash_writer.h"
#include "hex_image.h"
#include "run_guard.h"
#include "serial_line.h"
#include "tform1.h"

namespace {

constexpr char kStatusCancelled[] = "Abbruch";
constexpr char kStatusNoFile[] = "keine Datei";
constexpr char kStatusNotOpened[] = "Datei fehlt";
constexpr char kStatusRefused[] = "ungültig";
constexpr char kStatusReadError[] = "Lesefehler";
constexpr char kStatusWrittenWithoutJump[] = "ok o. RJMP";

void ShowStatus(TForm1& window, const std::string& text) {
    window.Edit6->setText(QString::fromStdString(text));
    window.Edit6->setCursorPosition(0);  // a text longer than the field shows its start
}

class WindowWriteView : public FlashWriteView {
  public:
    explicit WindowWriteView(TForm1& window) : window_(window) {}

    void SetProgressMaximum(int maximum) override { window_.ProgressBar2->setMaximum(maximum); }
    void SetProgressPosition(int position) override {
        window_.ProgressBar2->setValue(position);
        // Painted at once: no message goes through until the pass ends.
        window_.ProgressBar2->repaint();
    }
    void SetStatus(const std::string& text) override { ShowStatus(window_, text); }
    void LetMessagesThrough() override { QCoreApplication::processEvents(); }

  private:
    TForm1& window_;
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

// The common start of both buttons: the terminal's receive poll stops, RTS, DTR and the
// TXD break go on in this order, and the status is blanked.
void BeginRun(TForm1& window) {
    window.Timer1.stop();
    SerialLine::LineRts(1);
    SerialLine::LineDtr(1);
    SerialLine::LineTxd(1);
    ShowStatus(window, " ");
}

// The open dialog preset to the loader's pattern; after a cancel the preset stands.
std::string AskHexFile(TForm1& window, const std::string& preset, bool& cancelled) {
    QFileDialog& dialog = *window.OpenDialog1;
    dialog.selectFile(QString::fromStdString(preset));
    cancelled = dialog.exec() != QDialog::Accepted;
    const QStringList chosen = dialog.selectedFiles();
    if (cancelled || chosen.isEmpty()) return preset;
    return chosen.first().toStdString();
}

// Shows what the load brought: the listing, or why there is nothing to write.
bool ShowLoad(TForm1& window, const LoadResult& result, const char* notOpenedStatus) {
    switch (result.outcome) {
        case LoadOutcome::Loaded: {
            QStringList lines;
            for (const std::string& line : result.listing)
                lines.append(QString::fromStdString(line));
            window.Memo1->setPlainText(lines.join(QLatin1Char('\n')));
            return true;
        }
        case LoadOutcome::NotOpened:
            ShowStatus(window, notOpenedStatus);
            return false;
        case LoadOutcome::Refused:
        case LoadOutcome::ReadError:
            ShowStatus(window,
                       result.outcome == LoadOutcome::Refused ? kStatusRefused : kStatusReadError);
            QMessageBox::critical(&window, window.windowTitle(),
                                  QString::fromStdString(result.message));
            return false;
    }
    return false;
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
    bool cancelled = false;
    const LoadResult result = ChooseHexFile([this, &cancelled](const std::string& preset) {
        return AskHexFile(*this, preset, cancelled);
    });
    if (!ShowLoad(*this, result, cancelled ? kStatusCancelled : kStatusNotOpened)) return;
    if (cancelled) {
        // A file may truly bear the preset's name; a cancel still writes nothing.
        ShowStatus(*this, kStatusCancelled);
        return;
    }
    QCoreApplication::processEvents();
    WindowWriteView view(*this);
    WriteFlashImage(view);
}

void TForm1::Button7Click() {
    if (RunGuard::RunInProgress()) return;
    const RunGuard guard(MenuCommands(*this), {&Timer1, &Timer2});
    BeginRun(*this);
    const LoadResult result = LoadHexImage();
    if (!ShowLoad(*this, result, LastHexFile.name ? kStatusNotOpened : kStatusNoFile)) return;
    QCoreApplication::processEvents();
    const bool patched = PatchEntryJump();
    WindowWriteView view(*this);
    if (WriteFlashImage(view) == WriteOutcome::Written && !patched) {
        ShowStatus(*this, kStatusWrittenWithoutJump);
    }
}
