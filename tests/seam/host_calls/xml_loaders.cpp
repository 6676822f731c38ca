// The XML library's own loaders of files, descriptors, URLs, DTDs, catalogs and style sheets.
extern "C" {
// These hand-written declarations need no library header; C linkage makes the plain names match
// the library's symbols.
void* xmlFileOpen(const char* file);
void* xmlCreateFileParserCtxt(const char* file);
void* xmlCreateURLParserCtxt(const char* url, int options);
void* xmlParseDTD(const unsigned char* id, const unsigned char* system);
void xmlInitializeCatalog();
void* xmlCtxtReadFd(void* context, int fd, const char* url, const char* encoding, int options);
void* xsltLoadStylesheetPI(void* doc);
}

bool hostXmlLoaders(const char* file, void* context, void* doc) {
    xmlInitializeCatalog();
    // Each || stops at the first non-null result, so a later loader runs only when those before it
    // gave null. Descriptor 0 is standard input.
    return xmlFileOpen(file) || xmlCreateFileParserCtxt(file) || xmlCreateURLParserCtxt(file, 0) ||
           xmlParseDTD(nullptr, reinterpret_cast<const unsigned char*>(file)) ||
           xmlCtxtReadFd(context, 0, file, nullptr, 0) || xsltLoadStylesheetPI(doc);
}
