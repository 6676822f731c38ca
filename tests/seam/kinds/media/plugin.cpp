// A plug-in's own source, outside code of the media.
int probePart();

extern "C" __attribute__((visibility("default"))) int PluginEntry() { return probePart(); }
