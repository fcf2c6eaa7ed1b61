// tworra-mellik-cli through its real executables: the program on the simulated board with
// the chip model (TM_CLI_SIM), and the program itself (TM_CLI) on pseudo-terminals mapped
// through a ports folder of the test's own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "german_locale.h"
#include "isp_decoder.h"
#include "refused_file_growth.h"
#include "sigrok.h"
#include "vcd_reader.h"

namespace {

namespace fs = std::filesystem;

// Both folders end in a slash, so a file name is appended to them as it is.
const std::string kAvr = TM_FIXTURE_DIR "/avr/";
const std::string kHex = TM_FIXTURE_DIR "/hex/";
// The chip's whole flash: 32 pages of 32 bytes. The page size comes back in the tests below, where
// two written pages cover the addresses 0 to 63.
constexpr int kChipBytes = 1024;
// The one exit status on which a run on the real clock is repeated; any other status is the result
// the test judges.
constexpr int kTimingFaultStatus = 8;
// Counts all runs of one pass, the first included.
constexpr int kRealClockAttempts = 5;

// Splits at line feeds alone: a carriage return inside a line stays, so redraws of the progress
// bar remain one entry. "a\nb\n" gives two lines, since a final line feed opens no third one, and
// an empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        // A pseudo-terminal turns each line feed into CR LF on its way out; without this, lines
        // read from a terminal would not equal those read from a pipe.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// A file that cannot be opened gives an empty vector instead of an error, so a caller that needs
// the file has to check the size or compare the contents.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What the simulated board reported after the run.
struct Report {
    std::map<std::string, std::string> fields;
    std::vector<std::uint8_t> flash;

    // Parses the name=value lines once, at construction. A report that is not there leaves every
    // field empty and the flash without bytes, so a test notices it by its comparisons and not by
    // an exception here.
    explicit Report(const std::string& path) {
        std::ifstream file(path);
        for (std::string line; std::getline(file, line);) {
            // Split at the first equals sign, so a value may itself contain one. A line without
            // any is skipped, and a name that comes twice keeps its later value.
            const auto equals = line.find('=');
            if (equals != std::string::npos)
                fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
        // Looking the field up creates it empty when it is missing, and the loop below then has
        // nothing to do.
        const std::string& hex = fields["flash"];
        // Two hex digits make one byte: "ac53" becomes 0xAC and 0x53. The bound i + 1 leaves out a
        // single digit at the end instead of reading it as a byte.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
            flash.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
    }
    // Inserts an empty value for an unknown name, hence not const. A missing field and an empty
    // one therefore both compare equal to "", and a test that must tell them apart compares with a
    // value such as "0".
    const std::string& operator[](const std::string& name) { return fields[name]; }
};

// A scratch working folder, and a ports folder in which every COM port maps to a device
// that is not there unless a test maps it; nothing reaches a serial device of this machine.
class CliTest : public ::testing::Test {
  protected:
    // Builds the whole scratch tree before a test starts a program. The folder names below config
    // have to agree with the XDG_CONFIG_HOME that Setup hands to the child, since the port
    // mappings are looked up through it.
    void SetUp() override {
        // mkdtemp writes the unique name over the six X in place, so it needs a string of its own
        // that may be changed; root_ is taken from it only after the call.
        std::string pattern = (fs::temp_directory_path() / "cli_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        run_ = root_ / "run";
        ports_ = root_ / "config" / "tworra-mellik" / "ports";
        fs::create_directories(run_);
        fs::create_directories(ports_);
        // Made in advance because the tests later call is_empty and iterate on this folder, and
        // both throw when the folder does not exist.
        fs::create_directories(LockFolder());
        for (int n = 1; n <= 9; ++n)
            MapPort(n, (root_ / ("missing-device-" + std::to_string(n))).string());
    }
    // Runs after a failed ASSERT as well, so neither the pseudo-terminals nor the folder outlive
    // the test.
    void TearDown() override {
        for (const int master : masters_) close(master);
        fs::remove_all(root_);
    }

    // Replaces an earlier mapping. SetUp has already made an entry for each of the nine ports and
    // create_symlink throws on an existing name, so the old link goes first; remove deletes the
    // link itself and not what it points to. The target need not exist.
    void MapPort(int number, const std::string& target) {
        const fs::path entry = ports_ / ("COM" + std::to_string(number));
        fs::remove(entry);
        fs::create_symlink(target, entry);
    }

    // A pseudo-terminal held open for the test; its device path.
    std::string OpenTerminal() {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process,
        // where a hang-up of it could send signals to the tests.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        // The fixture owns the descriptor from here on and closes it in TearDown; a test that
        // needs the far side takes masters_.back() right after this call.
        masters_.push_back(master);
        // ptsname returns a buffer that its next call overwrites; the std::string made on return
        // keeps this name valid when a test opens a second terminal.
        return ptsname(master);
    }

    // Goes into the folder the child is started in, so a run begun afterwards finds it. Binary
    // mode keeps bytes such as "\r\n" as given, which the later comparison of the file's contents
    // relies on. The temporary stream is closed at the end of the statement, before any program
    // starts.
    void WriteSettings(const std::string& bytes) {
        std::ofstream(run_ / "Kobrel.ini", std::ios::binary) << bytes;
    }

    // The base of the fixture's runs: it points the working folder, the configuration, the report
    // and the locks into the scratch tree. A test changes the returned value when it needs more
    // than arguments, and an assignment to environment after this call replaces what was set here.
    ProcessSetup Setup(std::vector<std::string> arguments) {
        ProcessSetup setup;
        setup.arguments = std::move(arguments);
        setup.workingFolder = run_.string();
        setup.environment["XDG_CONFIG_HOME"] = (root_ / "config").string();
        setup.environment["TM_SIM_REPORT"] = ReportPath();
        setup.environment["TM_TEST_LOCK_FOLDER"] = LockFolder();
        // The program speaks to German users; a test that needs another locale sets its own.
        setup.environment.merge(GermanUserEnvironment());
        return setup;
    }
    ProcessResult Sim(std::vector<std::string> arguments,
                      std::map<std::string, std::string> environment = {}) {
        ProcessSetup setup = Setup(std::move(arguments));
        // merge adds the names that are missing and leaves those already set by Setup alone. A
        // test that has to replace one of them therefore assigns it on the ProcessSetup and calls
        // RunProcess itself, as PointLocaleWritesItsSeparator does with LC_ALL.
        setup.environment.merge(environment);
        return RunProcess(TM_CLI_SIM, setup);
    }
    // Runs TM_CLI and not the simulated build, so no report is written by design of the call
    // chain; what such a test can judge is the status, the output and the files left behind.
    ProcessResult Native(std::vector<std::string> arguments) {
        return OnTheRealClock(Setup(std::move(arguments)));
    }
    // The program itself: a pass that a busy machine held up long enough for a timing fault
    // is written again, as the fault's message asks, up to kRealClockAttempts times in all.
    static ProcessResult OnTheRealClock(const ProcessSetup& setup) {
        ProcessResult run;
        // Hands back the last run. When all five end in a timing fault, the caller sees status 8
        // and its own check fails, so a lasting fault is not hidden by the repeats.
        for (int attempt = 0; attempt < kRealClockAttempts; ++attempt) {
            run = RunProcess(TM_CLI, setup);
            if (run.status != kTimingFaultStatus) break;
        }
        return run;
    }

    // The path is the same for each run of one test. A test with two simulated runs therefore
    // reads the first report before it starts the second.
    std::string ReportPath() const { return (root_ / "report").string(); }
    std::string LockFolder() const { return (root_ / "locks").string(); }
    // Parses the file again at each call; a test that looks at several fields keeps the result in
    // a variable.
    Report SimReport() const { return Report(ReportPath()); }

    // Everything the fixture creates lies below this folder, so the one remove_all in TearDown
    // clears it.
    fs::path root_;
    fs::path run_;
    fs::path ports_;
    // Owned descriptors of the near sides, in the order in which the terminals were opened.
    std::vector<int> masters_;
};

// The expected flash comes from an image file made apart from the program under test, so a mistake
// in the program's own reading of the HEX file cannot cancel out. A wrong size is recorded as a
// failure, but the bytes are still returned.
std::vector<std::uint8_t> SrecImage(const std::string& program) {
    std::vector<std::uint8_t> image = ReadBytes(TM_CHIP_IMAGE_DIR "/" + program + ".bin");
    EXPECT_EQ(image.size(), static_cast<std::size_t>(kChipBytes))
        << "no srec_cat image of " << program;
    return image;
}

// Reload's word 382: the jump back to the target of the jump at word 0, by the arithmetic
// of the byte values rather than by instruction fields.
void CopyEntryJump(std::vector<std::uint8_t>& image) {
    // Bytes are stored low first, and a relative jump counts from the word after it, hence the 1.
    // The bytes 09 C0 at word 0 give 256 * 0 + 9 + 1 = 10.
    const unsigned target = (256u * (image[1] - 0xC0u) + image[0] + 1u) & 0xFFFFu;
    // Word 382 lies at the bytes 764 and 765, in page 23. A jump from there counts from word 383,
    // and -383 in twelve bits is 0xE81, with 0x81 as its low byte. For the target 10 the low byte
    // is 0x8B; 10 + 0xE81 = 0xE8B has the high byte 0x0E, plus 0xC0 is 0xCE. The word 0xCE8B jumps
    // 373 words back from 383, to 10.
    image[764] = static_cast<std::uint8_t>((target + 0x81u) % 256u);
    image[765] = static_cast<std::uint8_t>(((target + 0xE81u) % 65536u) / 256u + 0xC0u);
}

// The program's name stands for two files: the .hex that is written and the .bin image it is
// compared with. The command decides whether the image gets the copied jump before the comparison.
struct ProgramCase {
    const char* name;
    const char* command;
    const char* program;
};

// gtest finds this overload by the argument's type and prints the row by its name; without it, a
// failure would show the bytes of the struct.
void PrintTo(const ProgramCase& row, std::ostream* os) {
    *os << row.name;
}

// gtest builds a new fixture object for each row, so every row runs SetUp and TearDown and gets a
// scratch folder of its own.
class CliProgramTest : public CliTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(CliProgramTest, WritesARealProgramByteExact) {
    const ProgramCase& program = GetParam();
    const ProcessResult run = Sim({program.command, kAvr + program.program + ".hex"});
    // An ASSERT, because a report from a failed run would only add misleading failures below.
    ASSERT_EQ(run.status, 0) << run.err;

