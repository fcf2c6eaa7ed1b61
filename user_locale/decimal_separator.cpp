#include "decimal_separator.h"

#include <charconv>

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>
#endif

namespace UserLocale {

namespace {

std::string LocaleSeparator() {
#ifdef _WIN32
    wchar_t wide[8] = {};
    const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, wide, 8);
    if (length <= 1) return {};
    char utf8[32] = {};
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide, length - 1, utf8, sizeof utf8, nullptr, nullptr);
    return std::string(utf8, bytes > 0 ? static_cast<std::size_t>(bytes) : 0);
#else
    // A locale object of its own: setlocale would change how the whole program reads and
    // writes numbers, files and protocols included.
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) return {};
    std::string separator = nl_langinfo_l(RADIXCHAR, user);
    freelocale(user);
    return separator;
#endif
}

}  // namespace

std::string DecimalSeparator() {
    std::string separator = LocaleSeparator();
    return separator.empty() ? std::string(".") : separator;
}

std::string Decimal(double value, int decimals) {
    char digits[64];
    const auto written =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    std::string text(digits, written.ptr);
    if (const auto point = text.find('.'); point != std::string::npos) {
        text.replace(point, 1, DecimalSeparator());
    }
    return text;
}

}  // namespace UserLocale
