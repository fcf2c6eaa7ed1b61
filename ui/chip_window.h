#pragma once

// The window "Chip": the virtual board's chip seen from inside. The program around the program
// counter, the registers, SREG by flag, SP, the I/O registers by name with their bits and the
// SRAM; values changed since the last halt are marked. Its buttons halt, run on and step the
// core; a click in a line's left column sets or clears a breakpoint there. While the chip runs
// it refreshes a few times a second, while it is hidden not at all.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "chip_debug.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

class ChipWindow : public QWidget {
    Q_OBJECT

  public:
    explicit ChipWindow(QWidget* parent = nullptr);
    ~ChipWindow() override;

    QPushButton* HaltButton = nullptr;      // "Anhalten"
    QPushButton* ContinueButton = nullptr;  // "Weiter"
    QPushButton* StepButton = nullptr;      // "Schritt"
    QPushButton* StepOverButton = nullptr;  // "Schritt über"
    QPushButton* RunToButton = nullptr;     // "Bis hier": to the line chosen in the program
    QLabel* StateLabel = nullptr;
    QLabel* TimeLabel = nullptr;
    QTableWidget* CodeTable = nullptr;  // columns: breakpoint and PC, address, instruction
    std::array<QLabel*, ChipDebug::kRegisterCount> RegisterLabels{};
    std::array<QLabel*, 8> FlagLabels{};  // I T H S V N Z C
    QLabel* SpLabel = nullptr;
    QLabel* PcLabel = nullptr;
    QTableWidget* IoTable = nullptr;    // name, address, value, the bits set
    QTableWidget* SramTable = nullptr;  // 4 rows of 16 bytes from 0x60
    QTimer RefreshTimer;                // while shown
    QTimer LateRefresh;                 // a halt that came too soon after the last drawing

    void HaltButtonClick();
    void ContinueButtonClick();
    void StepButtonClick();
    void StepOverButtonClick();
    void RunToButtonClick();
    void CodeTableClick(int row, int column);
    void RefreshTimerTimer();
    // The program's lines, by flash address, and the address of a line.
    int RowOf(std::uint16_t address) const;
    std::uint16_t AddressOf(int row) const { return lineAddresses_[static_cast<std::size_t>(row)]; }
    // Whether the window's value of what is shown in item or label is marked as changed.
    static bool Marked(const QTableWidgetItem* item);
    static bool Marked(const QLabel* label);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    struct Snapshot {
        ChipDebug::Registers registers;
        std::array<std::uint8_t, ChipDebug::kDataEnd> data{};
    };
    Snapshot Read() const;
    void Halted();
    void Show(const Snapshot& now);
    void ShowProgram(const std::array<std::uint8_t, ChipDebug::kFlashBytes>& flash,
                     std::uint16_t pc);
    void ShowGutters(std::uint16_t pc);
    void ShowButtons(bool halted);
    void ScrollToPcAgain();

    int haltListener_ = 0;
    // The values at the last halt, against which changes are marked; and those at the halt
    // before it while the chip stands at the last.
    std::optional<Snapshot> lastHalt_;
    std::optional<Snapshot> haltBefore_;
    std::optional<std::array<std::uint8_t, ChipDebug::kFlashBytes>> shownFlash_;
    std::optional<std::uint16_t> shownPcLine_;
    std::vector<std::uint16_t> lineAddresses_;
    QElapsedTimer shownAt_;
};
