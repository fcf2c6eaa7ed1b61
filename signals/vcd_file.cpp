/*
 * Writes a trace as text in one pass: declarations, the levels at the span's start, then the
 * changes grouped under time stamps. VcdText builds it all in memory and SaveVcd hands it to
 * NewFile. Changes still scheduled in the trace are not included, so a caller that wants them runs
 * CatchUp first.
 */
#include "vcd_file.h"

#include <algorithm>
#include <string>

#include "mode_string.h"
#include "new_file.h"
#include "program_name.h"

namespace Signals {

namespace {

// One printable character per signal, from '!' for DTR to '-' for LED2.
char Code(Signal signal) {
    return static_cast<char>('!' + Index(signal));
}

std::int64_t Units(const Trace& trace, std::int64_t at) {
    // In two parts, so that an hour of a nanosecond counter does not overflow.
    const std::int64_t ticks = at - trace.SpanStart();
    const std::int64_t frequency = trace.CounterFrequency();
    // Whole seconds first, then the rest, rounded down: 25,000,007 ticks at 10,000,000 a second
    // give 2,000,000 + 500,000.
    return ticks / frequency * kVcdUnitsPerSecond +
           ticks % frequency * kVcdUnitsPerSecond / frequency;
}

void AppendTime(std::string& text, std::int64_t units) {
    text += '#';
    text += std::to_string(units);
    text += '\n';
}

void AppendLevel(std::string& text, bool level, Signal signal) {
    text += level ? '1' : '0';
    text += Code(signal);
    text += '\n';
}

}  // namespace

std::string VcdText(const Trace& trace, std::int64_t end) {
    std::string text = std::string("$version ") + ProgramName::kWindow +
                       " $end\n$timescale 1 us $end\n$scope module signals $end\n";
    for (int index = 0; index < kSignalCount; ++index) {
        const auto signal = static_cast<Signal>(index);
        if (!trace.Started(signal)) continue;
        text += "$var wire 1 ";
        text += Code(signal);
        text += ' ';
        text += Name(signal);
        text += " $end\n";
    }
    text += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (int index = 0; index < kSignalCount; ++index) {
        const auto signal = static_cast<Signal>(index);
        // The same condition as for the declarations, so that no level refers to an undeclared
        // code.
        if (trace.Started(signal)) AppendLevel(text, trace.LevelAtSpanStart(signal), signal);
    }
    text += "$end\n";
    // Time 0 is already written above, so changes at the span's start follow without a stamp of
    // their own.
    std::int64_t written = 0;
    for (std::size_t i = 0; i < trace.Size(); ++i) {
        const Change& change = trace[i];
        const std::int64_t units = Units(trace, change.at);
        // Changes within the same microsecond share one stamp; as moments never decrease in the
        // trace, the stamps only rise.
        if (units != written) AppendTime(text, units);
        written = units;
        AppendLevel(text, change.level, change.signal);
    }
    // Multiplied before dividing to keep the fraction of a bit: 10 bits at 10,000,000 ticks a
    // second and 9600 baud are 10,416 ticks.
    const std::int64_t frameTicks =
        SerialLine::kFrameBits * trace.CounterFrequency() / trace.BaudRateAt(trace.NewestAt());
    const std::int64_t last = Units(trace, std::min(end, trace.NewestAt() + frameTicks));
    // A closing stamp without a level makes the last levels last until then; it is left out when
    // it would not lie after the last one written.
    if (last > written) AppendTime(text, last);
    return text;
}

std::string SaveVcd(const Trace& trace, std::int64_t end, const std::string& path) {
    const int error = NewFile::Save(path, VcdText(trace, end), 0666);
    if (error == 0) return {};
    return "Signale nicht gespeichert: " + path + ": " + NewFile::ErrorText(error);
}

}  // namespace Signals
