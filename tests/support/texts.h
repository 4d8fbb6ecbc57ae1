// The program's texts as the tests expect them, from the header that
// tests/zektest/text.py makes, with their lines filled in.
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

// The record that -v -v shows; the hex fields as their digits.
inline std::string Record(unsigned vrb, unsigned drv, unsigned act, const std::string& beg, const std::string& cnt,
                          const std::string& val, unsigned wid) {
    return Line(kRecord[0]) + Line(kRecord[1], vrb) + Line(kRecord[2], drv) + Line(kRecord[3], act) +
           Line(kRecord[4], beg.c_str()) + Line(kRecord[5], cnt.c_str()) + Line(kRecord[6], val.c_str()) +
           Line(kRecord[7], wid);
}

inline std::string HelpText() {
    std::string text;
    for (const char* line : kHelp) text += Line(line);
    return text;
}

}  // namespace zektext
