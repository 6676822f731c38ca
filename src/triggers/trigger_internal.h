// What the trigger's routines share: the log call, the handling of a failed API call, owners of
// the API's records and the attribute reader.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "triggers/trigger.h"

namespace triggers::detail {

// The log texts are written for the "ZERUR04" agent with its "[A/J]" variants; the agent served
// writes its own type and marker in their place. Inserted values are never touched.
std::string expandTemplate(std::string_view text);
void logLine(char severity, int id, const std::string& text);

// A text chosen at run time (the two resource searches share their code).
template <typename... Args>
void LogText(char severity, int id, std::string_view text, const Args&... args) {
    // Before the cluster is open there is nothing to log through.
    if (!g_hCluster) return;
    logLine(severity, id, fmt::vformat(expandTemplate(text), fmt::make_format_args(args...)));
}

// The texts are checked against their inserts at compile time; the agent's type and marker that
// replace parts of them hold no braces.
template <typename... Args>
void Log(char severity, int id, fmt::format_string<Args...> text, Args&&... args) {
    fmt::string_view t = text;
    LogText(severity, id, std::string_view(t.data(), t.size()), args...);
}

// After a failed API call: fills the error record from the API's last error.
void RecordApiError();
// Releases the API's last error.
void FreeApiError();

// A failed API call: the record, its "E" line, and the API's error released.
template <typename... Args>
void ApiFailed(int id, fmt::format_string<Args...> text, Args&&... args) {
    RecordApiError();
    Log('E', id, text, std::forward<Args>(args)...);
    FreeApiError();
}

struct FreeCntl {
    void operator()(RuloCntlInfo* p) const { g_api.FreeCntlInfo(p); }
};
struct FreeNames {
    void operator()(RuloNameList* p) const { g_api.FreeObjNames(p); }
};
struct FreeState {
    void operator()(RuloStateInfo* p) const { g_api.FreeStateInfo(p); }
};
using CntlInfo = std::unique_ptr<RuloCntlInfo, FreeCntl>;
using NameList = std::unique_ptr<RuloNameList, FreeNames>;
using StateInfo = std::unique_ptr<RuloStateInfo, FreeState>;

// Control information of a kind; null after a failed call (nothing logged yet).
CntlInfo FillCntl(std::int32_t kind, std::initializer_list<const char*> texts);

// Which failure texts an attribute read logs.
enum class AttrTexts {
    Search,     // "... for the Resource [name]." for both calls
    Placement,  // "... for the resource [name]." and "... for the attribute [attribute]."
};

// Reads an attribute of a resource as text; a failure of either call is logged with its id and
// gives nullopt.
std::optional<std::string> ReadAttribute(const std::string& resource, const char* attribute,
                                         int getAttributeFailId, int getStrFailId, AttrTexts texts);

// ASCII letters folded, as the cluster's names and roles compare.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The role of the partner with that enqueue kind ("ENQREP" for kind 1 ...), null for none.
const char* RoleOfKind(const RoleValues& roles, int kind);

}  // namespace triggers::detail