    Report report = SimReport();
    std::vector<std::uint8_t> expected = SrecImage(program.program);
    // The reload command changes one word of the program on its way to the chip, so the plain
    // image would differ at the addresses 764 and 765.
    if (std::string(program.command) == "reload") CopyEntryJump(expected);
    // Has to come before the loop, which indexes both vectors with one address.
    ASSERT_EQ(report.flash.size(), expected.size());
    // Compared byte by byte so that the first wrong address is named; the ASSERT inside ends the
    // test there instead of reporting up to 1024 differences.
    for (std::size_t address = 0; address < expected.size(); ++address) {
        ASSERT_EQ(report.flash[address], expected[address]) << "address " << address;
    }
    EXPECT_EQ(report["violations"], "0");
    // The full text is compared, so a second port opened or a second mode set during the pass
    // would fail here. COM3 is the port taken when there is neither a settings file nor an option.
    EXPECT_EQ(report["modes"], "COM3:9600,N,8,1;");
    // A pass stopped by a signal leaves the same value, and a run stopped before its pass leaves
    // an empty one; CliStopSignalTest checks both.
    EXPECT_EQ(report["priority"], "10");
    EXPECT_EQ(report["lines"], "111") << "DTR, RTS and the TXD break on after the pass";
    EXPECT_TRUE(run.out.empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, CliProgramTest,
                         ::testing::Values(ProgramCase{"WriteBlink", "write", "blink"},
                                           ProgramCase{"WriteLarge", "write", "large"},
                                           ProgramCase{"ReloadLarge", "reload", "large"}),
                         [](const ::testing::TestParamInfo<ProgramCase>& program) {
                             // The row's name becomes part of the test's name, so it must be
                             // unique in its table and made of letters, digits and underscores
                             // only.
                             return std::string(program.param.name);
                         });

// Each way a write ends: its status, and its one line on standard error.
struct OutcomeCase {
    const char* name;
    // An argument that begins with "hex/" or "avr/" is a fixture file and gets its full path in
    // the test; any other is passed on as it stands, "no-such-file.hex" included.
    std::vector<std::string> arguments;
    // Goes through the merge in Sim, so it can add variables but not replace those of Setup.
    std::map<std::string, std::string> environment;
    const char* settings;  // Kobrel.ini's bytes; nullptr: no such file
    int status;
    // Has to match the whole last line and not a part of it, so parentheses that belong to a
    // message are escaped, and an open end needs its own ".*" or ".+".
    const char* lastLine;  // regular expression
    // False adds the strict checks: a single line on standard error, no port opened and no page
    // written. True merely leaves them out, so it also stands for a pass that opened the port and
    // then found it too slow, with the chip unchanged.
    bool chipTouched;
};

void PrintTo(const OutcomeCase& outcome, std::ostream* out) {
    *out << outcome.name;
}

class CliOutcomeTest : public CliTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Runs the simulated build once for the row and judges the status, the last line, the report and
// the settings file. The checks are EXPECTs where the next one still makes sense, so one run shows
// everything that is off.
TEST_P(CliOutcomeTest, EndsWithItsOwnStatusAndOneGermanLine) {
    const OutcomeCase& outcome = GetParam();
    if (outcome.settings != nullptr) WriteSettings(outcome.settings);
    std::vector<std::string> arguments;
    for (const std::string& argument : outcome.arguments) {
        // Both prefixes have four characters, so substr(4) leaves the bare name: "avr/blink.hex"
        // becomes kAvr followed by "blink.hex".
        arguments.push_back(argument.starts_with("hex/")   ? kHex + argument.substr(4)
                            : argument.starts_with("avr/") ? kAvr + argument.substr(4)
                                                           : argument);
    }
    const ProcessResult run = Sim(arguments, outcome.environment);
    EXPECT_EQ(run.status, outcome.status) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    // back() on an empty vector is undefined, so a program that said nothing has to end the test
    // here.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(outcome.lastLine))) << lines.back();
    if (!outcome.chipTouched) {
        EXPECT_EQ(lines.size(), 1u) << run.err;
        // The report has to exist even for a run that was refused: writepages must read "0", while
        // a missing report would give an empty value and fail.
        Report report = SimReport();
        EXPECT_EQ(report["modes"], "") << "the port was opened";
        EXPECT_EQ(report["writepages"], "0");
    }
    // The program may read the settings but must leave them alone, so the bytes have to be the
    // same after the run. The length comes from strlen, so a row's settings cannot hold a zero
    // byte.
    if (outcome.settings != nullptr) {
        EXPECT_EQ(ReadBytes((run_ / "Kobrel.ini").string()),
                  std::vector<std::uint8_t>(outcome.settings,
                                            outcome.settings + std::strlen(outcome.settings)));
    } else {
        EXPECT_FALSE(fs::exists(run_ / "Kobrel.ini")) << "the settings file was written";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, CliOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Written",
                    {"write", "avr/blink.hex"},
                    {},
                    nullptr,
                    0,
                    "tworra-mellik-cli: ok: 3 Seiten in 0:0[0-9] geschrieben, nicht geprüft: die "
                    "Platine kann nicht zurücklesen",
                    true},
        OutcomeCase{"ReloadWithoutEntryJump",
                    {"reload", "hex/records_0_1023.hex"},
                    {},
                    nullptr,
                    0,
                    "tworra-mellik-cli: ok o. RJMP: 32 Seiten in 0:[0-9]+ geschrieben, nicht "
                    "geprüft: die Platine kann nicht zurücklesen",
                    true},
        OutcomeCase{"FileMissing",
                    {"write", "no-such-file.hex"},
                    {},
                    nullptr,
                    3,
                    "tworra-mellik-cli: Datei fehlt: .*no-such-file.hex.*",
                    false},
        OutcomeCase{"FileWithoutData",
                    {"write", "hex/end_only.hex"},
                    {},
                    nullptr,
                    4,
                    "tworra-mellik-cli: keine Daten: .+",
                    false},
        // A regular file of the system whose first read fails with an input/output error.
        OutcomeCase{"FileReadError",
                    {"write", "/proc/self/mem"},
                    {},
                    nullptr,
                    5,
                    "tworra-mellik-cli: Lesefehler: /proc/self/mem: Zeile 1: Die Datei konnte "
                    "nicht gelesen werden\\.",
                    false},
        OutcomeCase{"FileRefused",
                    {"write", "hex/refused_no_end.hex"},
                    {},
                    nullptr,
                    4,
                    "tworra-mellik-cli: ungültig: .*refused_no_end.hex: Zeile [0-9]+: .+",
                    false},
        OutcomeCase{"WrongChecksum",
                    {"write", "hex/refused_flipped_byte.hex"},
                    {},
                    nullptr,
                    4,
                    "tworra-mellik-cli: ungültig: .*refused_flipped_byte.hex: Zeile 7: "
                    "Prüfsumme EF, erwartet EE",
                    false},
        OutcomeCase{"LargerThanTheFlash",
                    {"write", "hex/refused_1025_bytes.hex"},
                    {},
                    nullptr,
                    4,
                    "tworra-mellik-cli: ungültig: .*refused_1025_bytes.hex: Zeile 65: Adresse "
                    "0400 liegt hinter dem Flash des ATtiny13 \\(1024 Bytes\\)",
                    false},
        OutcomeCase{"ReloadOfARefusedFile",
                    {"reload", "hex/refused_nonhex_data.hex"},
                    {},
                    nullptr,
                    4,
                    "tworra-mellik-cli: ungültig: .*: Zeile [0-9]+: .+",
                    false},
        OutcomeCase{"PortAbsent",
                    {"--port", "COM4", "write", "avr/blink.hex"},
                    {{"TM_SIM_ABSENT_PORTS", "4"}},
                    nullptr,
                    6,
                    "tworra-mellik-cli: kein Port: COM4 \\(SIM:COM4\\): nicht gefunden.*",
                    false},
        OutcomeCase{"SettingsChooseNoPort",
                    {"write", "avr/blink.hex"},
                    {},
                    "COM0\r\n",
                    6,
                    "tworra-mellik-cli: kein Port: Kobrel.ini wählt keinen Port.",
                    false},
        OutcomeCase{"UnknownPortName",
                    {"--port", "LPT1", "write", "avr/blink.hex"},
                    {},
                    nullptr,
                    6,
                    "tworra-mellik-cli: kein Port: Unbekannter Port LPT1: .+",
                    false},
        OutcomeCase{"PortFailsMidPass",
                    {"write", "avr/large.hex"},
                    {{"TM_SIM_FAIL_AFTER", "10000"}},
                    nullptr,
                    7,
                    "tworra-mellik-cli: Portfehler: COM3 \\(SIM:COM3\\): .+; der Chip ist "
                    "gelöscht und hält nur die ersten 2 Seiten des Programms.",
                    true},
        // The 277th call is the DTR-off call that begins the wait after Chip Erase.
        OutcomeCase{"PortFailsRightAfterChipErase",
                    {"write", "avr/blink.hex"},
                    {{"TM_SIM_FAIL_AFTER", "277"}},
                    nullptr,
                    7,
                    "tworra-mellik-cli: Portfehler: COM3 \\(SIM:COM3\\): .+; der Chip ist "
                    "gelöscht, keine Seite ist geschrieben\\.",
                    true},
        OutcomeCase{"PortTooSlowForTheBoard",
                    {"write", "avr/blink.hex"},
                    {{"TM_SIM_LINE_CALL_MILLIS", "1.0"}},
                    nullptr,
                    11,
                    "tworra-mellik-cli: zu langsam: Die DTR- und Break-Aufrufe dieses Ports "
                    "brauchen je 1,0[01] ms, .+ der Chip ist unverändert\\. .+",
                    true},
        OutcomeCase{"TraceFileCannotBeSaved",
                    {"write", "avr/blink.hex", "--trace", "no-such-folder/pass.vcd"},
                    {},
                    nullptr,
                    9,
                    "tworra-mellik-cli: Signale nicht gespeichert: no-such-folder/pass.vcd: .+",
                    true},
        OutcomeCase{"TraceForAListing",
                    {"list", "avr/blink.hex", "--trace=list.vcd"},
                    {},
                    nullptr,
                    2,
                    "tworra-mellik-cli: Die Option --trace gilt nur für write und reload. Hilfe "
                    "mit tworra-mellik-cli --help",
                    false},
        OutcomeCase{"TraceWithoutFile",
                    {"write", "avr/blink.hex", "--trace"},
                    {},
                    nullptr,
                    2,
                    "tworra-mellik-cli: Option --trace braucht eine Datei. Hilfe mit "
                    "tworra-mellik-cli --help",
                    false},
        OutcomeCase{"NoCommand",
                    {},
                    {},
                    nullptr,
                    2,
                    "tworra-mellik-cli: .+ Hilfe mit tworra-mellik-cli --help",
                    false},
        OutcomeCase{"UnknownOption",
                    {"--fast", "write", "avr/blink.hex"},
                    {},
                    nullptr,
                    2,
                    "tworra-mellik-cli: .+ Hilfe mit tworra-mellik-cli --help",
                    false},
        OutcomeCase{"QuietSaysOnlyTheError",
                    {"-q", "write", "no-such-file.hex"},
                    {},
                    nullptr,
                    3,
                    "tworra-mellik-cli: Datei fehlt: .*no-such-file.hex.*",
                    false},
        OutcomeCase{"DryRunOfAMissingFile",
                    {"--dry-run", "write", "no-such-file.hex"},
                    {},
                    nullptr,
                    3,
                    "tworra-mellik-cli: Datei fehlt: .*no-such-file.hex.*",
                    false},
        OutcomeCase{"DryRunOfARefusedFile",
                    {"reload", "-n", "hex/refused_no_end.hex"},
                    {},
                    nullptr,
                    4,
                    "tworra-mellik-cli: ungültig: .*refused_no_end.hex: Zeile [0-9]+: .+",
                    false},
        OutcomeCase{"DryRunOfAnUnknownPort",
                    {"-n", "--port", "LPT1", "write", "avr/blink.hex"},
                    {},
                    nullptr,
                    6,
                    "tworra-mellik-cli: kein Port: Unbekannter Port LPT1: .+",
                    false},
        OutcomeCase{"VerboseAndQuiet",
                    {"-vq", "write", "avr/blink.hex"},
                    {},
                    nullptr,
                    2,
                    "tworra-mellik-cli: Die Optionen --verbose und --quiet schließen einander "
                    "aus. Hilfe mit tworra-mellik-cli --help",
                    false},
        OutcomeCase{"DryRunOfAListing",
                    {"-n", "list", "avr/blink.hex"},
                    {},
                    nullptr,
                    2,
                    "tworra-mellik-cli: Die Option --dry-run gilt nur für write und reload. "
                    "Hilfe mit tworra-mellik-cli --help",
                    false},
        OutcomeCase{"UnknownLetterInAGroup",
                    {"-vx", "write", "avr/blink.hex"},
                    {},
                    nullptr,
                    2,
                    "tworra-mellik-cli: Unbekannte Option -x. Hilfe mit tworra-mellik-cli --help",
                    false},
        OutcomeCase{"FileMissingInTheCommand",
                    {"write"},
                    {},
                    nullptr,
                    2,
                    "tworra-mellik-cli: .+ Hilfe mit tworra-mellik-cli --help",
                    false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& outcome) {
        return std::string(outcome.param.name);
    });

// Which port a write opens: the settings file read as the window reads it, or --port in its
// forms; the settings file is never written.
struct PortCase {
    const char* name;
    const char* settings;  // nullptr: no Kobrel.ini
    std::vector<std::string> options;
    // Without the closing semicolon, which the test adds; the comparison is exact, so it also
    // shows that no other port was opened first.
    const char* mode;
};

void PrintTo(const PortCase& port, std::ostream* out) {
    *out << port.name;
}

class CliPortTest : public CliTest, public ::testing::WithParamInterface<PortCase> {};

// The options go in front of the command here. The child starts in run_, where WriteSettings has
// put the file, so no path to the settings is passed.
TEST_P(CliPortTest, OpensThePortChosen) {
    const PortCase& port = GetParam();
    if (port.settings != nullptr) WriteSettings(port.settings);
    // The row is const and shared, so the command and the file are added to a copy.
    std::vector<std::string> arguments = port.options;
    arguments.push_back("write");
    arguments.push_back(kAvr + "blink.hex");
    const ProcessResult run = Sim(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SimReport()["modes"], std::string(port.mode) + ";");
    if (port.settings != nullptr) {
        // Choosing a port by option must not be stored either: the bytes have to be those written
        // before the run.
        EXPECT_EQ(
            ReadBytes((run_ / "Kobrel.ini").string()),
            std::vector<std::uint8_t>(port.settings, port.settings + std::strlen(port.settings)));
    } else {
        EXPECT_FALSE(fs::exists(run_ / "Kobrel.ini"));
    }
}

// The fourth byte of the settings decides: '5' in "COM5\r\n", and '7' in "xyz7", whose first three
// bytes do not matter. A file that is absent gives COM3, an option wins over the file, and a
// lower-case com9 is taken as COM9. In the group -qp the last letter takes the next argument as
// its value.
INSTANTIATE_TEST_SUITE_P(
    Choices, CliPortTest,
    ::testing::Values(PortCase{"NoSettingsFile", nullptr, {}, "COM3:9600,N,8,1"},
                      PortCase{"SettingsFile", "COM5\r\n", {}, "COM5:9600,N,8,1"},
                      PortCase{"SettingsFourthByteOnly", "xyz7", {}, "COM7:9600,N,8,1"},
                      PortCase{
                          "OptionOverSettings", "COM5\r\n", {"--port", "COM2"}, "COM2:9600,N,8,1"},
                      PortCase{"OptionWithEquals", nullptr, {"--port=com9"}, "COM9:9600,N,8,1"},
                      PortCase{"ShortOption", nullptr, {"-p", "COM1"}, "COM1:9600,N,8,1"},
                      PortCase{"ShortOptionJoined", nullptr, {"-pCOM4"}, "COM4:9600,N,8,1"},
                      PortCase{"ShortOptionInAGroup", nullptr, {"-qp", "COM8"}, "COM8:9600,N,8,1"}),
    [](const ::testing::TestParamInfo<PortCase>& port) { return std::string(port.param.name); });

// The rows of CliPortTest place the option before the command; this covers the place after it,
// where it follows the file name too.
TEST_F(CliTest, OptionsMayFollowTheCommand) {
    const ProcessResult run = Sim({"write", kAvr + "blink.hex", "--port", "COM6"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SimReport()["modes"], "COM6:9600,N,8,1;");
}

// The listing as the window's memo shows it, made here from the file's text: the address
// and a blank, then each data byte after a blank; bytes past the 16th on a second line
// under the first's.
std::vector<std::string> ListingOf(const std::string& path) {
    std::vector<std::string> listing;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        // In a HEX record the colon stands in column 0, the count in 1 and 2, the address in 3 to
        // 6, the type in 7 and 8, and the data from column 9 on, two digits a byte.
        const int count = std::stoi(line.substr(1, 2), nullptr, 16);
        std::string shown = line.substr(3, 4) + " ";
        for (int k = 0; k < count; ++k) {
            // Holds once per record, so there are two lines at most: a record of 40 bytes shows 16
            // on the first and 24 on the second, and one of 16 bytes does not get a second line at
            // all.
            if (k == 16) {
                listing.push_back(shown);
                // Five blanks take the place of the four address digits and their blank, which
                // keeps the bytes of both lines in the same columns.
                shown = "     ";
            }
            shown += " " + line.substr(9 + 2 * static_cast<std::size_t>(k), 2);
        }
        listing.push_back(shown);
        // A record without data ends the listing, but it is pushed first, so its address is shown
        // as the last line.
        if (count == 0) break;
    }
    return listing;
}

// The parameter is the file's path below the fixture folder without its ending, so the HEX files
// of both folders can share one table.
class CliListingTest : public CliTest, public ::testing::WithParamInterface<std::string> {};

// Nothing may go to standard error, and standard output has to equal the listing from first line
// to last, so an extra heading or a missing end record would fail.
TEST_P(CliListingTest, PrintsTheWindowsListing) {
    const std::string path = TM_FIXTURE_DIR "/" + GetParam() + ".hex";
    const ProcessResult run = Native({"list", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Lines(run.out), ListingOf(path));
}

INSTANTIATE_TEST_SUITE_P(Files, CliListingTest,
                         ::testing::Values("avr/blink", "avr/large", "hex/record_32",
                                           "hex/record_40", "hex/same_address", "hex/out_of_order"),
                         [](const ::testing::TestParamInfo<std::string>& file) {
                             // Drops the folder, since a slash is not allowed in a test's name:
                             // "hex/record_32" ends as "record32". A parameter without a slash
                             // would stay whole, because npos + 1 wraps to 0.
                             std::string name = file.param.substr(file.param.find('/') + 1);
                             std::erase(name, '_');
                             return name;
                         });

// Standard output has to be empty and not merely short, so a script that reads the listing never
// takes part of a refused file for the whole.
TEST_F(CliTest, ListOfARefusedFileSaysWhyAndPrintsNothing) {
    const ProcessResult run = Native({"list", kHex + "refused_short_data.hex"});
    EXPECT_EQ(run.status, 4);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Lines(run.err).size(), 1u);
    EXPECT_TRUE(run.err.starts_with("tworra-mellik-cli: ungültig: ")) << run.err;
}

// Standard error is a pipe here, which is what selects plain lines over the redrawn bar. The count
// of five is exact: single pages are not announced without -v.
TEST_F(CliTest, PlainProgressIsALinePerStage) {
    const ProcessResult run = Sim({"write", kAvr + "blink.hex"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 5u) << run.err;
    EXPECT_EQ(lines[0], kAvr + "blink.hex geladen, 3 Seiten, Port COM3");
    EXPECT_EQ(lines[1], "Vorbereitung der Leitungen");
    EXPECT_EQ(lines[2], "Chip gelöscht, 3 Seiten werden geschrieben");
    EXPECT_EQ(lines[3], "3 von 3 Seiten geschrieben");
    EXPECT_TRUE(lines[4].starts_with("tworra-mellik-cli: ok: 3 Seiten in ")) << lines[4];
    // Searched in the raw text, because Lines has already removed a carriage return at the end of
    // each line.
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
}

TEST_F(CliTest, QuietWritesWithoutAWord) {
    // The two kinds of standard error lead to different output, lines in a pipe and a bar on a
    // terminal, so both have to be shown silent.
    for (const bool terminal : {false, true}) {
        ProcessSetup setup = Setup({"--quiet", "write", kAvr + "blink.hex"});
        setup.errorOnTerminal = terminal;
        const ProcessResult run = RunProcess(TM_CLI_SIM, setup);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "") << (terminal ? "on a terminal" : "in a pipe");
        EXPECT_EQ(run.out, "");
        // Silence alone could also mean that nothing was done; the three pages show that the pass
        // took place.
        EXPECT_EQ(SimReport()["writepages"], "3");
    }
}

// Where the user's locale writes a point, so does every figure of the command line.
TEST_F(CliTest, PointLocaleWritesItsSeparator) {
    ProcessSetup setup = Setup({"-v", "write", kAvr + "blink.hex"});
    setup.environment["TM_SIM_LINE_CALL_MILLIS"] = "0.25";
    // Assigned after Setup, because the merge in Sim would keep an LC_ALL that the German
    // environment may have brought.
    setup.environment["LC_ALL"] = "C.UTF-8";
    const ProcessResult run = RunProcess(TM_CLI_SIM, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        std::regex_search(run.err, std::regex(R"((^|\n) *0\.[0-9]{3} s  .*blink\.hex geladen)")))
        << run.err;
    // A call set to 0.25 ms is measured with the clock reading of 0.005 ms on top, about 0.255 ms,
    // so the second digit may be a 5 or a 6.
    EXPECT_TRUE(std::regex_search(run.err, std::regex("DTR 0\\.2[5-6][0-9] ms, Break 0\\.2")))
        << run.err;
}

// Each stage and page with the time since the start, which never goes back; the port's
// device and the time of one line call as measured on the port.
TEST_F(CliTest, VerboseTellsEveryStageWithItsTime) {
    ProcessSetup setup = Setup({"-v", "write", kAvr + "blink.hex"});
    setup.environment["TM_SIM_LINE_CALL_MILLIS"] = "0.25";
    setup.errorOnTerminal = true;  // no bar for --verbose, on a terminal too
    const ProcessResult run = RunProcess(TM_CLI_SIM, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> expected{
        kAvr + "blink.hex geladen, 3 Seiten",
        "Port COM3 \\(SIM:COM3\\) geöffnet",
        "Vorbereitung der Leitungen",
        "Chip gelöscht, 3 Seiten werden geschrieben",
        "Seite 0 geschrieben",
        "Seite 1 geschrieben",
        "Seite 2 geschrieben",
        // With the clock readings.
        "Leitungsaufrufe vor Programming Enable: DTR 0,2[5-6][0-9] ms, Break 0,2[5-6][0-9] ms, "
        "RTS 0,2[5-6][0-9] ms",
        "3 von 3 Seiten geschrieben",
        "Priorität des Schreibens: normal \\(nice 0\\): weder RealtimeKit noch die Rechte des "
        "Benutzers erlauben mehr",
    };
    const std::vector<std::string> lines = Lines(run.err);
    // One more than expected: the closing line carries no time stamp and is checked on its own
    // after the loop.
    ASSERT_EQ(lines.size(), expected.size() + 1) << run.err;
    // Three groups: the seconds, the thousandths behind the German comma, and the text. The
    // leading blanks allow for a padded number.
    const std::regex stamped(R"( *([0-9]+),([0-9]{3}) s  (.*))");
    double last = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, stamped)) << lines[i];
        EXPECT_TRUE(std::regex_match(match[3].str(), std::regex(expected[i]))) << lines[i];
        // The halves are converted apart, since stod stops at a comma in the default locale:
        // "1,042" would otherwise lose its fraction, while 1 + 42 / 1000 gives 1.042.
        const double seconds = std::stod(match[1].str()) + std::stod(match[2].str()) / 1000.0;
        // Equal stamps are allowed, as two stages may fall into the same millisecond; only a step
        // back fails.
        EXPECT_GE(seconds, last) << lines[i];
        last = seconds;
    }
    // last now holds the stamp of the final stage line, so a clock that stands still would be
    // noticed here although it never goes back.
    EXPECT_GT(last, 1.0) << "a pass of three pages takes over a second";
    EXPECT_TRUE(lines.back().starts_with("tworra-mellik-cli: ok: 3 Seiten in ")) << lines.back();
    // The bar starts with a carriage return and a bracket. A lone carriage return would be no sign
    // of it, because the terminal ends every line with one.
    EXPECT_EQ(run.err.find("\r["), std::string::npos) << "a bar was drawn";
}

// "1:05" gives 60 * 1 + 5 = 65. The callers pass text already matched as digits, a colon and two
// digits, so neither conversion meets anything else.
int Seconds(const std::string& minutesSeconds) {
    const auto colon = minutesSeconds.find(':');
    return 60 * std::stoi(minutesSeconds.substr(0, colon)) +
           std::stoi(minutesSeconds.substr(colon + 1));
}

// A dry run names the pages and the time, opens no port, writes no page, and its time is
// that of the real pass to within the rounding of a second.
struct DryRunCase {
    const char* name;
    // Ends with or contains the command, but not the file, which the test appends from the
    // program's name.
    std::vector<std::string> arguments;
    const char* program;
    // Compared as plain text, so its parentheses are not escaped, unlike those in err.
    const char* pages;
    // Has to match all of standard error, the line feed included; an empty one therefore demands
    // silence.
    const char* err;  // regular expression
};

class CliDryRunTest : public CliTest, public ::testing::WithParamInterface<DryRunCase> {};

// The answer of a dry run goes to standard output, two lines, while progress for -v stays on
// standard error. The time is captured from the second line and then held against the one a real
// pass reports.
TEST_P(CliDryRunTest, TellsThePagesAndTheTimeAndTouchesNoPort) {
    const DryRunCase& dry = GetParam();
    std::vector<std::string> arguments = dry.arguments;
    const std::string file = kAvr + dry.program + ".hex";
    arguments.push_back(file);
    const ProcessResult run = Sim(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_match(run.err, std::regex(dry.err))) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[0], file + ": " + dry.pages + ", Port COM3");
    std::smatch time;
    ASSERT_TRUE(std::regex_match(
        lines[1], time, std::regex("Das Schreiben dauert mindestens ([0-9]+:[0-9]{2})\\.")))
        << lines[1];
    // Read before the real pass below, which is given the same report path.
    Report report = SimReport();
    EXPECT_EQ(report["modes"], "") << "the port was opened";
    EXPECT_EQ(report["writepages"], "0");

