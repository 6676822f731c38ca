/*
 * Holds the look-up total in a relaxed atomic: threads lose no counts, but nothing else is
 * ordered.
 */
#include "platform/sim/access_counter.h"

#include <atomic>

namespace plat {
namespace {

std::atomic<std::uint64_t> g_accesses{0};

}  // namespace

std::uint64_t simNodeAccesses() { return g_accesses.load(std::memory_order_relaxed); }

void noteSimNodeAccess() { g_accesses.fetch_add(1, std::memory_order_relaxed); }

}  // namespace plat
