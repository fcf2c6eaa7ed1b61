/*
 * Draws the state of the simulated core and marks what has changed between halts. Buttons pass a
 * command to ChipDebug and redraw at once; a timer redraws while the window is shown, and a halt
 * listener keeps snapshots of the last two halts and limits how often halts are drawn. Every full
 * drawing goes through Show, which compares the new snapshot with one of the kept ones and then
 * hands flash and PC to ShowProgram and ShowGutters. The listing's rows and flash addresses are
 * tied together by lineAddresses_, which has to be filled before a row can be turned into an
 * address.
 */
#include "chip_window.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "avr_core.h"
#include "avr_disassembler.h"
#include "chip_registers.h"
#include "decimal_separator.h"
#include "virtual_board.h"

namespace {

// Both the period of the refresh timer and the least time between two drawings caused by halts.
constexpr int kRefreshIntervalMs = 250;
// Has to divide kSramBytes evenly, since the table gets kSramBytes / kSramColumns rows and Show
// places byte by byte into them.
constexpr int kSramColumns = 16;
constexpr int kGutterColumn = 0;
constexpr int kAddressColumn = 1;
constexpr int kInstructionColumn = 2;
// The same colour as the #FFEC99 in the labels' style sheet: 236 is 0xEC and 153 is 0x99. Change
// both together.
const QColor kChangedBackground(255, 236, 153);
const QColor kPcBackground(204, 232, 255);

// The digits are a minimum width: 10 with two digits gives "0A", while a wider value is not cut.
QString HexDigits(unsigned value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// The prefix is added after the upper-casing, so the x stays small.
QString Hex(unsigned value, int digits) {
    return QStringLiteral("0x") + HexDigits(value, digits);
}

// As the instructions write I/O addresses: "sbi 0x18, 3".
QString IoAddress(unsigned dataAddress) {
    // PORTB at 0x38 in the data space becomes 0x18. The address must not lie below kIoStart, as
    // the unsigned difference would wrap round.
    return QStringLiteral("0x%1").arg(dataAddress - ChipDebug::kIoStart, 2, 16, QLatin1Char('0'));
}

QString HaltReasonText(ChipDebug::HaltReason reason) {
    switch (reason) {
        case ChipDebug::HaltReason::Requested:
            return QStringLiteral("angehalten");
        case ChipDebug::HaltReason::Stepped:
            return QStringLiteral("Schritt");
        case ChipDebug::HaltReason::Breakpoint:
            return QStringLiteral("Haltepunkt");
        case ChipDebug::HaltReason::RunToReached:
            return QStringLiteral("bis hier");
        case ChipDebug::HaltReason::InvalidInstruction:
            return QString::fromUtf8("ungültiger Befehl");
        case ChipDebug::HaltReason::Crashed:
            return QStringLiteral("Absturz");
    }
    // Reached only with a value outside the listed reasons; the state line then has empty
    // brackets.
    return {};
}

// Marked: bold on a light yellow, so that it shows in any style.
void ShowMarked(QLabel* label, const QString& text, bool changed) {
    // Texts are compared first so that a refresh without news does not set the label again.
    if (label->text() != text) label->setText(text);
    // The property is the label's memory of its mark, read back by Marked. A label that never had
    // it reads as false, so an unmarked one needs no style sheet at first.
    if (label->property("changed").toBool() == changed) return;
    label->setProperty("changed", changed);
    label->setStyleSheet(changed ? QStringLiteral("background: #FFEC99; font-weight: bold;")
                                 : QString());
}

// Creates cells on first use, so callers can write to any row and column inside the table without
// filling it beforehand. The table owns the item once it is set.
QTableWidgetItem* Item(QTableWidget* table, int row, int column) {
    QTableWidgetItem* item = table->item(row, column);
    if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        table->setItem(row, column, item);
    }
    return item;
}

void ShowMarked(QTableWidgetItem* item, const QString& text, bool changed) {
    if (item->text() != text) item->setText(text);
    // For a cell the bold font itself is the record of the mark, which Marked reads. Using bold
    // for anything else in these tables would make cells count as changed.
    if (item->font().bold() == changed) return;
    QFont font = item->font();
    font.setBold(changed);
    item->setFont(font);
    item->setBackground(changed ? QBrush(kChangedBackground) : QBrush());
}

// Shared set-up for the three tables: read-only, one row selected at a time, rows of equal fixed
// height. The SRAM table's total height is computed from that row height.
QTableWidget* Table(QWidget* parent, const QStringList& headers, int rows) {
    auto* table = new QTableWidget(rows, static_cast<int>(headers.size()), parent);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
    table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    return table;
}

}  // namespace

