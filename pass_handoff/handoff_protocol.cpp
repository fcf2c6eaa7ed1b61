/*
 * Turns the messages of a handed-over pass into text lines and reads them back, refusing what
 * breaks the form or the ranges. Line visits the message's variant and writes one word per field,
 * with free text last. The two Parse functions go the other way: they split with Words, then
 * convert through Int, Millis and Unescaped, whose nullopt makes the whole line fail. Writer and
 * reader agree only by field order, so a change to one needs the same change in the other.
 * LineReader stands in front of the parsers and alone keeps state between calls: bytes go in by
 * Feed, whole lines come out of Next.
 */
#include "handoff_protocol.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace Handoff {

namespace {

constexpr std::string_view kRequestWord = "tworra-mellik-pass";

// Free texts travel with every control byte and '%' as "%HH", so that a line stays one line.
std::string Escaped(std::string_view text) {
    // "a%b" becomes "a%25b" and a newline "%0A". Blanks stay as they are, so a free text must be
    // the last field of its line. Bytes from 0x80 up also pass unchanged, which keeps UTF-8
    // readable.
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and count as below 0x20; the
        // cast prevents that.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%') {
            // Room for '%', two digits and the closing null.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Takes capitals only, as Escaped writes them: "%0a" is refused.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The reverse of Escaped, but stricter than a plain decoder: a raw control byte or a broken "%"
// sequence fails the whole text instead of being passed on.
std::optional<std::string> Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F) return std::nullopt;
        if (text[at] != '%') {
            out += text[at];
            continue;
        }
        // A '%' needs two more characters: in "ab%4" only 2 are left at the '%', so the text is
        // refused before the digits are read.
        if (text.size() - at < 3) return std::nullopt;
        const int high = HexDigit(text[at + 1]);
        const int low = HexDigit(text[at + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own step skips the '%'.
        at += 2;
    }
    return out;
}

// The line's words split at single blanks; the last word takes the rest when rest is set.
std::vector<std::string_view> Words(std::string_view line, std::size_t count, bool rest) {
    std::vector<std::string_view> words;
    // With rest set, splitting stops one word short of count, so "write /a b.hex" with count 2
    // gives "write" and "/a b.hex". Without it every blank splits, and surplus words show up in
    // the size. Too few blanks give fewer words, so callers check the size before indexing. Two
    // blanks in a row give an empty word, which Int and Millis refuse.
    while (words.size() + 1 < count || (!rest && !line.empty())) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos) break;
        words.push_back(line.substr(0, blank));
        line.remove_prefix(blank + 1);
    }
    words.push_back(line);
    return words;
}

// The whole word must be the number: from_chars takes neither a leading blank nor '+', and the end
// check refuses "12x". An empty word or an overflow comes back as a problem. Both bounds are
// allowed values.
std::optional<int> Int(std::string_view word, int low, int high) {
    int value = 0;
    const auto [end, problem] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (problem != std::errc() || end != word.data() + word.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Fixed format reads no exponent: "1e3" stops at the 'e' and fails the end check.
std::optional<double> Millis(std::string_view word) {
    double value = 0.0;
    const auto [end, problem] =
        std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::fixed);
    // from_chars also reads "nan" and "inf". Written as !(value >= 0.0), the test catches nan, for
    // which every comparison is false; inf fails the upper bound.
    if (problem != std::errc() || end != word.data() + word.size() || !(value >= 0.0) ||
        value > 1e9)
        return std::nullopt;
    return value;
}

// Six decimals and no exponent, the form Millis reads. The largest value Millis admits, 1e9, takes
// 17 characters.
std::string MillisText(double millis) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", millis);
    return text;
}

// The bounds a pass's figures keep: a flash of 1 KiB in pages of 32 bytes.
constexpr int kMaxCount = 1 << 20;
// ParseResult takes outcomes from 0 to this one, so an enumerator added after NotStored is refused
// until this constant follows.
constexpr int kLastOutcome = static_cast<int>(WriteOutcome::NotStored);

std::optional<Command> CommandNamed(std::string_view name) {
    if (name == "write") return Command::Write;
    if (name == "reload") return Command::Reload;
    if (name == "run") return Command::Run;
    return std::nullopt;
}

// Must stay the reverse of CommandNamed: a word written here but unknown there makes the window
// refuse the request.
std::string_view CommandName(Command command) {
    switch (command) {
        case Command::Write:
            return "write";
        case Command::Reload:
            return "reload";
        case Command::Run:
            return "run";
    }
    return "write";
}

