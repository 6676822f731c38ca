// A program read as a shipped one is: what it links makes host calls, though no object of src/
// is among its own.
#include <httplib.h>
#include <libxml/nanohttp.h>

#include <cstdio>

#include "platform/clock.h"

int outsideLoad();
bool gtestLinkedSystem();
bool entityParse(const char* text, int size);
#if defined(__x86_64__)
long rawSystemCall();
unsigned long long timestamps();
unsigned long long processorRandom();
bool processorFacts();
#endif

int main(int argc, char**) {
    std::printf("%d %d %llu\n", outsideLoad(), int(gtestLinkedSystem()),
                static_cast<unsigned long long>(plat::tickMs()));
    if (argc > 5) {
        httplib::Client client("127.0.0.1", 9);
        (void)client.Get("/");
        xmlNanoHTTPClose(xmlNanoHTTPOpen("http://127.0.0.1:9/", nullptr));
        std::printf("%d\n", int(entityParse("<a/>", 4)));
#if defined(__x86_64__)
        std::printf("%ld %llu %llu %d\n", rawSystemCall(), timestamps(), processorRandom(),
                    int(processorFacts()));
#endif
    }
    return 0;
}