    // A plain write in the reload row too. The large program takes 31 pages under both commands,
    // so the two times can be compared.
    const ProcessResult real = Sim({"write", file});
    std::smatch took;
    ASSERT_TRUE(std::regex_search(real.err, took, std::regex(" in ([0-9]+:[0-9]{2}) geschrieben")))
        << real.err;
    // The two checks together allow the real pass the same figure or one second more: a forecast
    // of 0:02 fits a pass of 0:02 or 0:03, but not one of 0:01 or 0:04. The forecast says "at
    // least", so it may not be the larger one.
    EXPECT_LE(Seconds(time[1].str()), Seconds(took[1].str()));
    EXPECT_GE(Seconds(time[1].str()) + 1, Seconds(took[1].str()));
}

// The long option, the short one and the group -vn are spread over the rows, before and after the
// command. Only the verbose row may say something on standard error, and its stamp must lie below
// a tenth of a second.
INSTANTIATE_TEST_SUITE_P(
    Files, CliDryRunTest,
    ::testing::Values(
        DryRunCase{"WriteBlink", {"-n", "write"}, "blink", "3 Seiten (Seite 0 bis 2)", ""},
        DryRunCase{
            "ReloadLarge", {"reload", "--dry-run"}, "large", "31 Seiten (Seite 0 bis 30)", ""},
        DryRunCase{"VerboseDryRun",
                   {"-vn", "write"},
                   "blink",
                   "3 Seiten (Seite 0 bis 2)",
                   " *0,0[0-9]{2} s  .*blink.hex geladen, 3 Seiten\n"}),
    [](const ::testing::TestParamInfo<DryRunCase>& dry) { return std::string(dry.param.name); });

// Every redraw is taken from the raw text by one expression, and the captured numbers are compared
// as sequences. A missing, doubled or misplaced redraw thus shows up as a different list.
TEST_F(CliTest, OnATerminalTheBarIsRedrawnPageByPage) {
    ProcessSetup setup = Setup({"write", kAvr + "blink.hex"});
    setup.errorOnTerminal = true;
    const ProcessResult run = RunProcess(TM_CLI_SIM, setup);
    ASSERT_EQ(run.status, 0) << run.err;

    // One redraw for the erased chip and one for each page, in order, on one line.
    const std::regex bar(
        R"(\r\[([#.]{30})\] ([0-9]+)/3 Seiten  [0-9]+:[0-9]{2} vergangen, noch ([0-9?]+:[0-9?]{2}) *)");
    std::vector<int> pages;
    std::vector<std::string> remaining;
    // The expression includes the leading carriage return, so a bar that began a new line instead
    // of going back over the old one would not be found.
    for (std::sregex_iterator it(run.err.begin(), run.err.end(), bar), end; it != end; ++it) {
        pages.push_back(std::stoi((*it)[2]));
        remaining.push_back((*it)[3]);
        // The bar has 30 cells for 3 pages, so each page fills 10: after page 2 there are 20
        // filled and 10 empty ones.
        EXPECT_EQ(std::count((*it)[1].first, (*it)[1].second, '#'), 10 * pages.back());
    }
    EXPECT_EQ(pages, (std::vector<int>{0, 1, 2, 3}));
    // An ASSERT, since the next checks index the first and the last entry.
    ASSERT_EQ(remaining.size(), 4u);
    EXPECT_EQ(remaining[0], "?:??") << "no page written yet to measure by";
    EXPECT_EQ(remaining[3], "0:00");
    // The stage lines of the plain progress must not be mixed into the bar, where they would break
    // the one line it redraws.
    EXPECT_EQ(run.err.find("Vorbereitung"), std::string::npos);
    EXPECT_EQ(run.err.find("geladen"), std::string::npos);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    // Lines splits at line feeds alone, so all redraws are in one entry. The closing line begins
    // an entry of its own only if the program ended the bar's line first.
    EXPECT_TRUE(lines.back().starts_with("tworra-mellik-cli: ok: 3 Seiten in ")) << run.err;
}

// Each row sets the duration of the line calls and says on which side of the limit the pass has to
// fall. The values are text because they are handed to an environment variable and compared with
// report fields as they are.
struct SlowPortCase {
    const char* name;
    const char* lineCallMillis;
    int status;
    const char* lastLine;  // regular expression
    const char* writePages;
};

void PrintTo(const SlowPortCase& port, std::ostream* out) {
    *out << port.name;
}

class CliSlowPortTest : public CliTest, public ::testing::WithParamInterface<SlowPortCase> {};

// Around the slowest line call that still carries a pass, 0.3125 ms; the virtual counter's
// readings add 0.005 ms to every call measured.
TEST_P(CliSlowPortTest, WritesOrStopsBeforeTheFirstInstructionWithTheChipUnchanged) {
    const ProcessResult run = Sim({"write", kAvr + "blink.hex"},
                                  {{"TM_SIM_LINE_CALL_MILLIS", GetParam().lineCallMillis}});
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(GetParam().lastLine))) << lines.back();
    Report report = SimReport();
    // "0" for the refused row is the proof behind the message that the chip is unchanged.
    EXPECT_EQ(report["writepages"], GetParam().writePages);
    EXPECT_EQ(report["violations"], "0");
    EXPECT_EQ(report["lines"], "111") << "the lines at rest";
}

