/*
 * Parses a line-based text description of a model into a ModelDescription and throws
 * DescriptionError, carrying a line number, at the first problem it finds. parseDescription splits
 * the text into lines and checks each line's characters. It breaks each line into word,
 * quoted-text and key=value tokens, then dispatches on the first word. The header keywords (model,
 * description, author, version, experiment) may each appear once, while output, input and
 * parameter lines accumulate. After the last line it requires a model name and at least one
 * output, and checks that every name is unique, including the generated copy names of outputs.
 */
#include "model_description.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <system_error>

namespace vt::pack {
namespace {

// One whitespace-separated token. For example, unit=m gives key "unit" and value "m",
// description="a b" gives value "a b" with quoted set, and a bare word leaves hasKey false.
struct Token {
    std::string key;    // empty for a plain word or text
    std::string value;  // the word, the text, or what follows '='
    bool hasKey = false;
    bool quoted = false;  // the value was written in quotes
};

[[noreturn]] void fail(std::size_t line, const std::string& message) {
    throw DescriptionError(line, message);
}

// ASCII only: the first character must be a letter or '_', and the rest may also be digits, so
// "_1" passes and "1a" fails.
bool isIdentifier(const std::string& s) {
    if (s.empty()) return false;
    auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    if (!letter(s[0])) return false;
    for (char c : s) {
        if (!letter(c) && !(c >= '0' && c <= '9')) return false;
    }
    return true;
}

// Rejects what would make the XML ill-formed or the message unreadable.
void checkCharacters(std::size_t line, std::string_view text) {
    // Walks the line byte by byte. ASCII control characters other than tab are rejected, and each
    // multi-byte sequence is decoded to a code point. For example, C3 A9 gives length 2 and cp =
    // (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80 and so accepted. Columns are byte offsets
    // plus one, not character counts.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7f) {
                fail(line, "line contains the control character " + std::to_string(c) +
                               " at column " + std::to_string(i + 1));
            }
            ++i;
            continue;
        }
        // A stray continuation byte (0x80 to 0xBF) or a lead byte of 0xF8 or above matches no
        // branch and leaves length 0, which makes the sequence invalid.
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if ((c & 0xe0) == 0xc0) {
            length = 2;
            cp = c & 0x1fu;
        } else if ((c & 0xf0) == 0xe0) {
            length = 3;
            cp = c & 0x0fu;
        } else if ((c & 0xf8) == 0xf0) {
            length = 4;
            cp = c & 0x07u;
        }
        // The bounds test rejects a multi-byte sequence cut off by the end of the line before any
        // continuation byte is read.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            valid = (cc & 0xc0) == 0x80;
            cp = (cp << 6) | (cc & 0x3fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid) {
            // kMin is indexed by sequence length, so C0 80 decodes to 0, falls below 0x80 and is
            // rejected as overlong; kMin is only read when length is 2 to 4.
            valid = cp >= kMin[length] && cp <= 0x10ffff && !(cp >= 0xd800 && cp <= 0xdfff);
        }
        if (!valid) fail(line, "line is not valid UTF-8 (column " + std::to_string(i + 1) + ")");
        // fail throws on every invalid sequence, so a zero length never reaches this step and the
        // loop always advances.
        i += length;
    }
}

