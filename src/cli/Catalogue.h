#pragma once
/// What the command line reads from the library record, as the page's cards read it, and the
/// small file of product ids that the shell completions offer.

#include <optional>
#include <string>
#include <vector>

#include "util/Json.h"

namespace hub::cli {

struct Product {
  std::string id;
  std::string name;                      ///< the name, else the id
  std::vector<std::string> offered;      ///< format ids the catalogue offers, in scan order
  std::optional<std::string> installed;  ///< the installed version
  std::vector<std::string> installedFormats;
  bool update = false;  ///< installed, and the catalogue's version is newer
};

Product productOf(const Json& record);
/// The products of a library record, in catalogue order.
std::vector<Product> productsOf(const Json& library);
/// The record of id in the library, or nullptr.
const Json* findRecord(const Json& library, const std::string& id);

/// "AU, VST3" from format ids.
std::string formatList(const std::vector<std::string>& formats);

enum class Filter { all, installed, updates };
bool passes(const Product& p, Filter filter);

/// Notes the library's ids for the completions. A failed write is silent.
void rememberIds(const Json& library);
/// The ids noted last, or none.
std::vector<std::string> rememberedIds(Filter filter);

}  // namespace hub::cli
