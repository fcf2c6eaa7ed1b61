#include "status_texts.h"

// Switches without a default: a new outcome without its text does not compile.

std::string_view StatusText(LoadOutcome outcome) {
    switch (outcome) {
        case LoadOutcome::Loaded:
            return kStatusRunning;
        case LoadOutcome::Cancelled:
            return "Abbruch";
        case LoadOutcome::NoFileChosen:
            return "keine Datei";
        case LoadOutcome::NotOpened:
            return "Datei fehlt";
        case LoadOutcome::Refused:
            return "ungültig";
        case LoadOutcome::ReadError:
            return "Lesefehler";
    }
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
    }
    return {};
}

std::string_view ReloadStatusText(WriteOutcome outcome, bool entryJumpCopied) {
    if (outcome == WriteOutcome::Written && !entryJumpCopied) return "ok o. RJMP";
    return StatusText(outcome);
}