// Builds all widgets and connections but draws no values; that waits for showEvent. Qt::Window
// makes this a window of its own even when it has a parent.
ChipWindow::ChipWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("ChipWindow"));
    setWindowTitle(QStringLiteral("Chip"));
    resize(1040, 640);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    const auto button = [this](const char* text, const char* name) {
        auto* made = new QPushButton(QString::fromUtf8(text), this);
        made->setObjectName(QString::fromLatin1(name));
        return made;
    };
    HaltButton = button("Anhalten", "HaltButton");
    ContinueButton = button("Weiter", "ContinueButton");
    StepButton = button("Schritt", "StepButton");
    StepOverButton = button("Schritt über", "StepOverButton");
    RunToButton = button("Bis hier", "RunToButton");
    RunToButton->setToolTip(QString::fromUtf8("Läuft bis zur gewählten Zeile des Programms"));
    StateLabel = new QLabel(this);
    StateLabel->setObjectName(QStringLiteral("StateLabel"));
    TimeLabel = new QLabel(this);
    TimeLabel->setObjectName(QStringLiteral("TimeLabel"));

    // Starts without rows, as their number depends on the instructions found in the flash;
    // ShowProgram sets it.
    CodeTable =
        Table(this, {QStringLiteral("●"), QStringLiteral("Adresse"), QStringLiteral("Befehl")}, 0);
    CodeTable->setObjectName(QStringLiteral("CodeTable"));
    CodeTable->setToolTip(QString::fromUtf8(
        "Klick in die linke Spalte: Haltepunkt setzen oder löschen; ► steht beim Programmzähler"));
    CodeTable->horizontalHeader()->setSectionResizeMode(kGutterColumn,
                                                        QHeaderView::ResizeToContents);
    CodeTable->horizontalHeader()->setSectionResizeMode(kAddressColumn,
                                                        QHeaderView::ResizeToContents);
    CodeTable->horizontalHeader()->setStretchLastSection(true);
    CodeTable->verticalHeader()->hide();

    auto* registers = new QGroupBox(QStringLiteral("Register"), this);
    auto* registerGrid = new QGridLayout(registers);
    registerGrid->setVerticalSpacing(2);
    for (int number = 0; number < ChipDebug::kRegisterCount; ++number) {
        auto* label = new QLabel(registers);
        label->setObjectName(QStringLiteral("r%1").arg(number));
        label->setFont(fixed);
        RegisterLabels[static_cast<std::size_t>(number)] = label;
        // Eight registers to a line: r17 goes to row 2, column 1.
        registerGrid->addWidget(label, number / 8, number % 8);
    }
    auto* sreg = new QGroupBox(QStringLiteral("SREG, SP, PC"), this);
    auto* sregRow = new QHBoxLayout(sreg);
    for (std::size_t flag = 0; flag < FlagLabels.size(); ++flag) {
        auto* label = new QLabel(sreg);
        label->setObjectName(
            QStringLiteral("Flag%1").arg(QString::fromLatin1(ChipRegisters::kSregFlags[flag])));
        label->setFont(fixed);
        FlagLabels[flag] = label;
        sregRow->addWidget(label);
    }
    sregRow->addSpacing(12);
    SpLabel = new QLabel(sreg);
    SpLabel->setObjectName(QStringLiteral("SpLabel"));
    SpLabel->setFont(fixed);
    PcLabel = new QLabel(sreg);
    PcLabel->setObjectName(QStringLiteral("PcLabel"));
    PcLabel->setFont(fixed);
    sregRow->addWidget(SpLabel);
    sregRow->addWidget(PcLabel);
    sregRow->addStretch();

    IoTable = Table(this,
                    {QStringLiteral("Register"), QStringLiteral("Adresse"), QStringLiteral("Wert"),
                     QStringLiteral("Bits"), QStringLiteral("gesetzt")},
                    static_cast<int>(std::size(ChipRegisters::kIoRegisters)));
    IoTable->setObjectName(QStringLiteral("IoTable"));
    IoTable->verticalHeader()->hide();
    IoTable->horizontalHeader()->setStretchLastSection(true);
    // Name, address and the tooltip with all bit names never change, so they are written once
    // here. Columns 2 to 4 are left to Show.
    for (int row = 0; row < IoTable->rowCount(); ++row) {
        const ChipRegisters::IoRegister& shown = ChipRegisters::kIoRegisters[row];
        Item(IoTable, row, 0)->setText(QString::fromLatin1(shown.name));
        Item(IoTable, row, 1)->setText(IoAddress(shown.address));
        // A dash holds the place of a nameless bit, so the tooltip has eight entries in bit order:
        // GIMSK gives "– INT0 PCIE – – – – –".
        QStringList bits;
        for (int bit = 0; bit < 8; ++bit)
            bits << (shown.bits[static_cast<std::size_t>(bit)][0] != '\0'
                         ? QString::fromLatin1(shown.bits[static_cast<std::size_t>(bit)])
                         : QStringLiteral("–"));
        Item(IoTable, row, 3)->setToolTip(bits.join(QLatin1Char(' ')));
    }
    IoTable->resizeColumnsToContents();
    // The value and bits columns are still empty when the columns are fitted to their contents, so
    // their widths are taken from sample texts as long as the real ones.
    IoTable->setColumnWidth(2,
                            IoTable->fontMetrics().horizontalAdvance(QStringLiteral("0xFF")) + 16);
    IoTable->setColumnWidth(
        3, IoTable->fontMetrics().horizontalAdvance(QStringLiteral("0000 0000")) + 16);

    SramTable = Table(this, {}, ChipDebug::kSramBytes / kSramColumns);
    SramTable->setObjectName(QStringLiteral("SramTable"));
    // Table was given no headers and so made no columns; they have to exist before the header
    // labels can be set.
    SramTable->setColumnCount(kSramColumns);
    QStringList columns;
    for (int column = 0; column < kSramColumns; ++column)
        columns << HexDigits(static_cast<unsigned>(column), 1);
    SramTable->setHorizontalHeaderLabels(columns);
    QStringList rows;
    // Each row is labelled with the address of its first byte, the column header giving the last
    // digit: row 0x70, column A is 0x7A.
    for (int row = 0; row < SramTable->rowCount(); ++row)
        rows << Hex(static_cast<unsigned>(ChipDebug::kSramStart + row * kSramColumns), 2);
    SramTable->setVerticalHeaderLabels(rows);
    SramTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Tall enough for the header and all rows, so that the stretch in the layout goes to the I/O
    // table instead.
    SramTable->setFixedHeight(
        SramTable->horizontalHeader()->sizeHint().height() +
        SramTable->rowCount() * SramTable->verticalHeader()->defaultSectionSize() + 4);

    auto* buttons = new QHBoxLayout;
    for (QPushButton* made : {HaltButton, ContinueButton, StepButton, StepOverButton, RunToButton})
        buttons->addWidget(made);
    buttons->addSpacing(16);
    buttons->addWidget(StateLabel, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(registers);
    right->addWidget(sreg);
    right->addWidget(IoTable, 2);
    auto* sramTitle = new QLabel(QStringLiteral("SRAM"), this);
    right->addWidget(sramTitle);
    right->addWidget(SramTable);
    auto* columnsLayout = new QHBoxLayout;
    columnsLayout->addWidget(CodeTable, 1);
    columnsLayout->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(TimeLabel);
    layout->addLayout(columnsLayout, 1);

    // Only the period is set here; showEvent starts the timer and hideEvent stops it.
    RefreshTimer.setInterval(kRefreshIntervalMs);
    LateRefresh.setSingleShot(true);
    connect(&LateRefresh, &QTimer::timeout, this, &ChipWindow::RefreshTimerTimer);
    connect(&RefreshTimer, &QTimer::timeout, this, &ChipWindow::RefreshTimerTimer);
    connect(HaltButton, &QPushButton::clicked, this, &ChipWindow::HaltButtonClick);
    connect(ContinueButton, &QPushButton::clicked, this, &ChipWindow::ContinueButtonClick);
    connect(StepButton, &QPushButton::clicked, this, &ChipWindow::StepButtonClick);
    connect(StepOverButton, &QPushButton::clicked, this, &ChipWindow::StepOverButtonClick);
    connect(RunToButton, &QPushButton::clicked, this, &ChipWindow::RunToButtonClick);
    connect(CodeTable, &QTableWidget::cellClicked, this, &ChipWindow::CodeTableClick);
    // The callback captures this window, so the returned number is kept for the destructor to
    // unregister it.
    haltListener_ = ChipDebug::AddHaltListener([this](const ChipDebug::HaltEvent&) { Halted(); });
}

