/*
 * Reads HOME from the environment after a wide raw literal; only whether it is set matters.
 */
#include <cstdlib>
#include <string>

std::wstring hostHome() {
    // The inner quotes and the backslash are plain characters here; only )" ends the literal.
    std::wstring t = LR"(C:\"x")";
    return std::getenv("HOME") ? t : L"";
}
