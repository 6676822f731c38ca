// A static library defined outside src/ that a program links: a host call, XML calls the frame's
// reader does not make (the library's loaders among them), and one it makes, which passes.
#include <cstdlib>

extern "C" {
void* xmlFileOpen(const char* file);
void* xmlCreateFileParserCtxt(const char* file);
void* xmlCreateURLParserCtxt(const char* url, int options);
void* xmlParseDTD(const unsigned char* id, const unsigned char* system);
void xmlInitializeCatalog();
void* xmlCreateMemoryParserCtxt(const char* buffer, int size);
void* xmlReadMemory(const char* buffer, int size, const char* url, const char* encoding,
                    int options);
}

int outsideLoad() {
    double load[1];
    return ::getloadavg(load, 1);
}

bool outsideXml(const char* file) {
    xmlInitializeCatalog();
    return xmlFileOpen(file) || xmlCreateFileParserCtxt(file) || xmlCreateURLParserCtxt(file, 0) ||
           xmlParseDTD(nullptr, reinterpret_cast<const unsigned char*>(file)) ||
           xmlCreateMemoryParserCtxt(file, 1) || xmlReadMemory(file, 1, nullptr, nullptr, 0);
}