INSTANTIATE_TEST_SUITE_P(
    LineCalls, CliSlowPortTest,
    ::testing::Values(
        SlowPortCase{"Calls030Ms", "0.30", 0, "tworra-mellik-cli: ok: 3 Seiten in .+", "3"},
        SlowPortCase{
            "Calls032Ms", "0.32", 11,
            "tworra-mellik-cli: zu langsam: Die DTR- und Break-Aufrufe dieses Ports brauchen je "
            "0,3[23] ms, so bliebe DTR für ein Datenbit 1,[78] ms lang an\\. "
            "Die Platine braucht DTR-Pulse unter 2,0 ms und verträgt daher höchstens 0,62 ms "
            "für einen DTR- und einen Break-Aufruf zusammen, 0,31 ms je Leitungsänderung\\. "
            "Das Schreiben hat nicht begonnen; der Chip ist unverändert\\. .+",
            "0"}),
    [](const ::testing::TestParamInfo<SlowPortCase>& port) {
        return std::string(port.param.name);
    });

// What a busy machine or an adapter slow at the break does to a pass, as measured on real
// ports: a hold-up inside the call that clears DTR, before the line moved, lifts RES, and the
// pass recovers; break calls of 0.9 or 0.65 ms leave a data bit too close to the board's limit.
struct BusyMachineCase {
    const char* name;
    std::map<std::string, std::string> environment;
    int status;
    const char* lastLine;  // regular expression
    bool written;          // the chip holds the file, else its earlier program
};

