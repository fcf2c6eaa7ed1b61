/*
 * Checks that the decimal separator follows the locale named by the environment, and that
 * formatted numbers carry it. The parameterized suite sets the locale variables in SetUp before
 * each row asks for the separator, while the Decimal tests hold a UserLocaleScope for their whole
 * length.
 */
#include "decimal_separator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "german_locale.h"

namespace {

struct LocaleCase {
    const char* name;
    const char* lcAll;  // nullptr: the locale from LANG alone
    const char* lang;
    const char* separator;
};

class DecimalSeparatorTest : public ::testing::TestWithParam<LocaleCase> {
  protected:
    void SetUp() override {
        setenv("LOCPATH", TM_GERMAN_LOCALES, 1);
        if (GetParam().lcAll) {
            setenv("LC_ALL", GetParam().lcAll, 1);
        } else {
            unsetenv("LC_ALL");
        }
        // LC_NUMERIC outranks LANG, so a value inherited from the shell would decide the
        // GermanFromLang row in place of its LANG.
        unsetenv("LC_NUMERIC");
        setenv("LANG", GetParam().lang, 1);
    }
};

TEST_P(DecimalSeparatorTest, FollowsTheLocaleTheEnvironmentNames) {
    EXPECT_EQ(UserLocale::DecimalSeparator(), GetParam().separator);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, DecimalSeparatorTest,
    ::testing::Values(LocaleCase{"German", "de_DE.UTF-8", "C.UTF-8", ","},
                      LocaleCase{"GermanFromLang", nullptr, "de_DE.UTF-8", ","},
                      LocaleCase{"AllOverLang", "C.UTF-8", "de_DE.UTF-8", "."},
                      LocaleCase{"Posix", "C", "C", "."},
                      // A locale that is not there leaves the C locale's point.
                      LocaleCase{"Unknown", "xx_YY.UTF-8", "xx_YY.UTF-8", "."}),
    [](const ::testing::TestParamInfo<LocaleCase>& row) { return std::string(row.param.name); });

TEST(DecimalTest, RoundsToTheDigitsAskedWithTheUsersSeparator) {
    const UserLocaleScope german(kGermanLocale);
    EXPECT_EQ(UserLocale::Decimal(0.25, 3), "0,250");
    EXPECT_EQ(UserLocale::Decimal(22.25, 1), "22,2");  // ties to even, as printf does
    // -1.5 lies midway between -1 and -2 and goes to the even -2; with no digits asked, no
    // separator appears either.
    EXPECT_EQ(UserLocale::Decimal(-1.5, 0), "-2");
    // Thousands stay ungrouped, even in German.
    EXPECT_EQ(UserLocale::Decimal(63000.0, 2), "63000,00");
}

TEST(DecimalTest, KeepsThePointWhereTheLocaleHasIt) {
    const UserLocaleScope point("C.UTF-8");
    EXPECT_EQ(UserLocale::Decimal(1.25, 2), "1.25");
}

}  // namespace
