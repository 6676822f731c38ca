// A program read as a shipped one is: what it links makes host calls, though no object of src/
// is among its own.
#include <httplib.h>
#include <libxml/nanohttp.h>

#include <cstdio>

#include "platform/clock.h"

int outsideLoad();
bool gtestLinkedSystem();

int main(int argc, char**) {
    std::printf("%d %d %llu\n", outsideLoad(), int(gtestLinkedSystem()),
                static_cast<unsigned long long>(plat::tickMs()));
    if (argc > 5) {
        httplib::Client client("127.0.0.1", 9);
        (void)client.Get("/");
        xmlNanoHTTPClose(xmlNanoHTTPOpen("http://127.0.0.1:9/", nullptr));
    }
    return 0;
}
