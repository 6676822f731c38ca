// The plug-in host's handling of engine requests on hostile pipe traffic. The bytes are the
// UTF-16LE wire form; each NUL ends one message, as the pipe delivers them. Every message is read
// the way the host's receive loop reads it (the key tree of the text, the three integers that keep
// the previous request's value when missing, the details written back as text) and then goes
// through the host's state table. The host is never loaded, so it has no pipe and no plug-in:
// replies go nowhere and only the host's own handlers run.
//
// Then the reply path: any text a plug-in sends must reach the engine as sent, after the host
// writes it into a reply key and the engine reads the wire form back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "fuzz_check.h"
#include "manager/plugin_manager.h"
#include "platform/pipes.h"
#include "platform/text.h"

namespace pm = plat::pipemsg;

namespace {

// Bounds the work per input; the state table has four states.
constexpr int kMaxMessages = 32;

void serve(std::wstring_view wire) {
    const KeyConverter converter;
    CPluginManager host;
    int served = 0;
    for (std::size_t start = 0; start < wire.size() && served < kMaxMessages;) {
        std::size_t end = wire.find(L'\0', start);
        // The host's text keeps the message's terminating NUL.
        end = end == std::wstring_view::npos ? wire.size() : end + 1;
        const std::wstring_view text = wire.substr(start, end - start);
        start = end;
        ++served;

        // The plug-in reads the details text back into the same key.
        if (FuzzKeyPtr request{converter.convertXMLToDbKey(text)}) {
            if (const DbKey* d = request->getKey(pm::kDetails)) {
                const std::wstring details = converter.convertDbKeyToXML(d);
                FuzzKeyPtr back(converter.convertXMLToDbKey(details));
                FUZZ_CHECK(back && back->getName() == d->getName());
                fuzzCheckSame(details, converter.convertDbKeyToXML(back.get()),
                              "details read back");
            }
        }
        const int before = host.state();
        FUZZ_CHECK(host.HandleRequest(text) == 0);
        // The table only moves forward.
        FUZZ_CHECK(host.state() >= before && host.state() <= CPluginManager::kFinished);
        if (host.state() == CPluginManager::kFinished) break;
    }
}

void replyRoundTrip(std::wstring_view wire, int type) {
    // A plug-in's text is a C string.
    const std::wstring_view sent = wire.substr(0, wire.find(L'\0'));
    FuzzKeyPtr reply(createDbKey(pm::kRoot));
    FUZZ_CHECK(reply);
    reply->setIntProperty(pm::kClientMsgType, type);
    reply->setStringProperty(pm::kClientMsg, sent);
    std::string bytes = plat::toUtf16le(KeyConverter().convertDbKeyToXML(reply.get()));
    bytes.append(2, '\0');

    FuzzKeyPtr read(KeyConverter().convertXMLToDbKey(plat::fromUtf16le(bytes)));
    FUZZ_CHECK(read && read->getName() == pm::kRoot);
    int readType = -1;
    std::wstring readText;
    FUZZ_CHECK(read->getIntProperty(pm::kClientMsgType, readType) == DbKey::kOk);
    FUZZ_CHECK(read->getStringProperty(pm::kClientMsg, readText) == DbKey::kOk);
    FUZZ_CHECK(readType == type);
    fuzzCheckSame(std::wstring(sent), readText, "reply text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring wire =
        plat::fromUtf16le(std::string_view(reinterpret_cast<const char*>(data), size));
    serve(wire);
    replyRoundTrip(wire, size > 0 ? data[0] % 8 : 0);
    return 0;
}
