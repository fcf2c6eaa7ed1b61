/*
 * Pins the German wording that the outcome of a write pass is turned into: the long message, the
 * clause on what the chip still holds, the closing line of a successful pass and the short status.
 * Each group is a table of cases fed to one parameterized test, and two helpers fill in the
 * WriteResult for the timing and comparison outcomes. The long messages are searched for
 * fragments, while the shorter texts must match to the character, spaces included. A change to the
 * wording therefore has to be made in these tables too.
 */
#include "status_texts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// One result and the fragments its message must contain. The name also becomes part of the test's
// name, so it must be unique in its table and hold only letters, digits and underscores.
struct MessageCase {
    const char* name;
    WriteResult result;
    const char* separator;
    std::vector<const char*> says;  // empty: no message
};

// GoogleTest finds this overload through the argument's type and prints the name on a failure
// instead of the bytes of the struct.
void PrintTo(const MessageCase& message, std::ostream* out) {
    *out << message.name;
}

class ResultMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ResultMessageTest, ExplainsOnlyTimingFaultsWithTheUsersDecimalSeparator) {
    const std::string message = ResultMessage(GetParam().result, GetParam().separator);
    // An empty list demands an empty message, not just a message without requirements. The return
    // is needed because the check of the limit below would otherwise look for a figure in that
    // empty text.
    if (GetParam().says.empty()) {
        EXPECT_EQ(message, "");
        return;
    }
    // The fragments are searched for one by one, so neither their order nor the text between them
    // is checked.
    for (const char* says : GetParam().says)
        EXPECT_NE(message.find(says), std::string::npos) << message;
    // A timing message has to quote the 2.0 ms limit with the separator passed in, "2,0 ms" or
    // "2.0 ms". A flash mismatch has nothing to do with pulse lengths and is exempt.
    if (GetParam().result.outcome != WriteOutcome::FlashDiffers) {
        EXPECT_NE(message.find(std::string("2") + GetParam().separator + "0 ms"), std::string::npos)
            << "the board's limit: " << message;
    }
}

// The call times are in milliseconds in the order DTR, break, RTS. With the last three arguments
// left out, the result describes a pass that stopped before the chip was erased. Whatever is not
// set here, such as the priority, keeps the default of WriteResult.
WriteResult Timing(WriteOutcome outcome, double dtrOnMillis, LineCallTimes lineCalls,
                   bool erased = false, int pagesWritten = 0, int pages = 0) {
    WriteResult result;
    result.outcome = outcome;
    result.dtrOnMillis = dtrOnMillis;
    result.lineCalls = lineCalls;
    result.erased = erased;
    result.pagesWritten = pagesWritten;
    result.pages = pages;
    return result;
}

// A pass that erased the chip, wrote all 4 pages and then found a byte that differs when reading
// back. The mismatch is filled in the order address, byte sent, byte held.
WriteResult Differing(int address, std::uint8_t sent, std::uint8_t held) {
    WriteResult result = Timing(WriteOutcome::FlashDiffers, 0, {0.004, 0.004, 0.004}, true, 4, 4);
    result.verified = true;
    result.mismatch = {address, sent, held};
    return result;
}

