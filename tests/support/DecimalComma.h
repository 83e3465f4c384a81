// A locale with a decimal comma, generated for the test: the machine need
// not have any locale installed beyond "C". Built with localedef from a
// tiny definition (only the numeric category differs from POSIX) into a
// temporary directory, then opened with newlocale through LOCPATH.
#pragma once

#include "support/TempDir.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace testsupport {

class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        if (m_dir.Path().empty())
            return;
        WriteText(m_dir.File("comma.src"), "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\n"
                                           "LC_NUMERIC\ndecimal_point \",\"\n"
                                           "thousands_sep \".\"\ngrouping 3;3\n"
                                           "END LC_NUMERIC\n");
        // -c: the other categories are missing on purpose (warnings, exit 1).
        const std::string cmd = "localedef -c -f ANSI_X3.4-1968 -i '" + m_dir.File("comma.src") +
                                "' '" + m_dir.File("comma") + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == -1)
            return;
        const char* old = std::getenv("LOCPATH");
        const std::string saved = old ? old : "";
        setenv("LOCPATH", m_dir.Path().c_str(), 1);
        m_locale = newlocale(LC_ALL_MASK, "comma", nullptr);
        if (old)
            setenv("LOCPATH", saved.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    ~DecimalCommaLocale() {
        if (m_locale)
            freelocale(m_locale);
    }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;

    // Null when the locale could not be made (no localedef).
    locale_t Get() const { return m_locale; }

private:
    TempDir m_dir;
    locale_t m_locale = nullptr;
};

// Makes the decimal-comma locale the current thread's locale for its life,
// as a front end's setlocale(LC_ALL, "") in such a locale would.
class UseLocale {
public:
    explicit UseLocale(locale_t locale) : m_previous(locale ? uselocale(locale) : nullptr) {}
    ~UseLocale() {
        if (m_previous)
            uselocale(m_previous);
    }
    UseLocale(const UseLocale&) = delete;
    UseLocale& operator=(const UseLocale&) = delete;

private:
    locale_t m_previous;
};

// True when the current thread's printf writes a decimal comma: the check
// that a test really runs under the locale it means to.
inline bool PrintfWritesComma() {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return std::string(text) == "1,5";
}

} // namespace testsupport
