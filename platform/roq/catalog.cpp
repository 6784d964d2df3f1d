#include "platform/roq/catalog.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/roq/launcher_catalog.h"

namespace roq {
namespace {

struct Catalog {
  std::string name;
  std::map<int, std::string_view> texts;
};

struct Registry {
  std::mutex lock;  // add_texts may run from a library that is loaded while others print
  std::vector<Catalog> catalogs;

  Catalog& named(std::string_view name) {
    for (Catalog& c : catalogs)
      if (c.name == name) return c;
    return catalogs.emplace_back(Catalog{std::string(name), {}});
  }
};

void add(Registry& r, std::string_view catalog, std::span<const CatalogText> texts) {
  Catalog& c = r.named(catalog);
  for (const CatalogText& t : texts) c.texts.emplace(t.number, t.text);  // the first text stays
}

// Made on first use, so static constructors of any library may add and print; never destroyed,
// because exit handlers still print after static destructors have run.
Registry& registry() {
  static Registry& r = []() -> Registry& {
    auto* made = new Registry;
    add(*made, launcher_catalog, launcher_texts());
    return *made;
  }();
  return r;
}

}  // namespace

void add_texts(std::string_view catalog, std::span<const CatalogText> texts) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  add(r, catalog, texts);
}

std::string_view catalog_text(std::string_view catalog, int number) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  for (const Catalog& c : r.catalogs) {
    if (c.name != catalog) continue;
    const auto found = c.texts.find(number);
    return found == c.texts.end() ? std::string_view{} : found->second;
  }
  return {};
}

bool has_catalog(std::string_view catalog) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  for (const Catalog& c : r.catalogs)
    if (c.name == catalog) return true;
  return false;
}

}  // namespace roq