// The figures check the rounding: 4.0249 ms shows as 4,0 and a call of 0.004 ms as 0,00. For the
// slow port, 0.45 + 2 * 1.0 + 2 * 1.0 gives 4.45 ms, shown as 4,5; its bound of 0.3125 ms per call
// shows as 0,31 and the sum of two, 0.625, as 0,62. Equal DTR and break times share one figure
// ("je 1,00 ms"), different ones are named apart. The total decides between "Seite" and "Seiten",
// as in "0 von 1 Seite". An address takes four hex digits, a byte two.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ResultMessageTest,
    ::testing::Values(
        MessageCase{"StallComma",
                    Timing(WriteOutcome::Stalled, 4.0249, {0.004, 0.003, 0.2}, true, 3, 31),
                    ",",
                    {"Der Rechner hat das Schreiben angehalten: DTR blieb 4,0 ms lang an, obwohl "
                     "jede Leitungsänderung nur 0,00 ms braucht.",
                     "Das Schreiben ist nach 3 von 31 Seiten abgebrochen; der Chip ist gelöscht "
                     "und hält nur die ersten 3 Seiten des Programms.",
                     "andere Programme ruhen lassen"}},
        MessageCase{
            "StallPointBeforeTheErase",
            Timing(WriteOutcome::Stalled, 2.05, {0.01, 0.01, 0.01}),
            ".",
            {"DTR blieb 2.0 ms", "Das Schreiben ist abgebrochen; der Chip ist unverändert."}},
        MessageCase{"StallAfterTheErase",
                    Timing(WriteOutcome::Stalled, 2.05, {0.01, 0.01, 0.01}, true, 0, 1),
                    ",",
                    {"nach 0 von 1 Seite abgebrochen; der Chip ist gelöscht, keine Seite ist "
                     "geschrieben."}},
        MessageCase{"PortTooSlowBeforeTheFirstInstruction",
                    Timing(WriteOutcome::PortTooSlow, 4.45, {1.0, 1.0, 1.0}),
                    ",",
                    {"Die DTR- und Break-Aufrufe dieses Ports brauchen je 1,00 ms, so bliebe DTR "
                     "für ein Datenbit 4,5 ms lang an. Die Platine braucht "
                     "DTR-Pulse unter 2,0 ms und verträgt daher höchstens 0,62 ms für einen DTR- "
                     "und einen Break-Aufruf zusammen, 0,31 ms je Leitungsänderung. Das "
                     "Schreiben hat nicht begonnen; der Chip ist unverändert. USB-Seriell-Adapter "
                     "sind meist so langsam; ein serieller Port auf der Hauptplatine oder auf "
                     "einer PCI- oder PCIe-Steckkarte ist schnell genug."}},
        MessageCase{"BreakCallsTooSlow",
                    Timing(WriteOutcome::PortTooSlow, 2.26, {0.004, 0.9, 0.004}),
                    ",",
                    {"Die Break-Aufrufe dieses Ports brauchen 0,90 ms, seine DTR-Aufrufe 0,00 "
                     "ms, so bliebe DTR für ein Datenbit 2,3 ms lang an."}},
        MessageCase{"PortTurnedSlowDuringThePass",
                    Timing(WriteOutcome::LinesTooSlow, 4.47, {1.004, 0.5, 0.004}, true, 2, 4),
                    ",",
                    {"Dieser Port ist während des Schreibens zu langsam geworden: Seine "
                     "DTR-Aufrufe brauchen 1,00 ms, seine Break-Aufrufe 0,50 ms, und so blieb "
                     "DTR für ein Datenbit 4,5 ms",
                     "nach 2 von 4 Seiten abgebrochen; der Chip ist gelöscht und hält nur die "
                     "ersten 2 Seiten",
                     "PCIe-Steckkarte"}},
        MessageCase{"FlashDiffers",
                    Differing(0x40, 0x3D, 0x3C),
                    ",",
                    {"Der Chip hält nicht, was geschrieben wurde: An Adresse 0040 wurde 3D "
                     "geschickt, der Chip hält 3C."}},
        MessageCase{"Written", Timing(WriteOutcome::Written, 0, {}), ",", {}},
        MessageCase{"NoPort", Timing(WriteOutcome::NoPort, 0, {}), ",", {}},
        MessageCase{"PortFailed", Timing(WriteOutcome::PortFailed, 0, {}), ",", {}}),
    [](const ::testing::TestParamInfo<MessageCase>& message) {
        return std::string(message.param.name);
    });

struct PriorityHelpCase {
    const char* name;
    WriteOutcome outcome;
    // Empty when the result carries no priority at all, which is not the same as a default
    // PassPriority: that one counts as nice 0.
    std::optional<SerialLine::PassPriority> priority;
    bool helps;
};