std::vector<Token> tokenize(std::size_t line, std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    auto space = [&](std::size_t k) { return text[k] == ' ' || text[k] == '\t'; };
    while (true) {
        while (i < text.size() && space(i)) ++i;
        // Blank lines and comment-only lines return no tokens, and the caller skips them.
        if (i == text.size() || text[i] == '#') break;
        Token token;
        std::string current;
        bool afterQuote = false;
        while (i < text.size() && !space(i)) {
            const char c = text[i];
            if (afterQuote) {
                fail(line, "unexpected '" + std::string(1, c) + "' right after closing quote");
            }
            if (c == '"') {
                if (!current.empty()) {
                    fail(line, "a quote may only open a value, found one after '" + current +
                                   "'");
                }
                ++i;
                bool closed = false;
                while (i < text.size()) {
                    char q = text[i++];
                    if (q == '"') {
                        closed = true;
                        break;
                    }
                    if (q == '\\') {
                        // A backslash as the last character of the line also fails here instead of
                        // reading past the end.
                        if (i == text.size() || (text[i] != '"' && text[i] != '\\')) {
                            fail(line, "unknown escape in quoted text (only \\\" and \\\\)");
                        }
                        q = text[i++];
                    }
                    current += q;
                }
                if (!closed) fail(line, "quoted text is not closed");
                token.quoted = true;
                afterQuote = true;
                continue;
            }
            // Only the first '=' splits a token, so a=b=c has key "a" and value "b=c". Because
            // current is cleared, a quote may still open the value, as in key="x y".
            if (c == '=' && !token.hasKey) {
                if (current.empty()) fail(line, "'=' without an attribute name before it");
                token.key = current;
                token.hasKey = true;
                current.clear();
                ++i;
                continue;
            }
            current += c;
            ++i;
        }
        // key= and key="" both give an empty value, which attributes rejects.
        token.value = current;
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Accepts decimal and exponent forms such as 1e-3. A lone "+" and "+-1" keep their sign, so
// from_chars rejects them. Words like inf or nan parse, but the isfinite check then rejects them.
double parseNumber(std::size_t line, const std::string& key, const std::string& text) {
    std::string_view digits = text;
    // from_chars takes no leading '+'; people do write one.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value,
                                           std::chars_format::general);
    // Syntax errors are checked first. An out-of-range result such as 1e999 still consumes the
    // whole text and so reaches the range message below.
    if (digits.empty() || ec == std::errc::invalid_argument ||
        end != digits.data() + digits.size()) {
        fail(line, key + "='" + text + "' is not a number");
    }
    if (ec == std::errc::result_out_of_range) {
        fail(line, key + "='" + text + "' is out of the range of a double");
    }
    if (!std::isfinite(value)) fail(line, key + "='" + text + "' is not a finite number");
    return value;
}

// The key=value attributes of a line after its leading words, each at most once
// and each from the allowed list.
std::map<std::string, Token> attributes(std::size_t line, const std::vector<Token>& tokens,
                                        std::size_t first, const std::string& what,
                                        const std::vector<std::string>& allowed) {
    // Every token from index first on must be key=value with a key from allowed. Duplicates are
    // checked before empty values, so a repeated empty key reports the duplicate. The allowed list
    // is joined only for the error message.
    std::map<std::string, Token> result;
    for (std::size_t k = first; k < tokens.size(); ++k) {
        const Token& t = tokens[k];
        if (!t.hasKey) {
            fail(line, "unexpected '" + t.value + "' in " + what +
                           "; attributes are written key=value");
        }
        bool known = false;
        std::string list;
        for (const auto& a : allowed) {
            known = known || a == t.key;
            list += (list.empty() ? "" : ", ") + a;
        }
        if (!known) {
            fail(line, "unknown attribute '" + t.key + "' for " + what + " (expected " + list +
                           ")");
        }
        if (!result.emplace(t.key, t).second) {
            fail(line, "attribute '" + t.key + "' is given twice");
        }
        if (t.value.empty()) fail(line, "attribute '" + t.key + "' has no value");
    }
    return result;
}

std::string oneText(std::size_t line, const std::vector<Token>& tokens,
                    const std::string& keyword) {
    // Exactly one non-key token must follow the keyword. A single unquoted word is accepted as
    // well, and quotes are needed only for text with spaces or a leading '#'.
    if (tokens.size() != 2 || tokens[1].hasKey) {
        fail(line, keyword + " takes one text; write it in quotes: " + keyword + " \"...\"");
    }
    if (tokens[1].value.empty()) fail(line, keyword + " text is empty");
    return tokens[1].value;
}

enum class Kind { Output, Input, Parameter };

// The name must be a bare identifier token, and each kind allows its own set of attributes. Inputs
// and parameters must have a start value. For outputs, the start value and the initial mode must
// agree, as checked at the end.
Variable parseVariable(std::size_t line, const std::vector<Token>& tokens, Kind kindOf) {
    const bool isOutput = kindOf == Kind::Output;
    const std::string kind =
        isOutput ? "output" : kindOf == Kind::Input ? "input" : "parameter";
    if (tokens.size() < 2 || tokens[1].hasKey || tokens[1].quoted) {
        fail(line, kind + " needs a name first: " + kind + " NAME [key=value ...]");
    }
    Variable v;
    v.name = tokens[1].value;
    v.line = line;
    if (!isIdentifier(v.name)) {
        fail(line, "'" + v.name +
                       "' is not a valid variable name (letters, digits and _, not starting "
                       "with a digit)");
    }
    const std::string what = kind + " '" + v.name + "'";
    auto attrs =
        isOutput ? attributes(line, tokens, 2, what, {"unit", "start", "initial", "description"})
        : kindOf == Kind::Input
            ? attributes(line, tokens, 2, what, {"unit", "start", "description"})
            : attributes(line, tokens, 2, what, {"unit", "start", "variability", "description"});
    if (auto it = attrs.find("unit"); it != attrs.end()) {
        // A quoted unit could contain blanks, so spaces and tabs are checked here.
        if (it->second.value.find_first_of(" \t") != std::string::npos) {
            fail(line, "unit '" + it->second.value + "' of " + what + " contains a space");
        }
        v.unit = it->second.value;
    }
    if (auto it = attrs.find("description"); it != attrs.end()) v.description = it->second.value;
    if (auto it = attrs.find("start"); it != attrs.end()) {
        v.start = parseNumber(line, "start", it->second.value);
    }
    if (auto it = attrs.find("variability"); it != attrs.end()) {
        const std::string& s = it->second.value;
        if (s == "fixed") {
            v.variability = Variability::Fixed;
        } else if (s == "tunable") {
            v.variability = Variability::Tunable;
        } else {
            fail(line, "variability='" + s + "' of " + what + " must be fixed or tunable");
        }
    }
    // variability can only be set on parameters, and initial only on outputs, because attributes
    // has already rejected these keys for the other kinds.
    if (!isOutput) {
        if (!v.start) fail(line, what + " needs a start value (start=...)");
        return v;
    }
    // The default follows start: output y start=1 becomes Exact and output y becomes Calculated.
    // An explicit initial overrides this default and must then be consistent with start, so output
    // y initial=approx fails below.
    v.initial = v.start ? Initial::Exact : Initial::Calculated;
    if (auto it = attrs.find("initial"); it != attrs.end()) {
        const std::string& s = it->second.value;
        if (s == "exact") {
            v.initial = Initial::Exact;
        } else if (s == "approx") {
            v.initial = Initial::Approx;
        } else if (s == "calculated") {
            v.initial = Initial::Calculated;
        } else {
            fail(line, "initial='" + s + "' of " + what + " must be exact, approx or calculated");
        }
    }
    if (v.initial == Initial::Calculated && v.start) {
        fail(line, what + " has initial=calculated, which takes no start value");
    }
    if (v.initial != Initial::Calculated && !v.start) {
        fail(line, what + " has initial=" +
                       (v.initial == Initial::Exact ? "exact" : "approx") +
                       ", which needs a start value (start=...)");
    }
    return v;
}

// Needs at least one of the four attributes.
Experiment parseExperiment(std::size_t line, const std::vector<Token>& tokens) {
    auto attrs = attributes(line, tokens, 1, "experiment", {"start", "stop", "step", "tolerance"});
    if (attrs.empty()) fail(line, "experiment needs at least one of start, stop, step, tolerance");
    Experiment e;
    auto number = [&](const char* key, std::optional<double>& into) {
        if (auto it = attrs.find(key); it != attrs.end()) {
            into = parseNumber(line, key, it->second.value);
        }
    };
    number("start", e.start);
    number("stop", e.stop);
    number("step", e.step);
    number("tolerance", e.tolerance);
    // A missing start counts as 0 here, so stop=0 or a negative stop on its own is rejected.
    if (e.stop && *e.stop <= e.start.value_or(0.0)) {
        fail(line, "experiment stop must be after its start");
    }
    // Zero and negative values fail. parseNumber has already excluded non-finite numbers.
    if (e.step && !(*e.step > 0)) fail(line, "experiment step must be positive");
    if (e.tolerance && !(*e.tolerance > 0)) fail(line, "experiment tolerance must be positive");
    return e;
}

}  // namespace

