/*
 * Checks that a catalog keeps one text for each number and that the launcher's own catalog is
 * filled in. Texts are looked up by catalog name and number, and an unknown name or number gives
 * an empty text rather than an error.
 */
#include "platform/roq/catalog.h"

#include <gmock/gmock.h>

#include <array>

#include "platform/roq/launcher_catalog.h"

namespace roq {
namespace {

TEST(Catalog, KeepsTheFirstTextOfANumber) {
  static constexpr std::array<CatalogText, 1> first{{{7, "First  text"}}};
  static constexpr std::array<CatalogText, 2> second{{{7, "Second  text"}, {8, "Other  text"}}};
  add_texts("keep.cat", first);
  // Number 7 is taken by now, so its second text is dropped, while 8 from the same call is still
  // added.
  add_texts("keep.cat", second);
  EXPECT_EQ(catalog_text("keep.cat", 7), "First  text");
  EXPECT_EQ(catalog_text("keep.cat", 8), "Other  text");
  EXPECT_EQ(catalog_text("keep.cat", 9), "");
  EXPECT_EQ(catalog_text("missing.cat", 7), "");
  EXPECT_FALSE(has_catalog("missing.cat"));
}

// Every launcher message the library prints has a text that reads "reason  details".
TEST(Catalog, LauncherCatalogHasEveryMessage) {
  for (const int number : {5, 6, 7, 8, 9, 128, 309, 310, 382, 456, 457, 458, 461, 551}) {
    const std::string_view text = catalog_text(launcher_catalog, number);
    // There must be something on both sides of the blanks: "ab  cd" has them at 2, and 2 + 2 is
    // less than its size of 6.
    const std::size_t blanks = text.find("  ");
    EXPECT_TRUE(blanks != std::string_view::npos && blanks > 0 && blanks + 2 < text.size())
        << number << ": \"" << text << '"';
  }
}

}  // namespace
}  // namespace roq
