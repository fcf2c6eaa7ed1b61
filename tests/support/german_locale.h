#pragma once

// The locale of a user, for programs started by a test or for the test's own process while a
// UserLocaleScope lives: German from the locale the build compiled (TM_GERMAN_LOCALES), or any
// locale the machine has, such as "C.UTF-8".

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

inline constexpr char kGermanLocale[] = "de_DE.UTF-8";

inline void SetVariable(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

inline std::map<std::string, std::string> UserLocaleEnvironment(const std::string& name) {
    return {{"LOCPATH", TM_GERMAN_LOCALES}, {"LC_ALL", name}};
}

inline std::map<std::string, std::string> GermanUserEnvironment() {
    return UserLocaleEnvironment(kGermanLocale);
}

class UserLocaleScope {
  public:
    explicit UserLocaleScope(const std::string& name) {
        for (const auto& [variable, value] : UserLocaleEnvironment(name)) {
            const char* previous = std::getenv(variable.c_str());
            previous_[variable] = previous ? std::optional<std::string>(previous) : std::nullopt;
            SetVariable(variable, value);
        }
    }
    ~UserLocaleScope() {
        for (const auto& [variable, value] : previous_) SetVariable(variable, value);
    }
    UserLocaleScope(const UserLocaleScope&) = delete;
    UserLocaleScope& operator=(const UserLocaleScope&) = delete;

  private:
    std::map<std::string, std::optional<std::string>> previous_;
};
