// The XML library opens a file by name on the host itself.
extern "C" void* xmlReadFile(const char* file, const char* encoding, int options);

void* hostXmlFile(const char* file) { return xmlReadFile(file, nullptr, 0); }