ChipWindow::~ChipWindow() {
    // Without this a later halt would call into a destroyed window.
    ChipDebug::RemoveHaltListener(haltListener_);
}

void ChipWindow::HaltButtonClick() {
    ChipDebug::Halt();
    // Drawn at once, rather than up to 250 ms later with the next tick; the other buttons do the
    // same.
    RefreshTimerTimer();
}

void ChipWindow::ContinueButtonClick() {
    ChipDebug::Continue();
    RefreshTimerTimer();
}

void ChipWindow::StepButtonClick() {
    ChipDebug::Step();
    RefreshTimerTimer();
}

void ChipWindow::StepOverButtonClick() {
    ChipDebug::StepOver();
    RefreshTimerTimer();
}

void ChipWindow::RunToButtonClick() {
    const int row = CodeTable->currentRow();
    // No line is chosen, and AddressOf does not check its index, so -1 must not reach it.
    if (row < 0) return;
    ChipDebug::RunTo(AddressOf(row));
    RefreshTimerTimer();
}

void ChipWindow::CodeTableClick(int row, int column) {
    // Clicks in the other columns only select a line, which "Bis hier" then uses as its target.
    if (column != kGutterColumn || row < 0) return;
    const std::uint16_t address = AddressOf(row);
    if (ChipDebug::HasBreakpoint(address)) {
        ChipDebug::ClearBreakpoint(address);
    } else {
        ChipDebug::SetBreakpoint(address);
    }
    // Only the left column depends on breakpoints, so the rest is not redrawn.
    ShowGutters(ChipDebug::ReadRegisters().pc);
}

