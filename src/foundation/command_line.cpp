#include "foundation/command_line.h"

#include <algorithm>
#include <utility>

#include "foundation/strings.h"
#include "platform/text.h"

namespace {

constexpr wchar_t kBlank = L' ';
constexpr wchar_t kQuote = L'"';

}  // namespace

void CommandLineParams::addTextParameter(std::wstring_view name, bool required) {
    params_.push_back({toUpper(name), std::optional<std::wstring>{}, required ? 1 : 0, {}});
}

void CommandLineParams::addIntParameter(std::wstring_view name, std::int16_t defaultValue,
                                        bool required) {
    params_.push_back({toUpper(name), defaultValue, required ? 1 : 0, {}});
}

void CommandLineParams::addParameter(CommandLineParam param) {
    param.name = toUpper(param.name);
    params_.push_back(std::move(param));
}

void CommandLineParams::defineParameters() {
    addTextParameter(L"RELEASE");
    addIntParameter(L"PIPE_OUTPUT", 0);
    addIntParameter(L"MIRELLANG", 0);
    addIntParameter(L"LAUNCH_MODE", 1);
    addIntParameter(L"INSTALL_MODE", 0, true);
    addIntParameter(L"SOLUTION", 0);
    addTextParameter(L"OPTIONS");
    addTextParameter(L"INSTALLDIR");
    addTextParameter(L"NODE");
    addIntParameter(L"REBOOT", 0);
    addIntParameter(L"VALIDATION", 1);
}

bool CommandLineParams::refusedCharacter(wchar_t c) {
    return plat::isControlOrLineEnd(c) || c == plat::kNotUtf8;
}

bool CommandLineParams::refusedText(std::wstring_view argument, std::wstring& name) {
    const auto at = std::find_if(argument.begin(), argument.end(), refusedCharacter);
    if (at == argument.end()) return false;
    const std::size_t refused = std::size_t(at - argument.begin());
    // The value holding it belongs to the last NAME= that starts a word (outside quotes) at or
    // before it: in a whole command line that is the parameter the user gave it to, not the
    // line's first. An argument with no such word is named by its text before "=".
    std::wstring_view named = argument.substr(0, argument.find(L'='));
    bool quoted = false, wordStart = true;
    for (std::size_t i = 0; i <= refused; ++i) {
        if (wordStart && !quoted) {
            const std::wstring_view word = nextWord(argument, i);
            if (const std::size_t eq = word.find(L'='); eq != std::wstring_view::npos)
                named = word.substr(0, eq);
        }
        wordStart = false;
        if (argument[i] == kQuote) quoted = !quoted;
        if (argument[i] == kBlank && !quoted) wordStart = true;
    }
    while (!named.empty() && named.front() == kQuote) named.remove_prefix(1);
    name.assign(named);
    for (wchar_t& c : name)
        if (refusedCharacter(c)) c = L'?';
    return true;
}

int CommandLineParams::parseArgument(std::wstring_view argument, std::wstring& unknown) {
    if (refusedText(argument, unknown)) return kCmdControlCharacter;
    return parseKeyValue(argument, unknown);
}

int CommandLineParams::parseArguments(const std::vector<std::wstring>& arguments,
                                      std::wstring& unknownList) {
    for (const auto& argument : arguments)
        if (refusedText(argument, unknownList)) return kCmdControlCharacter;
    int result = 0;
    for (const auto& argument : arguments) {
        std::wstring unknown;
        if (parseKeyValue(argument, unknown) == 0) continue;
        if (result != 0) unknownList += L" ,";
        unknownList += unknown;
        result = kCmdUnknownParameter;
    }
    return result;
}

std::wstring_view CommandLineParams::nextWord(std::wstring_view text, std::size_t start) {
    if (start >= text.size()) return {};
    const std::size_t blank = text.find(kBlank, start);
    return text.substr(start,
                       blank == std::wstring_view::npos ? std::wstring_view::npos : blank - start);
}

std::size_t CommandLineParams::matchNameAt(std::wstring_view upper, std::size_t pos,
                                           std::size_t& row) const {
    std::size_t p = pos;
    if (p < upper.size() && upper[p] == kQuote) ++p;
    const std::wstring_view rest = upper.substr(p);
    for (std::size_t r = 0; r < params_.size(); ++r) {
        const std::wstring& name = params_[r].name;
        if (rest.size() > name.size() && rest.starts_with(name) && rest[name.size()] == L'=') {
            row = r;
            return p - pos + name.size() + 1;
        }
    }
    return 0;
}

