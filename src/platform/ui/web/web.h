// The web front end of the window model (MIREL_UI=web): an HTTP server on the loopback that shows
// the live model in a browser and takes a person's input.
//
// Its origin is the run's alone: the start address names a random label under localhost, new at
// every start (http://<label>.localhost:<port>/), which a browser that takes every name under
// localhost for this computer reaches on the loopback; no one could have served that origin
// before, so nothing an earlier server of the port left in the browser (a service worker, storage)
// reaches the page. Every request needs a Host (and Origin, when sent) of exactly that name and
// port (127.0.0.1:<port> and localhost:<port> are refused), and a service worker's script request
// is refused. The start address carries a random one-time token; its first use gets the page with
// a session in it, which the page's script keeps in the origin's own storage and sends in the
// X-Mirel-Session header of every request; the token is void from then on. No cookie is set: a
// cookie has no port. Every request but the client's own files needs the session (403 without
// it), decided on its head before any body is read; what the browser loads by itself in a frame
// or a tab (a web view, an opened document) carries a view key that reads only those. Bodies,
// headers, connections and pending long polls are capped; every wait ends after a time-out or at
// stop().
//
// The client holds no logic: it renders JSON snapshots of the windows, taken on each GUI thread
// when it goes idle after a change, fetched by long poll on a version, and posts input, which
// goes into the GUI thread's queue as the harness's does. Message boxes and common dialogs are
// modal overlays, answered through the front end's dialog provider.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/boxes.h"

namespace plat::ui::web {

struct Options {
    int port = 0;                               // 0: a free one
    std::string token;                          // the start token; empty: a random one
    std::chrono::milliseconds pollWait{20000};  // how long a long poll waits for a change
    bool console = false;  // tells standard error when the start token is claimed or refused
};

class FrontEnd {
public:
    FrontEnd();
    ~FrontEnd();  // stops
    FrontEnd(const FrontEnd&) = delete;
    FrontEnd& operator=(const FrontEnd&) = delete;

    // Binds the port on 127.0.0.1 and ::1 (a browser may reach a name under localhost at either)
    // and serves. 0, or a Win32 number (10048 the port is taken on either, 87 bad port).
    // The front end becomes the process's active one: idle GUI threads publish to it.
    std::uint32_t start(const Options& options = {});
    // Ends pending long polls and waiting boxes (with their default answers), stops serving.
    void stop();
    bool running() const;

    int port() const;
    // "<label>.localhost:<port>": the Host every request names. A client that is no browser
    // connects to 127.0.0.1 and sends it (the system's resolver need not know the name).
    std::string host() const;
    // "http://<label>.localhost:<port>/?token=<token>".
    std::string startAddress() const;
    // A page that opens the front end in the browser that loads it, without the token in any
    // address: a form that posts it to "/" as it loads (with a button, should scripts be off).
    // title names the program (letters, digits, '.', '_' and '-' kept).
    std::string launchPage(const std::string& title) const;
    // Takes a snapshot of the thread's windows on that thread and publishes it (bounded wait).
    // GUI threads publish by themselves when they go idle after a change.
    bool publish(std::uint32_t guiThread);
    // The provider that shows boxes and dialogs as overlays (set as the process's by start()).
    std::shared_ptr<DialogProvider> provider() const;
    // Version of what the clients see (changes with every snapshot that differs, box or dialog).
    std::uint64_t version() const;
    // Long polls waiting for a change now.
    std::size_t pendingPolls() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The process's front end of MIREL_UI=web, started on first use with MIREL_UI_PORT (else a free
// port); its start address and launch file go to standard error, as do the claims of its start
// token. Null when the mode is not web or it could not start (said on standard error, with the
// port).
FrontEnd* processFrontEnd();
// The start address of the process's front end, empty when there is none.
std::string processStartAddress();
// Why the process's front end could not start: 0 when it runs or the mode is not web, else a
// Win32 number (10048 the port is taken or none is free, 87 MIREL_UI_PORT names no port).
std::uint32_t processFrontEndError();
// The launch file of the process's front end: the launchPage() of its program, in a folder of
// the user's own (0700; in XDG_RUNTIME_DIR when that is the user's alone, else in TMPDIR or /tmp),
// readable by the user alone (0600), removed when the front end stops. A person opens it in the
// browser instead of the start address, which on a command line (xdg-open, chromium <address>)
// every local user could read. Empty when there is none.
std::string processLaunchFile();
// Stops the process's front end, if one runs, and takes away its registration with the parent.
// A program calls it before it returns from main (ExitProcess calls it too): the HTTP library's
// statics may be gone before an at-exit stop runs.
void stopProcessFrontEnd();

// Front ends of child processes. A process in web mode keeps a private folder (0700) that it names
// to every child it starts (MIREL_UI_REGISTRY); a child's process front end registers its start
// address there when it starts and takes it away when it stops. The process's own front end shows
// them as links; a parent reads them here (programs still running only).
struct ChildFrontEnd {
    int pid = 0;
    std::string program;     // the child's program file name
    std::string address;     // its start address
    std::string launchFile;  // its launch file, empty when it has none
};
std::vector<ChildFrontEnd> childFrontEnds();

// The client's files, embedded at build ("index.html", "app.js", "app.css"); empty for others.
std::string_view embeddedFile(std::string_view name);

}  // namespace plat::ui::web