void PrintTo(const BusyMachineCase& row, std::ostream* out) {
    *out << row.name;
}

class CliBusyMachineTest : public CliTest, public ::testing::WithParamInterface<BusyMachineCase> {};

// The two allowed ends are all or nothing: either the flash equals the image in full, or no page
// has been written and the earlier program is still there. A partly written chip fits neither
// branch.
TEST_P(CliBusyMachineTest, WritesTheFileOrLeavesTheChipAndSaysWhy) {
    const ProcessResult run = Sim({"write", kAvr + "blink.hex"}, GetParam().environment);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(GetParam().lastLine))) << lines.back();
    Report report = SimReport();
    EXPECT_EQ(report["lines"], "111") << "the lines at rest";
    const std::vector<std::uint8_t> image = SrecImage("blink");
    // Checked for both branches, so that the comparison by address stays inside the vectors.
    ASSERT_EQ(report.flash.size(), image.size());
    if (GetParam().written) {
        for (std::size_t address = 0; address < image.size(); ++address)
            ASSERT_EQ(report.flash[address], image[address]) << "address " << address;
    } else {
        // The page count shows that nothing was written. The unequal flash adds that the chip did
        // not hold this program from the start, which would make the written row meaningless.
        EXPECT_EQ(report["writepages"], "0");
        EXPECT_NE(report.flash, image);
    }
}

// The limit applies to a DTR call and a break call together, 0,62 ms by the message in
// CliSlowPortTest. A break call of 0.65 ms exceeds it alone, although the DTR calls take next to
// nothing, and one of 0.9 ms does so clearly. The first row is a single late call: the pass
// recovers, ends with 0, and its closing line counts the one stall.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliBusyMachineTest,
    ::testing::Values(
        BusyMachineCase{"HeldUpInsideTheDtrOffCall",
                        {{"TM_SIM_HOLD_UP", "500:5"}},
                        0,
                        "tworra-mellik-cli: ok: 3 Seiten in 0:0[0-9] geschrieben, 1 Aussetzer des "
                        "Rechners aufgefangen, nicht geprüft: die Platine kann nicht zurücklesen",
                        true},
        BusyMachineCase{"BreakCallsOf090Ms",
                        {{"TM_SIM_BREAK_CALL_MILLIS", "0.9"}},
                        11,
                        "tworra-mellik-cli: zu langsam: Die Break-Aufrufe dieses Ports brauchen "
                        "0,9[01] ms, seine DTR-Aufrufe 0,0[01] ms, so bliebe DTR für ein Datenbit "
                        "2,[23] ms lang an\\. .+ Das Schreiben hat nicht begonnen; der Chip ist "
                        "unverändert\\. .+",
                        false},
        BusyMachineCase{"BreakCallsOf065Ms",
                        {{"TM_SIM_BREAK_CALL_MILLIS", "0.65"}},
                        11,
                        "tworra-mellik-cli: zu langsam: Die Break-Aufrufe dieses Ports brauchen "
                        "0,6[56] ms, .+ 1,[78] ms lang an\\. .+",
                        false}),
    [](const ::testing::TestParamInfo<BusyMachineCase>& row) {
        return std::string(row.param.name);
    });

