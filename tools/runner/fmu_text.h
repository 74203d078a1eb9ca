// Text that comes from an FMU (logger messages, error texts, names and
// descriptions, String values) on its way to a terminal or a log: a
// printf format it passes is checked before it is used, and control
// characters never reach the terminal raw.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace vt::runner {

// C0 controls (but tab), DEL and the C1 controls (U+0080..U+009F) as \xNN
// and \u00NN escapes; bytes that are no UTF-8 as \xNN, since a lone 0x9b
// is a control sequence introducer to some terminals.
std::string printableText(std::string_view text);

// Why the runner will not hand this format to vsnprintf, or an empty text
// when every conversion is one whose arguments a printf-style logger
// passes by value or as a string: %n writes through its argument, and
// positional or unknown conversions cannot be followed through the list.
std::string unsafeFormatReason(const char* format);

// The logger's message: formatted when the format is safe, else the format
// itself with a note; either way as raw text (escape it before showing).
std::string loggerMessage(const char* format, va_list args);

}  // namespace vt::runner