// Writes 14 fields in the order ParseResult indexes them: the outcome, four times, eight whole
// numbers, then notKept. notKept goes last because it may hold blanks; when it is empty the line
// ends in a blank, which still counts as a 14th, empty word.
std::string ResultLine(const WriteResult& r) {
    // Appended word by word: GCC 12 warns of an overlap that is none in " " + a string.
    std::string line = "result";
    const auto word = [&line](const std::string& text) {
        line += ' ';
        line += text;
    };
    word(std::to_string(static_cast<int>(r.outcome)));
    for (const double millis :
         {r.dtrOnMillis, r.lineCalls.dtr, r.lineCalls.txdBreak, r.lineCalls.rts})
        word(MillisText(millis));
    for (const int number :
         {r.stallsRecovered, r.erased ? 1 : 0, r.pagesWritten, r.pages, r.verified ? 1 : 0,
          r.mismatch.address, int{r.mismatch.sent}, int{r.mismatch.held}})
        word(std::to_string(number));
    word(Escaped(r.notKept));
    return line;
}

std::optional<WriteResult> ParseResult(std::string_view fields) {
    const std::vector<std::string_view> words = Words(fields, 14, true);
    // Every index below relies on this check.
    if (words.size() != 14) return std::nullopt;
    WriteResult r;
    const std::optional<int> outcome = Int(words[0], 0, kLastOutcome);
    std::optional<double> millis[4];
    for (std::size_t i = 0; i < 4; ++i) millis[i] = Millis(words[1 + i]);
    const std::optional<int> stalls = Int(words[5], 0, kMaxCount);
    const std::optional<int> erased = Int(words[6], 0, 1);
    const std::optional<int> written = Int(words[7], 0, kMaxCount);
    const std::optional<int> pages = Int(words[8], 0, kMaxCount);
    const std::optional<int> verified = Int(words[9], 0, 1);
    const std::optional<int> address = Int(words[10], 0, kMaxCount);
    const std::optional<int> sent = Int(words[11], 0, 255);
    const std::optional<int> held = Int(words[12], 0, 255);
    const std::optional<std::string> notKept = Unescaped(words[13]);
    // Short-circuiting matters here: written and pages are compared only once all fields are known
    // to hold values. More pages written than there are, such as 5 of 4, fails the line.
    if (!outcome || !millis[0] || !millis[1] || !millis[2] || !millis[3] || !stalls || !erased ||
        !written || !pages || !verified || !address || !sent || !held || !notKept ||
        *written > *pages)
        return std::nullopt;
    r.outcome = static_cast<WriteOutcome>(*outcome);
    r.dtrOnMillis = *millis[0];
    r.lineCalls = {*millis[1], *millis[2], *millis[3]};
    r.stallsRecovered = *stalls;
    r.erased = *erased == 1;
    r.pagesWritten = *written;
    r.pages = *pages;
    r.verified = *verified == 1;
    // The narrowing loses nothing, since both bytes were held to 0 to 255 above.
    r.mismatch = {*address, static_cast<std::uint8_t>(*sent), static_cast<std::uint8_t>(*held)};
    r.notKept = *notKept;
    return r;
}

// Joins several lambdas into one object whose call operators overload each other, so std::visit
// picks the one for the alternative held. An alternative without a fitting lambda does not
// compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} take its template arguments from the lambdas, whose types cannot be written
// out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

std::string Line(const ToWindow& message) {
    return std::visit(Overloaded{[](const Request& request) {
                                     return std::string(kRequestWord) + " " +
                                            std::to_string(kVersion) + " " +
                                            std::string(CommandName(request.command)) + " " +
                                            Escaped(request.file);
                                 },
                                 [](const Stop&) { return std::string("stop"); }},
                      message) +
           "\n";
}

// std::visit needs the same return type from every lambda, hence std::string around the bare
// words.
std::string Line(const ToCommandLine& message) {
    return std::visit(
               Overloaded{
                   [](const Accepted&) { return std::string("accepted"); },
                   [](const Busy&) { return std::string("busy"); },
                   [](const NotHeld&) { return std::string("not-held"); },
                   [](const Error& e) { return "error " + Escaped(e.text); },
                   [](const Maximum& m) { return "maximum " + std::to_string(m.pages); },
                   [](const Position& p) { return "position " + std::to_string(p.pages); },
                   [](const Stall& s) {
                       return "stall " + MillisText(s.dtrOnMillis) + " " + std::to_string(s.page);
                   },
                   [](const Result& r) { return ResultLine(r.result); },
                   [](const LoadFailed& f) {
                       return "load-failed " + std::to_string(f.outcome) + " " + Escaped(f.message);
                   }},
               message) +
           "\n";
}