// Finds the line that contains an address, not only one that starts there. With lines at 0, 2 and
// 6, address 4 is inside the second: upper_bound stops at 6, index 2, and the result is row 1. An
// address beyond the last line gives the last row, and an empty listing gives -1. The addresses
// must be in ascending order.
int ChipWindow::RowOf(std::uint16_t address) const {
    const auto found = std::upper_bound(lineAddresses_.begin(), lineAddresses_.end(), address);
    if (found == lineAddresses_.begin()) return -1;
    return static_cast<int>(found - lineAddresses_.begin()) - 1;
}

bool ChipWindow::Marked(const QTableWidgetItem* item) {
    return item != nullptr && item->font().bold();
}

bool ChipWindow::Marked(const QLabel* label) {
    return label->property("changed").toBool();
}

// A halt while hidden is kept as the one later changes count from, without drawing.
void ChipWindow::Halted() {
    // Has to happen before lastHalt_ is overwritten. After halts A and B, A is in haltBefore_ and
    // B in lastHalt_, so standing at B shows what changed from A to B. After the very first halt
    // haltBefore_ is empty and nothing is marked.
    haltBefore_ = lastHalt_;
    lastHalt_ = Read();
    if (!isVisible()) return;
    // The PC's line in view at every halt, also where the user scrolled away from it.
    ScrollToPcAgain();
    // A debugger stepping fast is drawn a few times a second, not at each step.
    if (!shownAt_.isValid() || shownAt_.elapsed() >= kRefreshIntervalMs) {
        Show(*lastHalt_);
    } else if (!LateRefresh.isActive()) {
        // If the last drawing was 100 ms ago, the next comes in 150 ms. A wait already under way
        // is not restarted: when it ends the state is read afresh, so it covers the halts that
        // came in between, and steady stepping cannot push it back for ever.
        LateRefresh.start(static_cast<int>(kRefreshIntervalMs - shownAt_.elapsed()));
    }
}