// -v names every recovery, the page written again and how long DTR stayed on.
TEST_F(CliTest, VerboseTellsEveryStallRecovered) {
    const ProcessResult run =
        Sim({"-v", "write", kAvr + "blink.hex"}, {{"TM_SIM_HOLD_UP", "500:5"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(
        run.err, std::regex("  Aussetzer 1 aufgefangen: DTR blieb 5,[45] ms lang an; Reset, "
                            "Programming Enable und Seite [0-2] noch einmal\n")))
        << run.err;
}

// Shared by the tests that stop a pass and, with other values, by those where the signal is
// ignored.
struct StopSignalCase {
    const char* name;
    int signal;
    // 128 plus the signal's number, as a shell reports it: SIGHUP 1 gives 129, SIGINT 2 gives 130
    // and SIGTERM 15 gives 143. RunProcess reports a program killed outright by the same number,
    // so the status alone does not prove an orderly end; the last line has to be checked with it.
    int status;
    const char* said;  // how the last line names it
};

void PrintTo(const StopSignalCase& row, std::ostream* out) {
    *out << row.name;
}

// Three tests use this fixture, and the table of signals applies to each of them: a stop during
// the pass, one while the port is taken, and one during the ports list.
class CliStopSignalTest : public CliTest, public ::testing::WithParamInterface<StopSignalCase> {};

// Ctrl+C, a kill and a hang-up of the terminal end the pass alike: between two bytes, lines
// at rest, priority back, and the pages the chip holds said.
TEST_P(CliStopSignalTest, EndsThePassAfterThePagesWrittenWithTheLinesAtRest) {
    const ProcessResult run = Sim({"write", kAvr + "large.hex"},
                                  {{"TM_SIM_INTERRUPT_AFTER_PAGES", "2"},
                                   {"TM_SIM_INTERRUPT_SIGNAL", std::to_string(GetParam().signal)}});
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), std::string("tworra-mellik-cli: Abbruch: nach 2 von 31 Seiten (") +
                                GetParam().said +
                                "); der Chip ist gelöscht und hält nur die ersten 2 Seiten des "
                                "Programms.");

    Report report = SimReport();
    EXPECT_EQ(report["writepages"], "2");
    EXPECT_EQ(report["lines"], "111");
    EXPECT_EQ(report["priority"], "10") << "back to normal priority";
    EXPECT_EQ(report["violations"], "0");
    const std::vector<std::uint8_t> image = SrecImage("large");
    ASSERT_EQ(report.flash.size(), image.size());
    // Two pages of 32 bytes are the addresses 0 to 63, which must hold the program; from 64 on the
    // erased chip reads 0xFF. A third page begun, or a byte lost from the second, would show here.
    for (std::size_t address = 0; address < image.size(); ++address) {
        ASSERT_EQ(report.flash[address], address < 64 ? image[address] : 0xFF)
            << "address " << address;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignalTest,
                         ::testing::Values(StopSignalCase{"CtrlC", SIGINT, 130, "Strg+C"},
                                           StopSignalCase{"Terminate", SIGTERM, 143, "SIGTERM"},
                                           StopSignalCase{"Hangup", SIGHUP, 129, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<StopSignalCase>& row) {
                             return std::string(row.param.name);
                         });

// Uses the same kind of row, but the signal comes from outside and at a time that varies, so this
// test can fix less of the text than CliStopSignalTest does.
class CliStopSignalOnTheRealClock : public CliTest,
                                    public ::testing::WithParamInterface<StopSignalCase> {};

// The real program on a pseudo-terminal named by its device path, on the real clock: the
// signal comes once the pages are being written. The port's lock goes with the pass.
TEST_P(CliStopSignalOnTheRealClock, StopsWithinAPageAndLeavesNoLock) {
    const std::string terminal = OpenTerminal();
    // Turns the device path into the lock's name: "/dev/pts/3" loses its first five characters,
    // "pts/3" becomes "pts_3", and the file is LCK..pts_3.
    std::string lockName = terminal.substr(5);
    std::replace(lockName.begin(), lockName.end(), '/', '_');
    const fs::path lockFile = fs::path(LockFolder()) / ("LCK.." + lockName);
    ProcessSetup setup = Setup({"--port", terminal, "write", kAvr + "large.hex"});
    bool sent = false;
    bool lockedDuringThePass = false;
    // Called by RunProcess after each read with all of standard error so far, so the phrase is
    // found even when it arrives in two pieces. It stays in the text from then on, and sent keeps
    // the signal from being sent again at each later read.
    setup.watch = [&](int pid, const std::string& err) {
        if (!sent && err.find("Seiten werden geschrieben") != std::string::npos) {
            sent = true;
            // Looked up before the signal is sent, because the program removes the lock on its way
            // out.
            lockedDuringThePass = fs::exists(lockFile);
            kill(pid, GetParam().signal);
        }
    };
    ProcessResult run;
    double seconds = 0.0;
    // A loop of its own and not OnTheRealClock: the flag and the start time have to be set anew
    // for each attempt, or a repeated run would get no signal and its time would include the runs
    // before.
    for (int attempt = 0; attempt < kRealClockAttempts; ++attempt) {
        sent = false;
        const auto start = std::chrono::steady_clock::now();
        run = RunProcess(TM_CLI, setup);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (run.status != kTimingFaultStatus) break;
    }
    // Without this check a pass that never reached its pages would be judged as though it had been
    // stopped.
    EXPECT_TRUE(sent);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    // One digit is left open for the pages, since the signal arrives while the pass runs on in
    // real time.
    EXPECT_TRUE(std::regex_search(run.err, std::regex("Abbruch: nach [0-9] von 31 Seiten")))
        << run.err;
    // The name of the signal is plain text and is searched as such, since the '+' of "Strg+C"
    // would have a meaning of its own in an expression.
    EXPECT_NE(run.err.find(std::string("Seiten (") + GetParam().said + "); "), std::string::npos)
        << run.err;
    EXPECT_LT(seconds, 5.0) << "a whole pass of 31 pages takes 20 s";
    EXPECT_TRUE(lockedDuringThePass);
    // The folder has to be empty and not just without LCK.. and the terminal's name, so a leftover
    // draft under another name is found as well.
    EXPECT_TRUE(fs::is_empty(LockFolder())) << "a lock left behind";
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignalOnTheRealClock,
                         ::testing::Values(StopSignalCase{"CtrlC", SIGINT, 130, "Strg+C"},
                                           StopSignalCase{"Terminate", SIGTERM, 143, "SIGTERM"},
                                           StopSignalCase{"Hangup", SIGHUP, 129, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<StopSignalCase>& row) {
                             return std::string(row.param.name);
                         });

// What the program sent onto a pseudo-terminal's line: the bytes waiting at its far side.
std::string FarSide(int master) {
    // A blocking read would wait forever once the terminal is empty. Non-blocking, it returns -1
    // and ends the loop; the flag stays set on the descriptor afterwards.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::string bytes;
    char buffer[256];
    for (ssize_t count; (count = read(master, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(count));
    return bytes;
}

// A port opened while standard error is closed (`2>&-`) would become it: the progress bar,
// taking the port for a terminal, would go onto its data line, on a real board the
// programming clock.
TEST_F(CliTest, ClosedStandardErrorLeavesThePortAloneOnTheRealClock) {
    const std::string terminal = OpenTerminal();
    // OpenTerminal returns only the path, but it has just appended its descriptor, so the last one
    // belongs to this terminal.
    const int master = masters_.back();
    // Held open here too, so that what reached the line stays readable at its far side.
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ProcessSetup setup = Setup({"--port", terminal, "write", kAvr + "blink.hex"});
    // Runs after RunProcess has placed the descriptors, so number 2 is free when the program
    // starts, and the next open would get the lowest free number.
    setup.inChild = [] { close(STDERR_FILENO); };
    const ProcessResult run = OnTheRealClock(setup);
    EXPECT_EQ(run.status, 0);
    // Looked at before slave is closed, while the terminal's other side is still open. A single
    // byte of the bar or the closing line would show up here.
    EXPECT_EQ(FarSide(master), "");
    close(slave);
    EXPECT_TRUE(fs::is_empty(LockFolder())) << "a lock left behind";
}

// Standard error into a pipe whose reader has gone: the pass goes on to its end and leaves no
// lock; only its words are lost.
TEST_F(CliTest, AProgressNobodyReadsEndsNoPassOnTheRealClock) {
    const std::string terminal = OpenTerminal();
    ProcessSetup setup = Setup({"--port", terminal, "write", kAvr + "blink.hex"});
    setup.errorUnread = true;
    EXPECT_EQ(OnTheRealClock(setup).status, 0);
    EXPECT_TRUE(fs::is_empty(LockFolder())) << "a lock left behind";
}

// The large program has a message for many pages, so there are many failed writes during the pass.
// The report then shows what the real clock's test cannot: all 31 pages are on the chip and the
// lines are at rest.
TEST_F(CliTest, AProgressNobodyReadsEndsNoPassOnTheSimulatedBoard) {
    ProcessSetup setup = Setup({"write", kAvr + "large.hex"});
    setup.errorUnread = true;
    EXPECT_EQ(RunProcess(TM_CLI_SIM, setup).status, 0);
    Report report = SimReport();
    EXPECT_EQ(report["writepages"], "31");
    EXPECT_EQ(report["lines"], "111");
    EXPECT_EQ(report.flash, SrecImage("large"));
}

// A listing whose reader has gone is lost, and the program says so where it still can.
TEST_F(CliTest, AListingNobodyReadsIsSaidToBeLost) {
    ProcessSetup setup = Setup({"list", kAvr + "large.hex"});
    setup.outputUnread = true;
    const ProcessResult run = RunProcess(TM_CLI_SIM, setup);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "tworra-mellik-cli: die Ausgabe ließ sich nicht ganz schreiben\n");
}

// A stop signal while the port is being taken: the pass does not begin, the chip is not
// touched, the port is closed again, and the status is the signal's.
TEST_P(CliStopSignalTest, WhileThePortIsTakenEndsBeforeTheFirstInstruction) {
    // A dry run leaves a report of the flash without touching the chip. The test gets the earlier
    // contents from it and needs no knowledge of what the model starts with.
    Sim({"write", "--dry-run", kAvr + "large.hex"});
    // Has to be taken before the next run, which reports to the same path.
    const std::vector<std::uint8_t> untouched = SimReport().flash;
    const ProcessResult run =
        Sim({"write", kAvr + "large.hex"},
            {{"TM_SIM_INTERRUPT_AT_OPEN", std::to_string(GetParam().signal)}});
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    // The text differs from that of a stop during the pass: no page count and no erased chip,
    // since nothing has been sent yet.
    EXPECT_EQ(lines.back(), std::string("tworra-mellik-cli: Abbruch: vor dem Schreiben (") +
                                GetParam().said + "); der Chip ist unverändert.");
    Report report = SimReport();
    EXPECT_EQ(report["writepages"], "0");
    // Empty and not "10": the pass never reached the point at which its priority is changed.
    EXPECT_EQ(report["priority"], "");
    EXPECT_EQ(report.flash, untouched);
}

// `ports` takes each port's lock in turn: a stop signal ends the list between two ports.
TEST_P(CliStopSignalTest, EndsThePortsListBetweenTwoPorts) {
    const ProcessResult run =
        Sim({"ports"}, {{"TM_SIM_INTERRUPT_AT_OPEN", std::to_string(GetParam().signal)}});
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    // One line means that the port being looked at was still reported and the second one was not
    // begun. An ASSERT, so that a longer list is shown whole in the message.
    ASSERT_EQ(Lines(run.out).size(), 1u) << run.out;
    EXPECT_TRUE(run.out.starts_with("COM1 ")) << run.out;
    // Neither pages nor chip are mentioned, since a list of ports does not write. The whole of
    // standard error is compared, so a usual closing line in addition would fail.
    EXPECT_EQ(run.err, std::string("tworra-mellik-cli: Abbruch: ") + GetParam().said + "\n");
}

// SIGTERM once the pass has closed its port, when the trace is still to be saved: the file
// is saved whole, no draft is left beside it, and the pass ends with its own status and last
// line, since nothing was left to stop.
TEST_F(CliTest, AStopSignalAfterThePassLetsTheTraceBeSaved) {
    // A folder for the trace alone, so that the list of its entries shows any draft beside the
    // file, whatever its name.
    const fs::path traces = root_ / "traces";
    fs::create_directories(traces);
    const ProcessResult run =
        Sim({"write", kAvr + "blink.hex", "--trace", (traces / "pass.vcd").string()},
            {{"TM_SIM_INTERRUPT_AT_CLOSE", std::to_string(SIGTERM)}});
    // 0 and not 143: the signal came when the chip was already written, and reporting a stop would
    // say the opposite of what happened.
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("tworra-mellik-cli: ok: ")) << run.err;
    std::vector<std::string> saved;
    for (const fs::directory_entry& entry : fs::directory_iterator(traces))
        saved.push_back(entry.path().filename().string());
    // The exact list covers both sides: the file is there under its final name, and nothing else
    // is.
    EXPECT_EQ(saved, std::vector<std::string>{"pass.vcd"});
    std::ifstream file(traces / "pass.vcd");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    // These words close the header of a VCD file, so a file that was created but left empty or cut
    // off in its header is noticed.
    EXPECT_NE(text.find("$enddefinitions $end"), std::string::npos);
}

class CliIgnoredStopSignalTest : public CliTest,
                                 public ::testing::WithParamInterface<StopSignalCase> {};

// A hang-up under nohup, Ctrl+C for a job in the background: the signal the program was
// started with ignored stays ignored, and the pass runs to its end.
TEST_P(CliIgnoredStopSignalTest, LeavesThePassRunning) {
    ProcessSetup setup = Setup({"write", kAvr + "large.hex"});
    setup.environment["TM_SIM_INTERRUPT_AFTER_PAGES"] = "2";
    setup.environment["TM_SIM_INTERRUPT_SIGNAL"] = std::to_string(GetParam().signal);
    const int signal = GetParam().signal;
    // An ignored signal stays ignored across execv, while a handler would be reset. Setting it in
    // the child, after the fork, leaves the test process itself unchanged.
    setup.inChild = [signal] { std::signal(signal, SIG_IGN); };
    const ProcessResult run = RunProcess(TM_CLI_SIM, setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SimReport()["writepages"], "31");
}

// Here said only notes the situation the row stands for; the test does not compare it, nor the
// status, which it expects to be 0 in its own words.
INSTANTIATE_TEST_SUITE_P(Signals, CliIgnoredStopSignalTest,
                         ::testing::Values(StopSignalCase{"Hangup", SIGHUP, 0, "nohup"},
                                           StopSignalCase{"CtrlC", SIGINT, 0, "&"}),
                         [](const ::testing::TestParamInfo<StopSignalCase>& row) {
                             return std::string(row.param.name);
                         });

// `ulimit -f`: a file that may not grow is a save that failed, with the pass's own status,
// never the end of the program by SIGXFSZ, and no draft left beside the file.
TEST_F(CliTest, ATraceThatMayNotGrowIsNotSavedWithItsStatus) {
    const fs::path traces = root_ / "traces";
    fs::create_directories(traces);
    ProcessSetup setup =
        Setup({"write", kAvr + "blink.hex", "--trace", (traces / "pass.vcd").string()});
    setup.inChild = [] {
        // An ignored SIGXFSZ would be inherited from whatever started the tests, and the program
        // would then survive without doing anything for it. The default action makes the test
        // independent of that.
        std::signal(SIGXFSZ, SIG_DFL);
        // The first value is the limit in force, 0 bytes; the second is the upper bound, left
        // open, so that setrlimit needs no special rights.
        const rlimit noGrowth{0, RLIM_INFINITY};
        setrlimit(RLIMIT_FSIZE, &noGrowth);
    };
    const ProcessResult run = RunProcess(TM_CLI_SIM, setup);
    EXPECT_EQ(run.status, 9) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "tworra-mellik-cli: Signale nicht gespeichert: " +
                                (traces / "pass.vcd").string() + ": Datenträger voll");
    // The draft as well as the final file must be gone, since a file of no bytes under the trace's
    // name would look like a saved one.
    EXPECT_TRUE(fs::is_empty(traces)) << "a draft left behind";
}

// SIGTERM from the very start of a pass on: while the port's lock is being taken, the port
// opened or the lines prepared, it ends the program with its status and leaves neither the
// lock nor its draft.
TEST_F(CliTest, AStopSignalWhileThePortIsTakenLeavesNoLockOnTheRealClock) {
    const std::string terminal = OpenTerminal();
    constexpr int kMoments = 24;
    // The delays run from 0 to 23 * 250 = 5750 microseconds, in steps of a quarter of a
    // millisecond. One terminal serves all rounds, so a lock left by one round would also be in
    // the way of the next.
    for (int moment = 0; moment < kMoments; ++moment) {
        SCOPED_TRACE(moment);
        ProcessSetup setup = Setup({"--port", terminal, "write", kAvr + "large.hex"});
        std::thread signaller;
        // RunProcess calls this right after the fork and then goes on to read the output. The
        // waiting is done in a thread, so that the reading is not held up by it.
        setup.started = [&signaller, moment](int pid) {
            signaller = std::thread([pid, moment] {
                std::this_thread::sleep_for(std::chrono::microseconds(250 * moment));
                kill(pid, SIGTERM);
            });
        };
        const ProcessResult run = RunProcess(TM_CLI, setup);
        // Needed before the thread object goes out of scope, since destroying one that is still
        // joinable ends the whole test program.
        signaller.join();
        // Right for both ways of ending: a signal before the program has its handler kills it,
        // which RunProcess turns into 128 + 15, and a later one is answered with the same number
        // by the program.
        EXPECT_EQ(run.status, 143) << run.err;
        std::vector<std::string> left;
        for (const fs::directory_entry& entry : fs::directory_iterator(LockFolder()))
            left.push_back(entry.path().filename().string());
        // left.front() is evaluated only when the check fails, and then the vector has an entry.
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

// Nothing answers at the far side of the pseudo-terminal, so success means that the whole pass was
// sent, not that a chip holds it. The port must be named by its path, as no COM number belongs to
// it.
TEST_F(CliTest, WritesThroughADevicePath) {
    const std::string terminal = OpenTerminal();
    const ProcessResult run = Native({"--port", terminal, "write", kHex + "no_final_line_end.hex"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.err.find("Port " + terminal) != std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(LockFolder())) << "the port's lock file outlived the program";
}

// The program's lock files are the test's own: a lock of a live process there keeps it off the
// port.
TEST_F(CliTest, TakesItsLocksInTheTestsOwnFolder) {
    const std::string terminal = OpenTerminal();
    // For "/dev/pts/3" the first step gives "pts/3"; the slash at position 3 is then replaced,
    // which relies on the folder's name having three letters.
    const std::string lockFile = LockFolder() + "/LCK.." + terminal.substr(5).replace(3, 1, "_");
    // The number is that of the test process, which surely lives during the run, so the lock
    // cannot be taken for one left by a program that has ended. The stream is closed at the end of
    // the statement, so the line is on disk before the program looks.
    std::ofstream(lockFile) << std::to_string(getpid()) << "\n";
    const ProcessResult run = Native({"--port", terminal, "write", kHex + "no_final_line_end.hex"});
    EXPECT_EQ(run.status, 6) << run.err;
    EXPECT_NE(run.err.find("benutzt"), std::string::npos) << run.err;
}

struct DevicePathCase {
    const char* name;
    // Empty stands for the plain file in the scratch folder, whose path is not known yet when the
    // table is built.
    std::string path;
    const char* reason;
};

void PrintTo(const DevicePathCase& row, std::ostream* os) {
    *os << row.name;
}

class CliDevicePathTest : public CliTest, public ::testing::WithParamInterface<DevicePathCase> {};

// The refusal has to name the path as it was given and the reason, and to be the whole of standard
// error. The plain file is created for each row, although one row uses it.
TEST_P(CliDevicePathTest, TakesOnlyATerminalDevice) {
    const std::string path =
        GetParam().path.empty() ? (root_ / "plain-file").string() : GetParam().path;
    std::ofstream(root_ / "plain-file") << "x";
    const ProcessResult run = Native({"--port", path, "write", kHex + "no_final_line_end.hex"});
    EXPECT_EQ(run.status, 6);
    EXPECT_EQ(run.err, "tworra-mellik-cli: kein Port: " + path + ": " + GetParam().reason + ".\n");
}

// The rows go from no entry at all to an entry that is a device but no terminal. /dev/null shows
// that being a device is not enough: it can be opened and written, yet it has no line settings.
INSTANTIATE_TEST_SUITE_P(
    Paths, CliDevicePathTest,
    ::testing::Values(
        DevicePathCase{"Missing", "/dev/no-such-device", "nicht gefunden"},
        DevicePathCase{"PlainFile", "", "kein Gerät, sondern eine Datei oder ein Ordner"},
        DevicePathCase{"Folder", "/dev", "kein Gerät, sondern eine Datei oder ein Ordner"},
        DevicePathCase{"DeviceThatIsNoTerminal", "/dev/null", "keine serielle Schnittstelle"}),
    [](const ::testing::TestParamInfo<DevicePathCase>& path) {
        return std::string(path.param.name);
    });

// Five states are set up on nine ports: 2 free, 4 held by a lock, 5 a plain file, 7 a device that
// is no terminal, and the rest still mapped by SetUp to devices that do not exist.
TEST_F(CliTest, PortsShowsEachComPortItsDeviceAndWhetherItOpens) {
    const std::string free = OpenTerminal();
    MapPort(2, free);
    const std::string held = OpenTerminal();
    // A pseudo-terminal's holders count only by their locks.
    const int holder = open(held.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    // The lock belongs to the open descriptor and lasts until holder is closed. LOCK_NB makes the
    // call fail at once if the terminal were already locked, where it would otherwise wait.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    MapPort(4, held);
    std::ofstream(root_ / "plain-file") << "x";
    MapPort(5, (root_ / "plain-file").string());
    MapPort(7, "/dev/zero");

    const ProcessResult run = Native({"ports"});
    // Closed only after the list was made, and before the checks, of which a failed ASSERT would
    // leave the function early.
    close(holder);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
#ifdef TM_VIRTUAL_BOARD
    // The virtual board adds a tenth line behind the nine COM ports; the size is checked first, as
    // the lines are indexed below.
    ASSERT_EQ(lines.size(), 10u) << run.out;
    EXPECT_EQ(lines[9], "virtuelle Platine (COMV): frei");
#else
    ASSERT_EQ(lines.size(), 9u) << run.out;
#endif
    // Each port's line is at index n - 1, which also fixes the order of the list. The device shown
    // has to be what the entry links to, and not a path resolved further.
    for (int n = 1; n <= 9; ++n) {
        const std::string com = "COM" + std::to_string(n);
        // The device the ports folder entry links to.
        const std::string entry = std::filesystem::read_symlink(ports_ / com).string();
        // For the plain file any reason is accepted here; the check after the loop only rules out
        // that it is called free.
        const std::string state = n == 2   ? "frei"
                                  : n == 4 ? "von einem anderen Programm benutzt.*"
                                  : n == 5 ? ".+"
                                  : n == 7 ? "keine serielle Schnittstelle"
                                           : "nicht gefunden.*";
        EXPECT_TRUE(std::regex_match(lines[static_cast<std::size_t>(n - 1)],
                                     std::regex(com + " \\(" + entry + "\\): " + state)))
            << lines[static_cast<std::size_t>(n - 1)];
    }
    EXPECT_EQ(lines[4].find("frei"), std::string::npos) << "a plain file is no port";
    // A lock for /dev/zero would have this name. Its absence shows that the kind of device is
    // checked before anything is written into the lock folder, or that nothing was left of it.
    EXPECT_FALSE(std::filesystem::exists(LockFolder() + "/LCK..zero")) << "refused before a lock";
}

// The trace would replace the file being written: the same name, another name for it, or a
// hard link to it.
TEST_F(CliTest, TraceIntoTheHexFileBeingWrittenIsRefused) {
    const fs::path hex = root_ / "program.hex";
    // The test works on a copy, so the fixture that other tests read is not put at risk if the
    // refusal fails.
    fs::copy_file(kAvr + "blink.hex", hex);
    const std::vector<std::uint8_t> content = ReadBytes(hex.string());
    fs::create_hard_link(hex, root_ / "same.hex");
    for (const std::string& trace :
         {hex.string(), (root_ / "." / "program.hex").string(), (root_ / "same.hex").string()}) {
        SCOPED_TRACE(trace);
        const ProcessResult run = Sim({"--trace", trace, "write", hex.string()});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "tworra-mellik-cli: Die Datei von --trace ist die HEX-Datei " +
                               hex.string() +
                               "; die Signale würden sie überschreiben. Hilfe mit "
                               "tworra-mellik-cli --help\n");
        // Compared after each round, so a trace that overwrote the program is blamed on the name
        // that let it through.
        EXPECT_EQ(ReadBytes(hex.string()), content);
    }
}

// Both answers go to standard output with status 0, so they can be piped like a listing.
TEST_F(CliTest, HelpAndVersion) {
    const ProcessResult help = Native({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Aufruf: tworra-mellik-cli ")) << help.out;
    for (const char* command : {"write", "reload", "list", "ports", "--port", "--trace"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
    // The option wins although a complete command stands before it, and x.hex does not exist in
    // the working folder: the file is not looked at.
    const ProcessResult version = Native({"write", "x.hex", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tworra-mellik-cli ") + TM_VERSION + "\n");
}

#ifdef TM_VIRTUAL_BOARD
// The real program on the virtual board, on the real clock: the flash the board keeps after
// the run holds the program.
struct VirtualBoardCase {
    const char* name;
    std::vector<std::string> options;
    const char* settings;
};

void PrintTo(const VirtualBoardCase& row, std::ostream* os) {
    *os << row.name;
}

class CliVirtualBoardTest : public CliTest,
                            public ::testing::WithParamInterface<VirtualBoardCase> {};

// Unlike a pseudo-terminal, the virtual board can be read back, so the closing line says that the
// pages were checked, and the kept flash is compared as a second, independent proof.
TEST_P(CliVirtualBoardTest, WritesTheProgramIntoTheVirtualBoard) {
    if (GetParam().settings != nullptr) WriteSettings(GetParam().settings);
    ProcessSetup setup = Setup(GetParam().options);
    setup.arguments.push_back("write");
    setup.arguments.push_back(kAvr + "blink.hex");
    // The board keeps its flash below this folder, so each test begins with a board of its own and
    // nothing is written into the user's data.
    setup.environment["XDG_DATA_HOME"] = (root_ / "data").string();
    const ProcessResult run = OnTheRealClock(setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Port virtuelle Platine"), std::string::npos) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    // On the real clock a busy machine may hold the pass up; it recovers and says so.
    EXPECT_TRUE(std::regex_match(
        lines.back(), std::regex("tworra-mellik-cli: ok: [0-9]+ Seiten? in 0:0[0-9] geschrieben "
                                 "und geprüft(, [0-9]+ Aussetzer des Rechners aufgefangen)?")))
        << lines.back();
    // The path has to match the XDG_DATA_HOME set above. The file holds the whole flash, so its
    // size is compared along with its bytes.
    EXPECT_EQ(ReadBytes((root_ / "data" / "tworra-mellik" / "virtual-board-flash.bin").string()),
              SrecImage("blink"));
}

// In the settings file the fourth byte decides again: a V in the place of the digit stands for the
// virtual board.
INSTANTIATE_TEST_SUITE_P(
    Choices, CliVirtualBoardTest,
    ::testing::Values(VirtualBoardCase{"PortOption", {"--port", "virtual"}, nullptr},
                      VirtualBoardCase{"SettingsFile", {}, "COMV\r\n"}),
    [](const ::testing::TestParamInfo<VirtualBoardCase>& choice) {
        return std::string(choice.param.name);
    });

// A board whose stored program returns far past the flash end (a delay, two pushes of 0xFF and
// a return, as a beginner's stack mistake does) runs it while the lines are prepared, and is
// written over as any other.
TEST_F(CliTest, AVirtualBoardWhoseProgramReturnsPastTheFlashEndIsWrittenOver) {
    const std::vector<std::uint16_t> words{0xE021, 0x9701, 0xF7F1, 0x952A, 0xF7E1,
                                           0xEF0F, 0x930F, 0x930F, 0x9508};
    // Filled with 0xFF, the value of erased flash, so the nine words, 18 bytes in all, are
    // followed by empty memory up to the end.
    std::string stored(1024, '\xFF');  // the chip's flash
    for (std::size_t word = 0; word < words.size(); ++word) {
        // Each word goes in low byte first: 0xE021 is stored as 21 E0.
        stored[2 * word] = static_cast<char>(words[word] & 0xFF);
        stored[2 * word + 1] = static_cast<char>(words[word] >> 8);
    }
    const fs::path flashFile = root_ / "data" / "tworra-mellik" / "virtual-board-flash.bin";
    // The program has not run yet, so its data folder does not exist, and ofstream creates files
    // but no folders.
    fs::create_directories(flashFile.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before the program
    // reads the file.
    std::ofstream(flashFile, std::ios::binary) << stored;

    ProcessSetup setup = Setup({"--port", "virtual", "write", kAvr + "blink.hex"});
    setup.environment["XDG_DATA_HOME"] = (root_ / "data").string();
    const ProcessResult run = OnTheRealClock(setup);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadBytes(flashFile.string()), SrecImage("blink"));
}

// --trace: the pass's lines and the board's pins in a VCD file that sigrok-cli reads.
TEST_F(CliTest, TraceOfAPassOnTheVirtualBoardHoldsItsInstructionsForSigrok) {
    ProcessSetup setup = Setup({"--port", "virtual", "write", kAvr + "blink.hex", "--trace",
                                (root_ / "pass.vcd").string()});
    setup.environment["XDG_DATA_HOME"] = (root_ / "data").string();
    const ProcessResult run = RunProcess(TM_CLI, setup);
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream file(root_ / "pass.vcd");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("$timescale 1 us $end"), std::string::npos);
    std::vector<std::string> names;
    // The searched text has 12 characters; a one-character identifier and a blank follow, so the
    // name starts at 14 and reaches to the next blank. In "$var wire 1 ! DTR $end" that is DTR. An
    // identifier of two characters would shift the name.
    for (std::size_t at = text.find("$var wire 1 "); at != std::string::npos;
         at = text.find("$var wire 1 ", at + 1))
        names.push_back(text.substr(at + 14, text.find(' ', at + 14) - at - 14));
    EXPECT_EQ(names, (std::vector<std::string>{"DTR", "RTS", "TXD", "CTS", "RXD", "PB0", "PB1",
                                               "PB2", "PB3", "PB4", "RES", "LED1", "LED2"}));
    const std::vector<std::uint8_t> image = SrecImage("blink");
    // Sixteen bytes, four instructions of four bytes each. The last two carry image[0] and
    // image[1] as their final byte, so the expectation follows the program written and is not
    // fixed for one file.
    const std::vector<std::uint8_t> start = {0xAC, 0x53, 0x00, 0x00,    0xAC, 0x80,
                                             0x00, 0x00, 0x40, 0x00,    0x00, image[0],
                                             0x48, 0x00, 0x00, image[1]};
    std::vector<std::uint8_t> sigrok = SigrokSpiBytes((root_ / "pass.vcd").string(), "TXD", "DTR");
    // The capture is longer than the expected beginning. It must be checked for its length first,
    // because resize would fill a short one up with zeros and hide that bytes were missing.
    ASSERT_GE(sigrok.size(), start.size());
    sigrok.resize(start.size());
    EXPECT_EQ(sigrok, start);
}

// A pass near the slowest port takes longer than the minute a live view keeps: its file still
// begins before its first instruction, and the decoder finds Programming Enable there.
TEST_F(CliTest, TraceOfAPassLongerThanAMinuteKeepsItsStart) {
    const std::string vcd = (root_ / "long.vcd").string();
    const ProcessResult run =
        Sim({"write", kAvr + "large.hex", "--trace", vcd}, {{"TM_SIM_LINE_CALL_MILLIS", "0.30"}});
    ASSERT_EQ(run.status, 0) << run.err;
    const VcdFile file = ReadVcd(vcd);
    // Checks the test's own condition: file.end counts in the file's time units, so it has to
    // exceed 60 times the units of one second. In a shorter pass nothing could have been dropped,
    // and the result below would prove nothing.
    ASSERT_GT(file.end, 60 * file.unitsPerSecond) << "the pass is longer than a minute";
    Signals::IspDecoder decoder(Signals::Signal::Txd, Signals::Signal::Dtr, file.unitsPerSecond);
    // The decoder needs the level of both lines before the first change, as it can tell an edge
    // only against an earlier level. at() throws if the file lacks one of them.
    decoder.Begin(file.initial.at("TXD"), file.initial.at("DTR"));
    // Fed in the order of the file, because the decoder builds the bytes up from one change to the
    // next.
    for (const Signals::Change& change : file.changes) decoder.Feed(change);
    ASSERT_FALSE(decoder.Instructions().empty());
    // If the beginning had been cut off, the first instruction found would be a later one.
    EXPECT_EQ(Signals::IspMeaning(decoder.Instructions().front().bytes), "Programming Enable");
}

// While one program writes the board, a second is refused with the first one's number, and
// `ports` shows the board used; once the first has ended, the board is free again.
TEST_F(CliTest, ASecondWriterOfTheVirtualBoardIsRefusedWhileTheFirstHoldsIt) {
    // All runs of this test share one data folder and thereby one board; with a folder each, they
    // would never meet.
    const auto onBoard = [this](std::vector<std::string> arguments) {
        ProcessSetup setup = Setup(std::move(arguments));
        setup.environment["XDG_DATA_HOME"] = (root_ / "data").string();
        return setup;
    };
    ProcessSetup first = onBoard({"--port", "virtual", "write", kAvr + "blink.hex"});
    std::optional<ProcessResult> second;
    std::optional<ProcessResult> ports;
    int holder = 0;
    // Runs inside the RunProcess of the first program, which is still writing while the other two
    // are started and waited for here. Its output collects in the pipe meanwhile.
    first.watch = [&](int pid, const std::string& err) {
        // The assigned second serves as the mark that this has been done; the phrase remains in
        // err, and without the mark each later read would start two more programs.
        if (second || err.find("Seiten werden geschrieben") == std::string::npos) return;
        holder = pid;
        second = RunProcess(TM_CLI, onBoard({"--port", "virtual", "write", kAvr + "blink.hex"}));
        ports = RunProcess(TM_CLI, onBoard({"ports"}));
    };
    // The result is left aside: the test is about what the others see, and by its return the first
    // program has ended and been reaped.
    RunProcess(TM_CLI, first);
    // Both are empty if the first program never came as far as writing, and reading them would
    // then be undefined.
    ASSERT_TRUE(second && ports);
    const std::string used = "virtuelle Platine (COMV): von Prozess " + std::to_string(holder) +
                             " benutzt – das andere Programm beenden";
    // Status 6 is that of a port that cannot be had, the same as for a missing device.
    EXPECT_EQ(second->status, 6) << second->err;
    EXPECT_NE(second->err.find(used), std::string::npos) << second->err;
    const std::vector<std::string> lines = Lines(ports->out);
    ASSERT_EQ(lines.size(), 10u) << ports->out;
    // The same text serves for both: a part of the error message of the second writer, and here
    // the complete line of the list.
    EXPECT_EQ(lines[9], used);

    // Asked only after the first program has been reaped, so a board still shown as used would
    // mean that its hold outlived it.
    const ProcessResult after = RunProcess(TM_CLI, onBoard({"ports"}));
    ASSERT_EQ(Lines(after.out).size(), 10u) << after.out;
    EXPECT_EQ(Lines(after.out)[9], "virtuelle Platine (COMV): frei");
}

// A flash the board cannot keep: the pass has failed, though every byte reached the chip.
struct NotStoredCase {
    const char* name;
    bool fileGrowthRefused;  // the data folder is there, but no file in it may grow
    const char* reason;
};

void PrintTo(const NotStoredCase& row, std::ostream* out) {
    *out << row.name;
}

class CliNotStoredTest : public CliTest, public ::testing::WithParamInterface<NotStoredCase> {};

// The pass itself goes well; what fails is keeping the flash after it. Hence a status of its own,
// and a message that says both that the chip holds the program and that it will be gone at the
// next start.
TEST_P(CliNotStoredTest, FailsThePassWithItsOwnStatusAndNamesFileAndReason) {
    const fs::path flashFile = root_ / "data" / "tworra-mellik" / "virtual-board-flash.bin";
    // With growth refused the folder is made ready and the file is left to the program. Otherwise
    // a folder is created under the file's own name, so that no file can be written there.
    fs::create_directories(GetParam().fileGrowthRefused ? flashFile.parent_path() : flashFile);
    ProcessSetup setup = Setup({"--port", "virtual", "write", kAvr + "blink.hex"});
    setup.environment["XDG_DATA_HOME"] = (root_ / "data").string();
    // As `ulimit -f 0` leaves it: SIGXFSZ at its default, which would end the program.
    if (GetParam().fileGrowthRefused) {
        // The pipes of standard output and error are not subject to the limit, so the message
        // still gets through.
        setup.inChild = [] {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit noGrowth{0, RLIM_INFINITY};
            setrlimit(RLIMIT_FSIZE, &noGrowth);
        };
    }
    const ProcessResult run = OnTheRealClock(setup);
    // 10 sets this end apart from status 7, where the port failed and the chip is incomplete.
    EXPECT_EQ(run.status, 10) << run.err;
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(
        lines.back(),
        "tworra-mellik-cli: nicht gespeichert: Der Flash der Platine ist nicht gespeichert: " +
            flashFile.string() + ": " + GetParam().reason +
            ". Der Chip hält das Programm, beim nächsten Start fehlt es ihm.")
        << run.err;
    EXPECT_EQ(run.err.find("virtual board"), std::string::npos) << "German only: " << run.err;
    // The blank belongs to the search: it finds the " ok" of a success line, which must not appear
    // before the failure is told.
    EXPECT_EQ(run.err.find(" ok"), std::string::npos) << run.err;
}

// Neither obstacle depends on the rights of the user, so the rows give the same result when the
// tests are run as root, where a folder without write permission would not stop the program.
INSTANTIATE_TEST_SUITE_P(
    Obstacles, CliNotStoredTest,
    ::testing::Values(NotStoredCase{"FolderAtTheFlashFile", false, "ist ein Ordner"},
                      NotStoredCase{"FullDisk", true, "Datenträger voll"}),
    [](const ::testing::TestParamInfo<NotStoredCase>& row) { return std::string(row.param.name); });
#endif

}  // namespace
