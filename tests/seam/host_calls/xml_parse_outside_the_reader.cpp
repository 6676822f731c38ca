// A parse of XML text outside the frame's one reader, which alone holds the parse options.
extern "C" void* xmlReadMemory(const char* buffer, int size, const char* url, const char* encoding,
                               int options);

void* hostXmlParse(const char* text, int size) {
    return xmlReadMemory(text, size, nullptr, nullptr, 2 /* entities substituted */);
}
