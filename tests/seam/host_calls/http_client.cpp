// The HTTP client library is no library a product file may link.
#include <httplib.h>

bool hostHttpGet(httplib::Client& client) { return bool(client.Get("/")); }
