// A message catalog of the host, opened through the C++ library.
#include <locale>
#include <string>

std::string hostMessage(const std::locale& locale) {
    const auto& facet = std::use_facet<std::messages<char>>(locale);
    const auto catalog = facet.open("mirel", locale);
    std::string text = catalog < 0 ? std::string() : facet.get(catalog, 0, 1, "x");
    if (catalog >= 0) facet.close(catalog);
    return text;
}