void PrintTo(const PriorityHelpCase& help, std::ostream* out) {
    *out << help.name;
}

class PriorityHelpTest : public ::testing::TestWithParam<PriorityHelpCase> {};

// Only a stall of a pass that ran at its normal priority is the priority's fault: only then
// does the message name it and what lifts it.
TEST_P(PriorityHelpTest, AStallAtNormalPriorityTellsWhatHelps) {
    // The timing and page figures are the same in each case, so only the outcome and the priority
    // can make the message differ.
    WriteResult result = Timing(GetParam().outcome, 4.4, {0.004, 0.004, 0.004}, true, 0, 6);
    result.priority = GetParam().priority;
    const std::string message = ResultMessage(result, ",");
    const std::string help =
        "Das Schreiben lief mit normaler Priorität (nice 0), so kann jedes andere Programm es "
        "aufhalten. Echtzeitrechte helfen: RealtimeKit (Paket rtkit, auf Desktops mit PipeWire "
        "oder PulseAudio meist schon installiert) oder ein Eintrag „rtprio“ für diesen Benutzer "
        "in /etc/security/limits.conf.";
    // The whole hint must be there or be absent, word for word.
    EXPECT_EQ(message.find(help) != std::string::npos, GetParam().helps) << message;
    // Looking for the bare word as well catches a shortened or reworded hint in the cases that
    // must not have one.
    EXPECT_EQ(message.find("Priorität") != std::string::npos, GetParam().helps) << message;
}

using PriorityKind = SerialLine::PassPriority::Kind;
using PriorityGrant = SerialLine::PassPriority::Grant;

// The first case is the one that gets the hint. Each of the others changes just one thing about
// it, the priority or the outcome, and must lose the hint.
INSTANTIATE_TEST_SUITE_P(
    Priorities, PriorityHelpTest,
    ::testing::Values(
        PriorityHelpCase{"StallAtNiceZero", WriteOutcome::Stalled, SerialLine::PassPriority{},
                         true},
        PriorityHelpCase{
            "StallAtANiceValue", WriteOutcome::Stalled,
            SerialLine::PassPriority{PriorityKind::Nice, -15, PriorityGrant::RealtimeKit}, false},
        PriorityHelpCase{
            "StallInTheRealtimeClass", WriteOutcome::Stalled,
            SerialLine::PassPriority{PriorityKind::RoundRobin, 10, PriorityGrant::Rights}, false},
        PriorityHelpCase{"StallBeforeThePriorityRose", WriteOutcome::Stalled, std::nullopt, false},
        PriorityHelpCase{"SlowPortAtNiceZero", WriteOutcome::LinesTooSlow,
                         SerialLine::PassPriority{}, false}),
    [](const ::testing::TestParamInfo<PriorityHelpCase>& help) {
        return std::string(help.param.name);
    });

struct ChipContentCase {
    const char* name;
    bool erased;
    int pagesWritten;
    int pages;
    // Starts in lower case and ends with a full stop because the same clause follows a semicolon
    // in the long messages.
    const char* content;
    const char* status;
};

class ChipContentTest : public ::testing::TestWithParam<ChipContentCase> {};

// What a pass that ended early leaves in the chip, in the words of both programs.
TEST_P(ChipContentTest, SaysWhatTheChipHoldsAfterAStop) {
    const ChipContentCase& chip = GetParam();
    // The clause speaks only of pages written; the total appears in the status alone, as in "Abbr.
    // 1/31".
    EXPECT_EQ(ChipContentText(chip.erased, chip.pagesWritten), chip.content);
    EXPECT_EQ(StoppedStatusText(chip.erased, chip.pagesWritten, chip.pages), chip.status);
}

