/*
 * Builds the help page as data: synopsis, summary and sections of paired label and text.
 * ParseCommandLine has it rendered and prints it for --help. The option rows sit under the same
 * build macros as the parser's options, so both must be changed together.
 */
#include "window_usage.h"

#include <string>

#include "program_name.h"

namespace WindowUsage {

Usage::Page UsagePage() {
    Usage::Page page;
    page.synopsis = std::string(ProgramName::kWindow) + " [OPTION]...";
    page.summary =
        "Lädt, listet und schreibt Programme für den ATtiny13 der Lernplatine; mit Terminal.";
    // The non-zero statuses are formatted from the constants main returns, so kUsageStatus shows
    // as 2 and cannot drift from the real exit code.
    page.sections = {
        {"Optionen",
         {
#ifdef TM_VIRTUAL_BOARD
             {"--virtual-board",
              "mit der virtuellen Platine starten, nur für diesen Lauf;\n"
              "der gespeicherte Port bleibt"},
#ifdef TM_GDB_SERVER
             {"--gdb=PORT",
              "mit der virtuellen Platine starten und avr-gdb über\n"
              "localhost:PORT debuggen lassen (nur 127.0.0.1 und ::1);\n"
              "0 wählt einen freien Port; Datei / \"GDB-Server\" zeigt ihn"},
#endif
#endif
             {"-h, --help", "diese Hilfe"},
             {"-V, --version", "die Version"},
         }},
        {"Rückgabewerte",
         {
             {"0", "das Fenster wurde geschlossen"},
             {std::to_string(kUsageStatus), "falscher Aufruf"},
#ifdef TM_GDB_SERVER
             {std::to_string(kGdbPortTakenStatus), "der Port von --gdb ist belegt"},
#endif
         }},
    };
    return page;
}

}  // namespace WindowUsage
