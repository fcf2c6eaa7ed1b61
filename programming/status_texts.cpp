/*
 * Turns the outcome of a load or a write pass into German text of different lengths: a few
 * characters for the status field, a clause for a pass's last line, whole sentences for a fault
 * that needs explaining. The short texts come from switches over the outcome enums, which
 * ReloadStatusText and WindowStatusText refine for a written pass. ResultMessage joins the long
 * ones from ChipContentText, PassStoppedText and the limits of pass_timing.h. Each function works
 * on its arguments alone and keeps no state, so the order of calls does not matter.
 */
#include "status_texts.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "isp_link.h"
#include "pass_timing.h"

namespace {

// std::to_chars ignores the locale and writes a point, which is then swapped for the caller's
// separator: 0.9 with two decimals and "," gives "0,90 ms".
std::string Millis(double value, int decimals, std::string_view decimalSeparator) {
    char digits[32];
    // No terminating null is written, so the returned end pointer bounds the text. With two
    // decimals the buffer still has room for a sign and 28 digits before the point.
    const auto end =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals)
            .ptr;
    std::string text(digits, end);
    // With no decimals there is no point to replace. The separator may be longer than one
    // character.
    if (const std::size_t point = text.find('.'); point != std::string::npos)
        text.replace(point, 1, decimalSeparator);
    return text + " ms";
}

// A pass at nice 0 loses its processor to every busy program; what lifts it above them.
std::string NormalPriorityHelp(const std::optional<SerialLine::PassPriority>& priority) {
    // An unset priority gives no help either, so the caller can append the result unchecked; the
    // text brings its own leading space for that.
    if (!priority || priority->kind != SerialLine::PassPriority::Kind::Normal) return {};
    return " Das Schreiben lief mit normaler Priorität (nice " + std::to_string(priority->level) +
           "), so kann jedes andere Programm es aufhalten. Echtzeitrechte helfen: RealtimeKit "
           "(Paket rtkit, auf Desktops mit PipeWire oder PulseAudio meist schon installiert) "
           "oder ein Eintrag „rtprio“ für diesen Benutzer in /etc/security/limits.conf.";
}

}  // namespace

// Switches without a default: a new outcome without its text does not compile.

std::string_view StatusText(HexImage::LoadOutcome outcome) {
    switch (outcome) {
        case HexImage::LoadOutcome::Loaded:
            return kStatusRunning;
        case HexImage::LoadOutcome::Cancelled:
            return "Abbruch";
        case HexImage::LoadOutcome::NoFileChosen:
            return "keine Datei";
        case HexImage::LoadOutcome::Missing:
            return "Datei fehlt";
        case HexImage::LoadOutcome::NoPermission:
            return "kein Zugriff";
        case HexImage::LoadOutcome::Folder:
            return "Ordner";
        case HexImage::LoadOutcome::Pipe:
            return "Pipe";
        case HexImage::LoadOutcome::Device:
            return "Gerät";
        case HexImage::LoadOutcome::SpecialFile:
            return "Sonderdatei";
        case HexImage::LoadOutcome::Refused:
            return "ungültig";
        case HexImage::LoadOutcome::NoData:
            return "keine Daten";
        case HexImage::LoadOutcome::ReadError:
            return "Lesefehler";
    }
    // No named outcome gets here. Without this return, a value outside the enum would run off the
    // end of the function, which is undefined behaviour.
    return {};
}

std::string_view StatusText(WriteOutcome outcome) {
    switch (outcome) {
        case WriteOutcome::Written:
            return "   ok";
        case WriteOutcome::NoPort:
            return "kein Port";
        case WriteOutcome::PortFailed:
            return "Portfehler";
        case WriteOutcome::PortTooSlow:
            return "zu langsam";
        // Both share one short text; ResultMessage tells a held-up machine from a port that became
        // slow.
        case WriteOutcome::Stalled:
        case WriteOutcome::LinesTooSlow:
            return "Zeitfehler";
        case WriteOutcome::Stopped:
            return "Abbruch";
        case WriteOutcome::FlashDiffers:
            return "Prüffehler";
        case WriteOutcome::NotStored:
            return kStatusNotStored;
    }
    return {};
}

std::string_view ReloadStatusText(WriteOutcome outcome, bool entryJumpCopied) {
    // Only a written image is refined. Any other outcome keeps its plain text, even when no jump
    // was copied.
    if (outcome == WriteOutcome::Written && !entryJumpCopied) return "ok o. RJMP";
    return StatusText(outcome);
}

// "Aussetzer" in full would not fit the window's status field, nor the stalls beside a
// missing RJMP, which matters more to the program that runs.
std::string WindowStatusText(const WriteResult& result, bool entryJumpCopied) {
    // The stall count shows only if the pass wrote, recovered from a stall and copied the jump.
    // Written with 2 stalls gives "ok, 2 Auss.", but "ok o. RJMP" when the jump is missing.
    if (result.outcome != WriteOutcome::Written || result.stallsRecovered == 0 || !entryJumpCopied)
        return std::string(ReloadStatusText(result.outcome, entryJumpCopied));
    return "ok, " + std::to_string(result.stallsRecovered) + " Auss.";
}

