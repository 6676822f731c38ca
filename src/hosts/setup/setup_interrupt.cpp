/*
 * Builds one line from the cause of the interruption and, unless no node half was started, a
 * sentence on what becomes of the work.
 */
#include "hosts/setup/setup_interrupt.h"

std::string setupInterruptText(bool ctrlC, int nodeHalves) {
    std::string text = std::string(ctrlC ? "Ctrl+C" : "a request to terminate") +
                       " ended the wizard before its result.";
    switch (nodeHalves) {
        case 0:
            return text;
        case 1:
            return text +
                   " An installation it had started goes on on its computers without it: their "
                   "node halves finish or fail on their own.";
        case 2:
            return text + " The operations it had started on its computers had ended.";
        // Unexpected values land here with 3, so an unknown state is not reported as ended.
        default:
            return text +
                   " An installation it had started may go on on its computers without it: "
                   "whether their node halves still run could not be read; their logs on each "
                   "computer tell.";
    }
}
