// The user's or the system's request to end the program: Ctrl+C at its console, or a request to
// terminate it. Without a handler the program ends at once, as the system ends it; with one, the
// handler runs once, on a thread of its own, while the rest of the program goes on, and the program
// ends with the exit code the handler returns (the web front end stopped, standard output and error
// flushed; no at-exit function runs). A second request while the handler runs calls the second
// handler, when one is given, and the program ends at once with its code (the first handler is
// not waited for); without one it is ignored.
#pragma once

#include <functional>
#include <string_view>

namespace plat {

enum class Interrupt {
    Break,      // Ctrl+C (SIGINT)
    Terminate,  // a request to end the program (SIGTERM)
};

// Installs the handler (replacing one set before); an empty function removes it, and a request
// then ends the program as the system does. Programs started later do not inherit it.
void setInterruptHandler(std::function<int(Interrupt)> handler,
                         std::function<int(Interrupt)> again = {});

// Writes bytes to the program's standard output (which 1) or error (2) whole and flushed: the one
// way the program's lines reach its console. Once an interrupt handler runs, the console is its
// thread's (a second handler's after it): a line of any other thread waits for the program's end
// instead, so the handler's text is the program's last words and nothing goes on printing as if
// the run went on. True when written.
bool writeConsole(int which, std::string_view bytes);

}  // namespace plat
