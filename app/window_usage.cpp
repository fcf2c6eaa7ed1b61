/*
 * Builds the usage page as plain data, which ParseCommandLine turns into the --help text.
 */
#include "window_usage.h"

#include <string>

namespace WindowUsage {

Usage::Page UsagePage() {
    Usage::Page page;
    page.synopsis = "tworra-mellik [OPTION]...";
    page.summary =
        "Lädt, listet und schreibt Programme für den ATtiny13 der Lernplatine; mit Terminal.";
    // An option added to the parser must be added here too, under the same macro. The failure
    // status comes from kUsageStatus, so the page shows the 2 that main returns.
    page.sections = {
        {"Optionen",
         {
#ifdef TM_VIRTUAL_BOARD
             {"--virtual-board",
              "mit der virtuellen Platine starten, nur für diesen Lauf;\n"
              "der gespeicherte Port bleibt"},
#endif
             {"-h, --help", "diese Hilfe"},
             {"-V, --version", "die Version"},
         }},
        {"Rückgabewerte",
         {
             {"0", "das Fenster wurde geschlossen"},
             {std::to_string(kUsageStatus), "falscher Aufruf"},
         }},
    };
    return page;
}

}  // namespace WindowUsage