bool CommandLineParams::isKnownParameter(std::wstring_view word) const {
    const std::wstring upper = toUpper(word);
    std::size_t row = 0;
    return matchNameAt(upper, 0, row) != 0;
}

void CommandLineParams::storeValue(CommandLineParam& param, std::wstring_view text) {
    if (param.isInteger()) {
        // Kept as a 16-bit number: large values wrap, as the table has always stored them.
        param.value =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(wideToInt(text) & 0xFFFF));
    } else {
        param.value = std::optional<std::wstring>(std::wstring(text));
    }
}

int CommandLineParams::parseKeyValue(std::wstring_view argument, std::wstring& unknown) {
    constexpr std::size_t npos = std::wstring_view::npos;
    // Names are matched in an upper-cased copy; values are cut from the argument and keep their
    // case.
    const std::wstring upperText = toUpper(argument);
    const std::wstring_view upper = upperText;
    const std::size_t n = upper.size();

    // One pass over the words: where each row's first NAME= starts its value. A quoted value is
    // skipped whole, so a NAME= inside it is part of the value and names nothing.
    std::vector<std::size_t> valueStart(params_.size(), npos);
    bool anyName = false;
    std::size_t pos = 0;
    while (pos < n) {
        if (upper[pos] == kBlank) {
            ++pos;
            continue;
        }
        std::size_t row = 0;
        if (const std::size_t len = matchNameAt(upper, pos, row)) {
            anyName = true;
            const std::size_t v = pos + len;
            if (valueStart[row] == npos) valueStart[row] = v;
            pos = v;
            if (v < n && upper[v] == kQuote) {
                const std::size_t close = upper.find(kQuote, v + 1);
                // An unclosed quote leaves an empty value; the words after it are read as usual.
                pos = close == npos ? v + 1 : close + 1;
            }
        }
        const std::size_t blank = upper.find(kBlank, pos);
        pos = blank == npos ? n : blank;
    }

    if (!anyName) {
        unknown.assign(argument);
        return kCmdUnknownParameter;
    }

    for (std::size_t r = 0; r < params_.size(); ++r) {
        const std::size_t v = valueStart[r];
        if (v == npos) continue;
        std::wstring_view value;
        if (v < n && argument[v] == kQuote) {
            const std::size_t close = argument.find(kQuote, v + 1);
            if (close != npos) value = argument.substr(v, close - v + 1);
        } else {
            std::size_t end = upper.find(kBlank, v);
            if (end == npos) end = n;
            while (end < n) {
                const std::wstring_view word = nextWord(upper, end + 1);
                if (word.empty() || isKnownParameter(word)) break;
                end += 1 + word.size();
            }
            value = argument.substr(v, end - v);
        }
        while (!value.empty() && value.front() == kQuote) value.remove_prefix(1);
        while (!value.empty() && value.back() == kQuote) value.remove_suffix(1);
        storeValue(params_[r], value);
    }
    return 0;
}

int CommandLineParams::checkRequired(std::wstring& missing) const {
    for (const auto& param : params_) {
        if (!param.required) continue;
        bool absent;
        if (param.isInteger()) {
            absent = std::get<std::int16_t>(param.value) == 0;
        } else {
            const auto& text = std::get<std::optional<std::wstring>>(param.value);
            absent = !text || text->empty();
        }
        if (absent) {
            missing = param.name;
            return kCmdInadequateParameters;
        }
    }
    return 0;
}

int CommandLineParams::getIntValue(std::wstring_view name, std::int32_t& value) const {
    for (const auto& param : params_) {
        if (param.name != name) continue;
        // A text row has no number to give.
        if (!param.isInteger()) return kCmdGetFailed;
        const std::int16_t v = std::get<std::int16_t>(param.value);
        if (v < 0) return kCmdGetFailed;
        value = v;
        return 0;
    }
    return kCmdGetFailed;
}

int CommandLineParams::getStringValue(std::wstring_view name, std::wstring& value) const {
    for (const auto& param : params_) {
        if (param.name != name) continue;
        if (param.isInteger()) return kCmdGetFailed;
        const auto& text = std::get<std::optional<std::wstring>>(param.value);
        if (!text) return kCmdGetFailed;
        value = *text;
        return 0;
    }
    return kCmdGetFailed;
}