std::string StallsText(int count) {
    // "Aussetzer" is the same in singular and plural, so 1 needs no case of its own, unlike in
    // PagesText.
    return std::to_string(count) + " Aussetzer";
}

std::string PagesText(int count) {
    return std::to_string(count) + (count == 1 ? " Seite" : " Seiten");
}

// The text starts in lower case and ends with a full stop because callers put it after a
// semicolon. erased is tested first, so pagesWritten counts for nothing while the chip is
// untouched.
std::string ChipContentText(bool erased, int pagesWritten) {
    if (!erased) return "der Chip ist unverändert.";
    if (pagesWritten == 0) return "der Chip ist gelöscht, keine Seite ist geschrieben.";
    // In the singular the article and adjective change too, so PagesText alone could not form this
    // sentence.
    if (pagesWritten == 1)
        return "der Chip ist gelöscht und hält nur die erste Seite des Programms.";
    return "der Chip ist gelöscht und hält nur die ersten " + PagesText(pagesWritten) +
           " des Programms.";
}

// "Abbruch" and the pages would not fit the window's status field.
std::string StoppedStatusText(bool erased, int pagesWritten, int pages) {
    // Before the erase there is no progress on the chip to show. Afterwards, 5 pages of 31 give
    // "Abbr. 5/31".
    if (!erased) return std::string(StatusText(WriteOutcome::Stopped));
    return "Abbr. " + std::to_string(pagesWritten) + "/" + std::to_string(pages);
}

std::string PassStoppedText(const WriteResult& result) {
    // The phrase carries its own leading space, so leaving it out closes the sentence up: "Das
    // Schreiben ist abgebrochen; der Chip ist unverändert." Singular or plural follows the total,
    // as in "nach 0 von 1 Seite".
    const std::string after = result.erased ? " nach " + std::to_string(result.pagesWritten) +
                                                  " von " + PagesText(result.pages)
                                            : std::string();
    return "Das Schreiben ist" + after + " abgebrochen; " +
           ChipContentText(result.erased, result.pagesWritten);
}

std::string PriorityText(const SerialLine::PassPriority& priority) {
    using Kind = SerialLine::PassPriority::Kind;
    using Grant = SerialLine::PassPriority::Grant;
    // Starts with a comma so that it can follow the level directly, and is empty for Grant::None.
    // Only the Nice and RoundRobin texts use it.
    const std::string grant = priority.grant == Grant::RealtimeKit ? ", von RealtimeKit gewährt"
                              : priority.grant == Grant::Rights ? ", aus den Rechten des Benutzers"
                                                                : "";
    const std::string level = std::to_string(priority.level);
    switch (priority.kind) {
        case Kind::Normal:
            return "normal (nice " + level +
                   "): weder RealtimeKit noch die Rechte des Benutzers erlauben mehr";
        case Kind::Nice:
            return "nice " + level + grant;
        case Kind::RoundRobin:
            return "Echtzeit (SCHED_RR " + level + ")" + grant +
                   ", mit kurzen Pausen zwischen den Bits";
        case Kind::HighClass:
            return "Prioritätsklasse „Hoch“: die Klasse „Echtzeit“ braucht "
                   "Administratorrechte";
        case Kind::RealtimeClass:
            return "Prioritätsklasse „Echtzeit“";
    }
    return {};
}

std::string WrittenText(const WriteResult& result) {
    // Placed in the middle of the sentence, hence the leading comma: "geschrieben, 2 Aussetzer des
    // Rechners aufgefangen, nicht geprüft: ...".
    const std::string recovered =
        result.stallsRecovered > 0
            ? ", " + StallsText(result.stallsRecovered) + " des Rechners aufgefangen"
            : std::string();
    return result.verified
               ? "geschrieben und geprüft" + recovered
               : "geschrieben" + recovered + ", nicht geprüft: die Platine kann nicht zurücklesen";
}

