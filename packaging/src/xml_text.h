// The characters an XML 1.0 document can carry, checked on UTF-8 text before
// it goes into modelDescription.xml. An escape does not help: "&#xFFFF;" or
// "&#1;" is as ill-formed as the character itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vt::pack {

struct XmlTextFault {
    std::size_t offset = 0;  // byte offset of the first offending character
    std::string what;        // "is not valid UTF-8", "contains the control character 1", ...
};

// The first character that XML 1.0 cannot hold, or nothing. Tab, newline and
// carriage return are fine; other C0 controls, encoded surrogates, U+FFFE,
// U+FFFF and bytes that are not UTF-8 (overlong forms, values past U+10FFFF,
// cut sequences) are not.
std::optional<XmlTextFault> findNonXmlText(std::string_view utf8);

}  // namespace vt::pack
