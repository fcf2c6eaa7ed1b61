#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <functional>
#include <string>
#include <utility>

#include "port_settings.h"
#include "serial_line.h"
#include "terminal_lines.h"
#include "terminal_port.h"
#include "tform1.h"

namespace {

// The characters of a text in the code page; one outside it types nothing.
std::string CodePageBytes(const QString& text) {
    std::string bytes;
    for (QChar character : text) {
        if (const auto byte = TerminalLines::UnicodeToWindows1252(character.unicode())) {
            bytes.push_back(static_cast<char>(*byte));
        }
    }
    return bytes;
}

// Shortcuts the box carries out itself, such as pasting, type no character.
bool IsEditingShortcut(const QKeyEvent& event) {
    for (QKeySequence::StandardKey shortcut :
         {QKeySequence::Paste, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Undo,
          QKeySequence::Redo, QKeySequence::SelectAll}) {
        if (event.matches(shortcut)) return true;
    }
    return false;
}

std::string TypedBytes(const QKeyEvent& event) {
    switch (event.key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return std::string(1, static_cast<char>(TerminalLines::kCarriageReturn));
        case Qt::Key_Backspace:
            return std::string(1, static_cast<char>(TerminalLines::kBackspace));
        case Qt::Key_Delete:  // edits the box or moves the focus, types no character
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return {};
        default:
            return IsEditingShortcut(event) ? std::string() : CodePageBytes(event.text());
    }
}

// Hands every character typed into a box to a key handler and lets the box take the key
// as well, so that it shows what was typed. Text that arrives otherwise is not seen.
class TypedCharacterFilter final : public QObject {
  public:
    TypedCharacterFilter(QObject* box, std::function<void(unsigned char)> typed)
        : QObject(box), typed_(std::move(typed)) {
        box->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        std::string bytes;
        if (event->type() == QEvent::KeyPress) {
            bytes = TypedBytes(*static_cast<QKeyEvent*>(event));
        } else if (event->type() == QEvent::InputMethod) {
            // Characters composed by an input method, such as a dead key and a letter.
            bytes = CodePageBytes(static_cast<QInputMethodEvent*>(event)->commitString());
        }
        for (char byte : bytes) typed_(static_cast<unsigned char>(byte));
        return false;
    }

  private:
    std::function<void(unsigned char)> typed_;
};

// Brings a receive box's widget up to its lines and keeps the newest line in view.
void ShowReceived(QPlainTextEdit* box, TerminalLines::ReceiveLines& lines) {
    const TerminalLines::ReceiveLines::WidgetUpdate update = lines.TakeWidgetUpdate();
    if (update.droppedLines == 0 && update.appendedText.empty()) return;
    QTextDocument* document = box->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (update.droppedLines >= document->blockCount()) {
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else if (update.droppedLines > 0) {
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, update.droppedLines);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdU16String(update.appendedText));
    cursor.endEditBlock();
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
}

void ClearBoxes(TForm1& form) {
    for (QPlainTextEdit* box :
         {form.MemoBinIn, form.MemoBinOut, form.MemoTextIn, form.MemoTextOut}) {
        box->clear();
    }
    TerminalLines::ClearReceiveBoxes();
}

}  // namespace

void TForm1::ConnectTerminal() {
    // Lines added by the program are no edits to undo; keeping them would grow without end.
    MemoBinIn->setUndoRedoEnabled(false);
    MemoTextIn->setUndoRedoEnabled(false);
    // Completion would turn a typed "4" into "4800" before the port is reopened.
    BaudSel->setCompleter(nullptr);
    connect(BaudSel, &QComboBox::editTextChanged, this, [this] { BaudSelChange(); });
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(DTRsel, &QCheckBox::clicked, this, [this] { DTRselClick(); });
    connect(RTSsel, &QCheckBox::clicked, this, [this] { RTSselClick(); });
    connect(TXDsel, &QCheckBox::clicked, this, [this] { TXDselClick(); });
    connect(Clear, &QPushButton::clicked, this, [this] { ClearClick(); });
    new TypedCharacterFilter(MemoBinOut, [this](unsigned char key) { Memo1OnkeyPress(key); });
    new TypedCharacterFilter(MemoTextOut, [this](unsigned char key) { Memo3OnkeyPress(key); });
}

void TForm1::EnterTerminal() {
    ClearBoxes(*this);
    // What arrived while the tab was not shown is never shown.
    SerialLine::PortPurge();
    Timer1.start();
    Timer2.stop();
    portState_->TellPortFailure(PortSettings::PortNumber);
}

void TForm1::Timer1Timer() {
    TerminalLines::SerialReceivePort port;
    TerminalLines::ReceiveWaiting(port);
    ShowReceived(MemoBinIn, TerminalLines::BinInLines);
    ShowReceived(MemoTextIn, TerminalLines::TextInLines);
    CTSin->setChecked(SerialLine::LineCts() == 1);
    portState_->TellPortFailure(PortSettings::PortNumber);
}

void TForm1::Memo1OnkeyPress(unsigned char key) {
    if (const auto value = TerminalLines::DecimalEntryKey(key)) SerialLine::PortWriteByte(*value);
    portState_->TellPortFailure(PortSettings::PortNumber);
}

void TForm1::Memo3OnkeyPress(unsigned char key) {
    SerialLine::PortWriteByte(key);
    portState_->TellPortFailure(PortSettings::PortNumber);
}

void TForm1::ClearClick() {
    ClearBoxes(*this);
}

void TForm1::BaudSelChange() {
    const std::string baudText =
        TerminalLines::ToWindows1252(BaudSel->currentText().toStdU16String());
    TerminalLines::ReopenAtBaudRate(
        PortSettings::PortNumber, baudText,
        {DTRsel->isChecked(), RTSsel->isChecked(), TXDsel->isChecked()});
    Timer1.start();
    portState_->TellPortFailure(PortSettings::PortNumber);
}

// A ticked DTR or RTS box turns its line off: the board's interface inverts them.
void TForm1::DTRselClick() {
    SerialLine::LineDtr(DTRsel->isChecked() ? 0 : 1);
    portState_->TellPortFailure(PortSettings::PortNumber);
}
void TForm1::RTSselClick() {
    SerialLine::LineRts(RTSsel->isChecked() ? 0 : 1);
    portState_->TellPortFailure(PortSettings::PortNumber);
}
// A ticked TXD box holds the break, as a baud change does.
void TForm1::TXDselClick() {
    SerialLine::LineTxd(TXDsel->isChecked() ? 1 : 0);
    portState_->TellPortFailure(PortSettings::PortNumber);
}