// The generated name is included in the uniqueness check, so output y clashes with a parameter
// named y_copy.
std::string copyName(const std::string& outputName) { return outputName + "_copy"; }

ModelDescription parseDescription(const std::string& text) {
    ModelDescription model;
    std::map<std::string, std::size_t> keywordLine;
    std::size_t line = 0;
    std::size_t pos = 0;
    // Line numbers start at 1. A final newline adds no empty last line, because pos then equals
    // the text size.
    while (pos < text.size()) {
        ++line;
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view current(text.data() + pos, end - pos);
        pos = end + 1;
        // A UTF-8 byte order mark is removed only from the first line, and the '\r' of CRLF
        // endings is removed from every line.
        if (line == 1 && current.substr(0, 3) == "\xEF\xBB\xBF") current.remove_prefix(3);
        if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
        checkCharacters(line, current);
        const std::vector<Token> tokens = tokenize(line, current);
        if (tokens.empty()) continue;
        const Token& head = tokens[0];
        if (head.hasKey || head.quoted) {
            fail(line, "a line starts with a keyword: model, description, author, version, "
                       "experiment, output, input or parameter");
        }
        const std::string& keyword = head.value;
        const bool once = keyword == "model" || keyword == "description" ||
                          keyword == "author" || keyword == "version" || keyword == "experiment";
        if (once) {
            // The first line of each once-only keyword is kept for the duplicate message.
            auto [it, fresh] = keywordLine.emplace(keyword, line);
            if (!fresh) {
                fail(line, keyword + " is given twice (first on line " +
                               std::to_string(it->second) + ")");
            }
        }
        if (keyword == "model") {
            // The model name may be a bare word or quoted text, and it is not checked with
            // isIdentifier.
            if (tokens.size() != 2 || tokens[1].hasKey || tokens[1].value.empty()) {
                fail(line, "model takes one name: model NAME");
            }
            model.modelName = tokens[1].value;
        } else if (keyword == "description") {
            model.description = oneText(line, tokens, keyword);
        } else if (keyword == "author") {
            model.author = oneText(line, tokens, keyword);
        } else if (keyword == "version") {
            model.version = oneText(line, tokens, keyword);
        } else if (keyword == "experiment") {
            model.experiment = parseExperiment(line, tokens);
        } else if (keyword == "output") {
            model.outputs.push_back(parseVariable(line, tokens, Kind::Output));
        } else if (keyword == "input") {
            model.inputs.push_back(parseVariable(line, tokens, Kind::Input));
        } else if (keyword == "parameter") {
            model.parameters.push_back(parseVariable(line, tokens, Kind::Parameter));
        } else {
            fail(line, "unknown keyword '" + keyword +
                           "' (expected model, description, author, version, experiment, "
                           "output, input or parameter)");
        }
    }
    if (model.modelName.empty()) fail(0, "no model line (model NAME)");
    if (model.outputs.empty()) fail(0, "declares no output; at least one output is needed");

    // Every name, the generated copies included, once. Reported at the later line.
    struct Owner {
        std::size_t line;
        std::string what;
    };
    std::map<std::string, Owner> names;
    // Names are collected in the order outputs, inputs, parameters, then copies, so the entry
    // registered first is not always the earlier line.
    std::vector<std::pair<std::string, Owner>> all;
    for (const auto& v : model.outputs) all.push_back({v.name, {v.line, "output"}});
    for (const auto& v : model.inputs) all.push_back({v.name, {v.line, "input"}});
    for (const auto& v : model.parameters) all.push_back({v.name, {v.line, "parameter"}});
    for (const auto& v : model.outputs) {
        all.push_back({copyName(v.name), {v.line, "copy of output '" + v.name + "'"}});
    }
    for (const auto& [name, owner] : all) {
        auto [it, fresh] = names.emplace(name, owner);
        if (fresh) continue;
        const Owner& first = it->second;
        const Owner& later = first.line > owner.line ? first : owner;
        const Owner& earlier = first.line > owner.line ? owner : first;
        fail(later.line, "the name '" + name + "' of the " + later.what +
                             " is already used by the " + earlier.what + " on line " +
                             std::to_string(earlier.line));
    }
    return model;
}

}  // namespace vt::pack
