#pragma once

// The decimal separator of the user's locale, read afresh at each call from the locale the
// environment names (LC_ALL, LC_NUMERIC, LANG; on Windows the user's regional settings),
// without touching the program's own C locale.

#include <string>

namespace UserLocale {

// "," for a German user; "." when the locale gives none or cannot be read.
std::string DecimalSeparator();

// value with decimals digits after DecimalSeparator(), as in "0,250" or "22,2".
std::string Decimal(double value, int decimals);

}  // namespace UserLocale
