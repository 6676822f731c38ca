// The XML library fetches a document over the network by itself.
extern "C" void* xmlNanoHTTPOpen(const char* url, char** contentType);

void* hostXmlFetch(const char* url) { return xmlNanoHTTPOpen(url, nullptr); }