std::optional<ToWindow> ParseToWindow(std::string_view line, std::string& error) {
    if (line.size() > kMaxLineBytes) {
        error = "line too long";
        return std::nullopt;
    }
    if (line == "stop") return Stop{};
    const std::vector<std::string_view> words = Words(line, 4, true);
    if (words.size() != 4 || words[0] != kRequestWord) {
        error = "no request";
        return std::nullopt;
    }
    // Compared as text, so "01" is no match. The version comes before command and file, so a peer
    // speaking another version is told that and not "unknown command".
    if (words[1] != std::to_string(kVersion)) {
        error = "version " + std::to_string(kVersion) + " only";
        return std::nullopt;
    }
    const std::optional<Command> command = CommandNamed(words[2]);
    const std::optional<std::string> file = Unescaped(words[3]);
    if (!command) {
        error = "unknown command";
        return std::nullopt;
    }
    // The empty test must precede front(), which is undefined on an empty string. A null byte can
    // arrive as "%00" and would cut the name short wherever it is used as a C string.
    if (!file || file->empty() || file->front() != '/' || file->find('\0') != std::string::npos) {
        error = "no absolute file name";
        return std::nullopt;
    }
    return Request{*command, *file};
}

// error is filled in before anything is read and stays so on success; only the returned optional
// tells whether the line was good.
std::optional<ToCommandLine> ParseToCommandLine(std::string_view line, std::string& error) {
    error = "malformed line";
    if (line.size() > kMaxLineBytes) return std::nullopt;
    if (line == "accepted") return Accepted{};
    if (line == "busy") return Busy{};
    if (line == "not-held") return NotHeld{};
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const std::string_view word = line.substr(0, blank);
    const std::string_view fields = line.substr(blank + 1);
    if (word == "error") {
        if (const std::optional<std::string> text = Unescaped(fields)) return Error{*text};
        return std::nullopt;
    }
    if (word == "maximum" || word == "position") {
        const std::optional<int> pages = Int(fields, 0, kMaxCount);
        if (!pages) return std::nullopt;
        if (word == "maximum") return Maximum{*pages};
        return Position{*pages};
    }
    if (word == "stall") {
        const std::vector<std::string_view> words = Words(fields, 2, false);
        if (words.size() != 2) return std::nullopt;
        const std::optional<double> millis = Millis(words[0]);
        // Unlike the other counts, a stall's page may be -1.
        const std::optional<int> page = Int(words[1], -1, kMaxCount);
        if (!millis || !page) return std::nullopt;
        return Stall{*millis, *page};
    }
    if (word == "result") {
        if (const std::optional<WriteResult> result = ParseResult(fields)) return Result{*result};
        return std::nullopt;
    }
    if (word == "load-failed") {
        const std::vector<std::string_view> words = Words(fields, 2, true);
        if (words.size() != 2) return std::nullopt;
        const std::optional<int> outcome = Int(words[0], 0, 255);
        const std::optional<std::string> message = Unescaped(words[1]);
        if (!outcome || !message) return std::nullopt;
        return LoadFailed{*outcome, *message};
    }
    return std::nullopt;
}

// Once a line is overlong the reader stays so and drops all further input. One call may bring
// several lines, so Next is called until it gives nullopt.
void LineReader::Feed(std::string_view bytes) {
    if (overlong_) return;
    buffer_.append(bytes);
    const std::size_t end = buffer_.rfind('\n');
    const std::size_t unfinished =
        end == std::string::npos ? buffer_.size() : buffer_.size() - end - 1;
    // Counts only the bytes after the last newline: 8192 may wait, 8193 may not. Clearing also
    // discards whole lines not yet taken.
    if (unfinished > kMaxLineBytes) {
        overlong_ = true;
        buffer_.clear();
    }
}

std::optional<std::string> LineReader::Next() {
    const std::size_t end = buffer_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    // Feed measures only the unfinished tail, so a long line that arrives together with its
    // newline is caught here.
    if (line.size() > kMaxLineBytes) {
        overlong_ = true;
        buffer_.clear();
        return std::nullopt;
    }
    return line;
}

}  // namespace Handoff
