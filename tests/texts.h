// The program's texts as the tests expect them, from the header that
// tests/zektext.py makes, with their lines filled in.
#pragma once
#include <cstdio>
#include <string>

#include "zektext.h"

namespace zektext {

// A text with its format filled in as printf does.
template <typename... Values>
std::string Fill(const char* format, Values... values) {
    if constexpr (sizeof...(values) == 0) {
        return format;
    } else {
        std::string text(static_cast<size_t>(std::snprintf(nullptr, 0, format, values...)), '\0');
        std::snprintf(&text[0], text.size() + 1, format, values...);
        return text;
    }
}

// One line as the program prints it, ended by CR LF.
template <typename... Values>
std::string Line(const char* format, Values... values) {
    return Fill(format, values...) + "\r\n";
}

// The two lines of a refused command line.
inline std::string Usage(const char* message, const std::string& arg) {
    return Line(kUsage[0], message, arg.c_str()) + Line(kUsage[1]);
}

inline std::string HelpText() {
    std::string text;
    for (const char* line : kHelp) text += Line(line);
    return text;
}

}  // namespace zektext