ChipWindow::Snapshot ChipWindow::Read() const {
    return {ChipDebug::ReadRegisters(), ChipDebug::ReadDataSpace()};
}

// The common way to a fresh drawing for both timers, the buttons and showEvent.
void ChipWindow::RefreshTimerTimer() {
    Show(Read());
}

void ChipWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Nothing was drawn while hidden, so the old contents are replaced before the first tick.
    RefreshTimerTimer();
    RefreshTimer.start();
    // Once the table has its size, where the PC's line can be scrolled to the middle.
    QTimer::singleShot(0, this, [this] {
        // The drawing above already noted the PC's line as shown; without forgetting it, the next
        // one would see the same PC and not scroll.
        ScrollToPcAgain();
        RefreshTimerTimer();
    });
}

// Does not scroll itself: it takes the colour off the marked line and forgets it, so that the next
// ShowGutters colours and centres the PC's line again. It looks the row up by address, so it must
// run while lineAddresses_ still matches the rows on screen.
void ChipWindow::ScrollToPcAgain() {
    if (shownPcLine_) {
        if (const int row = RowOf(*shownPcLine_); row >= 0)
            for (const int column : {kAddressColumn, kInstructionColumn})
                Item(CodeTable, row, column)->setBackground(QBrush());
    }
    shownPcLine_.reset();
}

void ChipWindow::hideEvent(QHideEvent* event) {
    RefreshTimer.stop();
    // A drawing still pending from a halt is dropped too; showEvent draws the current state
    // anyway.
    LateRefresh.stop();
    QWidget::hideEvent(event);
}

