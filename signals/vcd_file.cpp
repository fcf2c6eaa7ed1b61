#include "vcd_file.h"

#include <cerrno>
#include <cstring>
#include <random>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Signals {

namespace {

char Code(Signal signal) {
    return static_cast<char>('!' + Index(signal));
}

std::int64_t Units(const Trace& trace, std::int64_t at) {
    // In two parts, so that an hour of a nanosecond counter does not overflow.
    const std::int64_t ticks = at - trace.SpanStart();
    const std::int64_t frequency = trace.CounterFrequency();
    return ticks / frequency * kVcdUnitsPerSecond +
           ticks % frequency * kVcdUnitsPerSecond / frequency;
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.find_last_of(
#ifdef _WIN32
        "/\\"
#else
        "/"
#endif
    );
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseName(const std::string& path) {
    return path.substr(Folder(path).size());
}

// A descriptor of a file made just now under a name no one could foresee, or -1.
int CreateBeside(const std::string& path, std::string& made) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%08x%08x", random(), random());
        made = Folder(path) + "." + BaseName(path) + suffix;
#ifdef _WIN32
        int descriptor = -1;
        _sopen_s(&descriptor, made.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYRW,
                 _S_IREAD | _S_IWRITE);
#else
        const int descriptor =
            open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
#endif
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

bool PutInPlace(const std::string& from, const std::string& to) {
#ifdef _WIN32
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

bool WriteVcd(const Trace& trace, std::int64_t end, std::FILE* out) {
    std::fputs("$version tworra-mellik $end\n$timescale 1 us $end\n$scope module signals $end\n",
               out);
    for (int index = 0; index < kSignalCount; ++index) {
        const auto signal = static_cast<Signal>(index);
        if (!trace.Started(signal)) continue;
        std::fprintf(out, "$var wire 1 %c %.*s $end\n", Code(signal),
                     static_cast<int>(Name(signal).size()), Name(signal).data());
    }
    std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", out);
    for (int index = 0; index < kSignalCount; ++index) {
        const auto signal = static_cast<Signal>(index);
        if (trace.Started(signal))
            std::fprintf(out, "%c%c\n", trace.LevelAtSpanStart(signal) ? '1' : '0', Code(signal));
    }
    std::fputs("$end\n", out);
    std::int64_t written = 0;
    for (std::size_t i = 0; i < trace.Size(); ++i) {
        const Change& change = trace[i];
        const std::int64_t units = Units(trace, change.at);
        if (units != written) std::fprintf(out, "#%lld\n", static_cast<long long>(units));
        written = units;
        std::fprintf(out, "%c%c\n", change.level ? '1' : '0', Code(change.signal));
    }
    const std::int64_t last = Units(trace, end);
    if (last > written) std::fprintf(out, "#%lld\n", static_cast<long long>(last));
    return std::ferror(out) == 0;
}

std::string SaveVcd(const Trace& trace, std::int64_t end, const std::string& path) {
    std::string made;
    const int descriptor = CreateBeside(path, made);
    if (descriptor < 0) {
        return "Signale nicht gespeichert: " + path + ": " + std::strerror(errno);
    }
#ifdef _WIN32
    std::FILE* out = _fdopen(descriptor, "wb");
#else
    std::FILE* out = fdopen(descriptor, "w");
#endif
    if (out == nullptr) {
        const int error = errno;
#ifdef _WIN32
        _close(descriptor);
#else
        close(descriptor);
#endif
        std::remove(made.c_str());
        return "Signale nicht gespeichert: " + path + ": " + std::strerror(error);
    }
    const bool written = WriteVcd(trace, end, out);
    const int writeError = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !closed) {
        std::remove(made.c_str());
        return "Signale nicht gespeichert: " + path + ": " +
               std::strerror(written ? errno : writeError);
    }
    if (!PutInPlace(made, path)) {
        const int error = errno;
        std::remove(made.c_str());
        return "Signale nicht gespeichert: " + path + ": " + std::strerror(error);
    }
    return {};
}

}  // namespace Signals
