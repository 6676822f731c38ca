// A program built only for tests of the engine's relays. It writes progress events and exits with
// a given code:
//   mirel-testchild [--exit N] [--event EVENT,STAGE,TOTAL[,COMPONENT]]...
//       each event's text goes to standard output through the pipe listener (raw UTF-16LE);
//   mirel-testchild --comm PATH COUNT
//       appends COUNT records (ComponentID 0 .. COUNT-1) to the communication file PATH.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/file_communication.h"
#include "engine/listeners.h"
#include "foundation/progress_event.h"
#include "platform/text.h"

namespace {

DetailedProgressEvent parseEvent(const char* spec) {
    DetailedProgressEvent e;
    e.node = L"CHILD";
    e.currentOperation = 1;
    std::string s(spec);
    int fields[3] = {0, 0, 0};
    std::size_t pos = 0;
    for (int& f : fields) {
        std::size_t comma = s.find(',', pos);
        f = std::atoi(s.substr(pos, comma - pos).c_str());
        pos = comma == std::string::npos ? s.size() : comma + 1;
    }
    e.event = fields[0];
    e.stage = fields[1];
    e.totalComponents = fields[2];
    e.component = plat::fromUtf8(s.substr(pos));
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--comm") == 0) {
        FileCommunication channel(L"CHILD");
        channel.SetMode(FileCommunication::kModeWrite);
        channel.setCommunicationFile(plat::fromUtf8(argv[2]));
        if (channel.Connect() != 0) return 2;
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            DetailedProgressEvent e;
            e.node = L"CHILD";
            e.event = 5;
            e.stage = 4;
            e.componentID = i;
            e.totalComponents = count;
            if (channel.sendNotification(e) != 0) return 3;
        }
        return 0;
    }
    int exitCode = 0;
    CPipeListener out;
    if (out.Init() != 0) return 2;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
            exitCode = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--event") == 0 && i + 1 < argc) {
            std::wstring text = parseEvent(argv[++i]).toXML();
            out.OnMessage(messageSize(text), text.c_str(), 0);
        }
    }
    return exitCode;
}