// Covers the points where the wording changes: not erased, erased with 0 pages, exactly 1 page
// (singular) and several. An erased chip with 0 pages already gets a count, "Abbr. 0/31", while an
// untouched one shows plain "Abbruch".
INSTANTIATE_TEST_SUITE_P(
    Stops, ChipContentTest,
    ::testing::Values(
        ChipContentCase{"BeforeChipErase", false, 0, 0, "der Chip ist unverändert.", "Abbruch"},
        ChipContentCase{"AfterChipErase", true, 0, 31,
                        "der Chip ist gelöscht, keine Seite ist geschrieben.", "Abbr. 0/31"},
        ChipContentCase{"OnePage", true, 1, 31,
                        "der Chip ist gelöscht und hält nur die erste Seite des Programms.",
                        "Abbr. 1/31"},
        ChipContentCase{"SomePages", true, 30, 31,
                        "der Chip ist gelöscht und hält nur die ersten 30 Seiten des Programms.",
                        "Abbr. 30/31"}),
    [](const ::testing::TestParamInfo<ChipContentCase>& chip) {
        return std::string(chip.param.name);
    });

struct WrittenCase {
    const char* name;
    bool verified;
    int stallsRecovered;
    // Reaches only the window's status; the command line's text is built without it.
    bool entryJumpCopied;
    const char* lastLine;  // the end of the command line's last line
    const char* status;    // the window's status field
};

void PrintTo(const WrittenCase& written, std::ostream* out) {
    *out << written.name;
}

class WrittenTextTest : public ::testing::TestWithParam<WrittenCase> {};

// The outcome stays at the default of WriteResult, and the texts of a successful pass are expected
// for it.
TEST_P(WrittenTextTest, SaysTheStallsRecoveredAndWhetherTheBoardReadTheFlashBack) {
    WriteResult result;
    result.verified = GetParam().verified;
    result.stallsRecovered = GetParam().stallsRecovered;
    EXPECT_EQ(WrittenText(result), GetParam().lastLine);
    EXPECT_EQ(WindowStatusText(result, GetParam().entryJumpCopied), GetParam().status);
}

// The stall count stands before "nicht geprüft" but after "und geprüft". Whether the flash was
// verified does not show in the status, which is "   ok" with three leading spaces either way. The
// status has room for one remark: with 3 stalls and no entry jump copied it reads "ok o. RJMP",
// and the stalls appear only in the command line's text.
INSTANTIATE_TEST_SUITE_P(
    Passes, WrittenTextTest,
    ::testing::Values(
        WrittenCase{"Clean", false, 0, true,
                    "geschrieben, nicht geprüft: die Platine kann nicht zurücklesen", "   ok"},
        WrittenCase{"Checked", true, 0, true, "geschrieben und geprüft", "   ok"},
        WrittenCase{"TwoStalls", false, 2, true,
                    "geschrieben, 2 Aussetzer des Rechners aufgefangen, nicht geprüft: die "
                    "Platine kann nicht zurücklesen",
                    "ok, 2 Auss."},
        WrittenCase{"OneStallChecked", true, 1, true,
                    "geschrieben und geprüft, 1 Aussetzer des Rechners aufgefangen", "ok, 1 Auss."},
        WrittenCase{"ReloadWithoutRjmp", false, 3, false,
                    "geschrieben, 3 Aussetzer des Rechners aufgefangen, nicht geprüft: die "
                    "Platine kann nicht zurücklesen",
                    "ok o. RJMP"}),
    [](const ::testing::TestParamInfo<WrittenCase>& written) {
        return std::string(written.param.name);
    });

// The 20 recovered stalls are there to show that they are left out: a count belongs only to a pass
// that succeeded.
TEST(WindowStatusText, AFailedPassSaysItsOutcomeAlone) {
    WriteResult result;
    result.outcome = WriteOutcome::Stalled;
    result.stallsRecovered = 20;
    EXPECT_EQ(WindowStatusText(result, true), "Zeitfehler");
}

}  // namespace
