// The message catalogs compiled into the library. A catalog is a name ("qarvo.cat" for the
// library's own messages) and a set of numbered texts with printf-style directives. Each layer
// adds its texts once, from a static table, when the library loads; nothing is read from disk.
//
// A text is the reason, two blanks, then the details: "Invalid count  count %1$lld is negative".
// MPI_Error_string shows only what comes before the two blanks.
#pragma once

#include <span>
#include <string_view>

namespace roq {

struct CatalogText {
  int number;
  std::string_view text;
};

// Adds `texts` to catalog `catalog`, creating it. The table must outlive the program (a static
// array). Registering a number twice keeps the first text. Safe from static constructors.
void add_texts(std::string_view catalog, std::span<const CatalogText> texts);

// The text of `number` in `catalog`, or empty when there is none.
std::string_view catalog_text(std::string_view catalog, int number);

// Whether any texts were added to `catalog`.
bool has_catalog(std::string_view catalog);

}  // namespace roq
