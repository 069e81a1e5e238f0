#pragma once

#include <string>
#include <string_view>

// What every page of the server shares: a document that stands alone, with the palette in
// light and dark, the type and the sections and tables, so that its pages look like one site.
namespace vexal::server {

// The document up to the page's own content, with the shared style and then `pageStyle`.
std::string pageHead(std::string_view title, std::string_view pageStyle);

inline constexpr std::string_view kPageFoot = "</main>\n</body>\n</html>\n";

}  // namespace vexal::server
