/*
 * Draws one number from a random device made for this call alone.
 */
#include <random>

unsigned hostRandom() { return std::random_device{}(); }