// The shared fragments are built first, whatever the outcome, and the switch then joins those it
// needs. Spacing is split between them: resRises ends with a space, while otherPort has none and
// needs one put before it.
std::string ResultMessage(const WriteResult& result, std::string_view decimalSeparator) {
    const std::string limit = Millis(kResetRiseMillis, 1, decimalSeparator);
    const std::string resRises =
        "Nach " + limit + " lädt sich RES auf, und der Chip verlässt den Programmiermodus. ";
    const std::string otherPort =
        "USB-Seriell-Adapter sind meist so langsam; ein serieller Port auf der Hauptplatine "
        "oder auf einer PCI- oder PCIe-Steckkarte ist schnell genug.";
    // The two lines a data bit calls, the slower first: "Break-Aufrufe ... 0,90 ms, seine
    // DTR-Aufrufe 0,01 ms".
    const LineCallTimes& calls = result.lineCalls;
    // Calls within kAlikeCallsMillis of each other are named together: "DTR- und
    // Break-Aufrufe ... je 1,00 ms".
    constexpr double kAlikeCallsMillis = 0.05;
    const bool breakSlower = calls.txdBreak > calls.dtr;
    // For DTR 0.98 ms and break 1.00 ms the difference is 0.02, so both are named together with
    // the slower time, "je 1,00 ms". For 0.01 and 0.90 it is 0.89, and each line gets its own
    // figure.
    const bool alike = std::abs(calls.txdBreak - calls.dtr) < kAlikeCallsMillis;
    const std::string slower = alike         ? "DTR- und Break-Aufrufe"
                               : breakSlower ? "Break-Aufrufe"
                                             : "DTR-Aufrufe";
    // Read only when the calls are not alike, so it does not matter what it says for equal times.
    const std::string quicker = breakSlower ? "DTR-Aufrufe" : "Break-Aufrufe";
    // Completes "... brauchen", so the slower line's time must come first, matching the name in
    // slower.
    const std::string callTimes =
        alike ? "je " + Millis(SlowerBitCallMillis(calls), 2, decimalSeparator)
              : Millis(breakSlower ? calls.txdBreak : calls.dtr, 2, decimalSeparator) + ", seine " +
                    quicker + " " +
                    Millis(breakSlower ? calls.dtr : calls.txdBreak, 2, decimalSeparator);
    const std::string dtrOn = Millis(result.dtrOnMillis, 1, decimalSeparator);
    switch (result.outcome) {
        // Two limits are given because PortTooSlow judges the mean of both lines: DTR 0.01 ms and
        // break 0.90 ms count as 0.455 ms per call. One slow line can thus be made up for by a
        // quick one, and the pair may take twice the single limit. No page or erase has happened
        // yet, hence the fixed arguments to ChipContentText.
        case WriteOutcome::PortTooSlow:
            return "Die " + slower + " dieses Ports brauchen " + callTimes +
                   ", so bliebe DTR für ein Datenbit " + dtrOn +
                   " lang an. Die Platine braucht DTR-Pulse unter " + limit +
                   " und verträgt daher höchstens " +
                   Millis(2 * SlowestLineCallMillis(), 2, decimalSeparator) +
                   " für einen DTR- und einen Break-Aufruf zusammen, " +
                   Millis(SlowestLineCallMillis(), 2, decimalSeparator) +
                   " je Leitungsänderung. Das Schreiben hat nicht begonnen; " +
                   ChipContentText(false, 0) + " " + otherPort;
        // The line calls are quick here, so the advice concerns the machine's load and priority,
        // not the port. NormalPriorityHelp may be empty; both it and the closing request begin
        // with a space, so the sentences join properly either way.
        case WriteOutcome::Stalled:
            return "Der Rechner hat das Schreiben angehalten: DTR blieb " + dtrOn +
                   " lang an, obwohl jede Leitungsänderung nur " +
                   Millis(SlowerBitCallMillis(calls), 2, decimalSeparator) + " braucht. " +
                   resRises + PassStoppedText(result) + NormalPriorityHelp(result.priority) +
                   " Bitte noch einmal schreiben und währenddessen andere Programme ruhen "
                   "lassen.";
        case WriteOutcome::LinesTooSlow:
            return "Dieser Port ist während des Schreibens zu langsam geworden: Seine " + slower +
                   " brauchen " + callTimes + ", und so blieb DTR für ein Datenbit " + dtrOn +
                   " lang an. " + resRises + PassStoppedText(result) + " " + otherPort;
        // The braces end the scope of the two variables: C++ forbids jumping to a later case label
        // past their initialisation.
        case WriteOutcome::FlashDiffers: {
            const FlashMismatch& mismatch = result.mismatch;
            // Shown as two bytes, high one first: 0x01A4 is passed on as 0x01 and 0xA4. Bits above
            // the lowest 16 would be dropped.
            const auto address = static_cast<unsigned>(mismatch.address);
            return "Der Chip hält nicht, was geschrieben wurde: An Adresse " +
                   HexImage::ByteToHexPair(static_cast<std::uint8_t>(address >> 8)) +
                   HexImage::ByteToHexPair(static_cast<std::uint8_t>(address & 0xFF)) + " wurde " +
                   HexImage::ByteToHexPair(mismatch.sent) + " geschickt, der Chip hält " +
                   HexImage::ByteToHexPair(mismatch.held) + ". Bitte noch einmal schreiben.";
        }
        // notKept lands in mid-sentence, so it must be a clause without a closing full stop.
        case WriteOutcome::NotStored:
            return "Der Flash der Platine ist nicht gespeichert: " + result.notKept +
                   ". Der Chip hält das Programm, beim nächsten Start fehlt es ihm.";
        case WriteOutcome::Written:
        case WriteOutcome::NoPort:
        case WriteOutcome::PortFailed:
        case WriteOutcome::Stopped:
            return {};
    }
    return {};
}