// Fills every part of the window from one snapshot. With nothing to compare against, before is
// empty and all marks are cleared.
void ChipWindow::Show(const Snapshot& now) {
    // Restarts the clock against which Halted measures whether it may draw again.
    shownAt_.start();
    const std::optional<ChipDebug::HaltEvent> halt = ChipDebug::CurrentHalt();
    // Halted, what the last halt changed; running, what changed since it.
    const std::optional<Snapshot>& before = halt ? haltBefore_ : lastHalt_;
    const ChipDebug::Registers& registers = now.registers;
    for (std::size_t number = 0; number < RegisterLabels.size(); ++number) {
        const bool changed = before && before->registers.r[number] != registers.r[number];
        // Names are padded to four characters so that the values line up: "r5  0A" beside "r16
        // 0A".
        ShowMarked(
            RegisterLabels[number],
            QStringLiteral("r%1").arg(number).leftJustified(4) + HexDigits(registers.r[number], 2),
            changed);
    }
    for (std::size_t flag = 0; flag < FlagLabels.size(); ++flag) {
        const unsigned bit = 7 - static_cast<unsigned>(flag);
        const bool set = (registers.sreg >> bit & 1u) != 0;
        const bool changed = before && ((before->registers.sreg >> bit & 1u) != 0) != set;
        ShowMarked(FlagLabels[flag],
                   QStringLiteral("%1 %2")
                       .arg(QString::fromLatin1(ChipRegisters::kSregFlags[flag]))
                       .arg(set ? 1 : 0),
                   changed);
    }
    ShowMarked(SpLabel, QStringLiteral("SP ") + Hex(registers.sp, 4),
               before && before->registers.sp != registers.sp);
    ShowMarked(PcLabel, QStringLiteral("PC ") + Hex(registers.pc, 4),
               before && before->registers.pc != registers.pc);

    for (int row = 0; row < IoTable->rowCount(); ++row) {
        const ChipRegisters::IoRegister& shown = ChipRegisters::kIoRegisters[row];
        // The snapshot's bytes are indexed by data-space address, so the table's address is used
        // as it is, without IoAddress.
        const std::uint8_t value = now.data[shown.address];
        const bool changed = before && before->data[shown.address] != value;
        QString bits = QStringLiteral("%1").arg(value, 8, 2, QLatin1Char('0'));
        // Splits the eight digits into two halves: 0x41 becomes "0100 0001".
        bits.insert(4, QLatin1Char(' '));
        // Names of the set bits, highest first: 0x0A in TCCR0B gives "WGM02 CS01". A set bit
        // without a name appears only among the digits.
        QStringList set;
        for (int bit = 0; bit < 8; ++bit)
            if ((value >> (7 - bit) & 1) != 0 &&
                shown.bits[static_cast<std::size_t>(bit)][0] != '\0')
                set << QString::fromLatin1(shown.bits[static_cast<std::size_t>(bit)]);
        // The comparison is for the whole byte, so value, digits and names are marked together
        // even if a single bit changed.
        ShowMarked(Item(IoTable, row, 2), Hex(value, 2), changed);
        ShowMarked(Item(IoTable, row, 3), bits, changed);
        ShowMarked(Item(IoTable, row, 4), set.join(QLatin1Char(' ')), changed);
    }
    for (int index = 0; index < ChipDebug::kSramBytes; ++index) {
        const std::size_t address = ChipDebug::kSramStart + static_cast<std::size_t>(index);
        // Byte 17 goes to row 1, column 1, which is address 0x71.
        ShowMarked(Item(SramTable, index / kSramColumns, index % kSramColumns),
                   HexDigits(now.data[address], 2),
                   before && before->data[address] != now.data[address]);
    }

    const std::uint64_t cycles = ChipDebug::CyclesSinceReset();
    // Converted before dividing, so that fractions of a second are kept.
    const double seconds = static_cast<double>(cycles) / AvrCore::kClockHz;
    TimeLabel->setText(QString::fromUtf8("Takte seit dem Reset: %1   Zeit des Chips: %2 s")
                           .arg(QLocale().toString(static_cast<qulonglong>(cycles)),
                                QString::fromStdString(UserLocale::Decimal(seconds, 6))));
    // Reset and programming take precedence over a halt in the text below, so a halt is named only
    // when neither applies.
    const VirtualBoard::ChipState state = VirtualBoard::State();
    QString stateText;
    // In reset the core neither runs nor stands: RES rising lets it run from address 0.
    if (state == VirtualBoard::ChipState::InReset) {
        stateText = QStringLiteral("Chip im Reset gehalten");
    } else if (state == VirtualBoard::ChipState::Programming) {
        stateText = QStringLiteral("Chip wird programmiert");
    } else if (halt) {
        stateText = QStringLiteral("Chip angehalten bei %1 (%2)")
                        .arg(Hex(halt->pc, 4), HaltReasonText(halt->reason));
    } else {
        stateText = QString::fromUtf8("Chip läuft");
    }
    StateLabel->setText(stateText);
    // The buttons follow the halt alone, whatever the state text says.
    ShowButtons(halt.has_value());
    // The flash is read again at each drawing, which is how newly written contents come to be
    // noticed.
    ShowProgram(ChipDebug::ReadProgram(), registers.pc);
}

// Only these two depend on the halt; the step buttons and "Bis hier" stay as they are.
void ChipWindow::ShowButtons(bool halted) {
    HaltButton->setEnabled(!halted);
    ContinueButton->setEnabled(halted);
}

