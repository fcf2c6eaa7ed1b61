// Writes a manual page from its template: the line "@USAGE@" becomes the sections drawn from
// the program's own usage description, "@VERSION@" the version.
//   man_page tworra-mellik-cli|tworra-mellik TEMPLATE OUTPUT VERSION

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "command_line.h"
#include "program_name.h"
#include "usage.h"
#include "window_usage.h"

int main(int argc, char* argv[]) {
    if (argc != 5) {
        std::fputs("man_page: PROGRAM TEMPLATE OUTPUT VERSION\n", stderr);
        return 2;
    }
    const std::string program = argv[1];
    const Usage::Page page =
        program == ProgramName::kCommandLine ? CommandLine::UsagePage() : WindowUsage::UsagePage();
    std::ifstream in(argv[2]);
    if (!in) {
        std::fprintf(stderr, "man_page: cannot read %s\n", argv[2]);
        return 1;
    }
    std::ostringstream roff;
    const std::string versionMark = "@VERSION@";
    for (std::string line; std::getline(in, line);) {
        if (line == "@USAGE@") {
            roff << Usage::ManSections(page);
            continue;
        }
        for (auto at = line.find(versionMark); at != std::string::npos;
             at = line.find(versionMark)) {
            line.replace(at, versionMark.size(), argv[4]);
        }
        roff << line << '\n';
    }
    std::ofstream out(argv[3]);
    out << Usage::AsciiRoff(roff.str());
    return out ? 0 : 1;
}
