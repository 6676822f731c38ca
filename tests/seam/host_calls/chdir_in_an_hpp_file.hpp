/*
 * Wraps chdir inline: 0 on success, -1 on failure, effective process-wide.
 */
#pragma once
#include <atomic>

inline int changeFolder(const char* path) { return ::chdir(path); }