// Every instruction of the flash from address 0, and one starting at the PC wherever it
// points, the line of the PC in view.
void ChipWindow::ShowProgram(const std::array<std::uint8_t, ChipDebug::kFlashBytes>& flash,
                             std::uint16_t pc) {
    // RowOf is asked first because it gives -1 before the first listing, and AddressOf may not be
    // called with that.
    const bool pcOnALine = RowOf(pc) >= 0 && AddressOf(RowOf(pc)) == pc;
    // Disassembling and refilling the table is needed only when the flash differs or the PC does
    // not start a line; otherwise just the gutters are updated. On the first call shownFlash_ is
    // empty and counts as different.
    if (shownFlash_ != flash || !pcOnALine) {
        // Must come before lineAddresses_ is cleared, or the old coloured row could no longer be
        // found.
        ScrollToPcAgain();
        shownFlash_ = flash;
        lineAddresses_.clear();
        std::vector<AvrDisassembler::Instruction> lines;
        // Flash words have their low byte first: 0x0C followed by 0x94 is 0x940C. The modulo lets
        // the word after the last one be read from address 0 instead of beyond the array.
        const auto wordAt = [&](std::uint32_t address) {
            address %= ChipDebug::kFlashBytes;
            return static_cast<std::uint16_t>(flash[address] | flash[address + 1] << 8);
        };
        for (std::uint32_t address = 0; address < ChipDebug::kFlashBytes;) {
            // The following word is passed along as well, for instructions that are two words
            // long.
            AvrDisassembler::Instruction line =
                AvrDisassembler::Disassemble(address, wordAt(address), wordAt(address + 2));
            // The PC in the address of an LDS or STS: that word a line of its own.
            if (line.words == 2 && address + 2 == pc) {
                // With an LDS at 0x0010 and the PC at 0x0012, the LDS line is cut to one word and
                // the next line starts at 0x0012. Otherwise no line would start at the PC, and the
                // listing would be rebuilt at every drawing.
                line.words = 1;
                line.text += " …";
            }
            // Added in ascending order, which the binary search in RowOf relies on.
            lineAddresses_.push_back(static_cast<std::uint16_t>(address));
            lines.push_back(line);
            // Addresses count bytes and instructions count words, hence the factor of 2.
            address += 2 * static_cast<std::uint32_t>(line.words);
        }
        // Surplus rows go together with their items; cells of new rows are created by Item as they
        // are written.
        CodeTable->setRowCount(static_cast<int>(lines.size()));
        for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
            const AvrDisassembler::Instruction& line = lines[static_cast<std::size_t>(row)];
            QString text = QString::fromStdString(line.text);
            if (line.target) text += QStringLiteral("   ; ") + Hex(*line.target, 4);
            if (!line.chipHas) text += QString::fromUtf8("   ; kein Befehl des ATtiny13");
            Item(CodeTable, row, kAddressColumn)->setText(Hex(AddressOf(row), 4));
            Item(CodeTable, row, kInstructionColumn)->setText(text);
        }
    }
    // Runs even when the listing was kept, since the PC or the breakpoints may have changed.
    ShowGutters(pc);
}

void ChipWindow::ShowGutters(std::uint16_t pc) {
    // binary_search below needs these in ascending order.
    const std::vector<std::uint16_t> breakpoints = ChipDebug::Breakpoints();
    for (int row = 0; row < CodeTable->rowCount(); ++row) {
        const std::uint16_t address = AddressOf(row);
        const bool breakpoint = std::binary_search(breakpoints.begin(), breakpoints.end(), address);
        // Two places, the first for the breakpoint and the second for the PC, blank when unused. A
        // line with both reads "●►", and the red then colours the arrow too.
        QString gutter = breakpoint ? QStringLiteral("●") : QStringLiteral(" ");
        gutter += address == pc ? QStringLiteral("►") : QStringLiteral(" ");
        QTableWidgetItem* item = Item(CodeTable, row, kGutterColumn);
        if (item->text() != gutter) {
            item->setText(gutter);
            item->setForeground(breakpoint ? QBrush(Qt::red) : QBrush());
        }
    }
    // Scrolls only when the PC has moved or its line was forgotten, so a user who scrolls
    // elsewhere while it stands still is not pulled back at each refresh.
    if (shownPcLine_ != pc) {
        // Uncolours the previous line, so it has to come before the new address is stored.
        ScrollToPcAgain();
        shownPcLine_ = pc;
        if (const int row = RowOf(pc); row >= 0)
            for (const int column : {kAddressColumn, kInstructionColumn})
                Item(CodeTable, row, column)->setBackground(kPcBackground);
        // RowOf also finds the line around a PC that is not at its start, so that line is the one
        // centred.
        if (const int row = RowOf(pc); row >= 0)
            CodeTable->scrollToItem(Item(CodeTable, row, kAddressColumn),
                                    QAbstractItemView::PositionAtCenter);
    }
}
