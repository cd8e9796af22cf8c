/*
 * Turns the library's JSON records into Product values and keeps a small file of ids beside the
 * Hub's state. productOf() does the reading, and the list of products and the id file are both
 * built on it, so they agree on what counts as installed or as an update. rememberIds() writes the
 * list and rememberedIds() reads it back later without a library at hand.
 */
#include "cli/Catalogue.h"

#include "plugins/Scan.h"
#include "state/Store.h"
#include "util/Files.h"
#include "util/Text.h"

namespace hub::cli {
namespace {

// Not the Hub's own state: a list the completions may read without asking the server.
constexpr const char* idsFile = "quorhub-ids.json";

}  // namespace

Product productOf(const Json& record) {
  Product p;
  p.id = json::string(record, "id");
  p.name = json::string(record, "name");
  // Without a name the id stands in, and "Plugin" when there is neither, so a row always has
  // something to show.
  if (p.name.empty()) p.name = p.id.empty() ? "Plugin" : p.id;
  const Json offered = json::object(record, "formats");
  const Json* installed = json::find(record, "installed");
  const Json paths = installed ? json::object(*installed, "formats") : Json::object();
  // Walking the scan's formats rather than the record's keys fixes the order and drops formats the
  // scan doesn't know.
  for (const auto& f : Scan::formats()) {
    if (json::find(offered, f.id) && offered[f.id].is_object()) p.offered.push_back(f.id);
    if (json::optString(paths, f.id)) p.installedFormats.push_back(f.id);
  }
  // An installed record without a version counts as "0": still installed, and older than a
  // catalogue version such as 1.2.0.
  if (installed && installed->is_object()) p.installed = json::string(*installed, "version", "0");
  const auto latest = json::optString(record, "version");
  p.update = p.installed && latest && !latest->empty() && Scan::cmp(latest, p.installed) > 0;
  return p;
}

std::vector<Product> productsOf(const Json& library) {
  std::vector<Product> all;
  for (const Json& record : json::objects(library, "plugins")) all.push_back(productOf(record));
  return all;
}

// The pointer leads into the library passed in, so it holds only while that object lives
// unchanged.
const Json* findRecord(const Json& library, const std::string& id) {
  const Json* plugins = json::find(library, "plugins");
  if (!plugins || !plugins->is_array()) return nullptr;
  for (const Json& p : *plugins)
    if (p.is_object() && json::optString(p, "id") == id) return &p;
  return nullptr;
}

std::string formatList(const std::vector<std::string>& formats) {
  std::string text;
  for (const auto& f : formats) text += (text.empty() ? "" : ", ") + text::upper(f);
  return text;
}

bool passes(const Product& p, Filter filter) {
  if (filter == Filter::installed) return p.installed.has_value();
  if (filter == Filter::updates) return p.update;
  return true;
}

void rememberIds(const Json& library) {
  Json list = Json::array();
  for (const Product& p : productsOf(library)) {
    // A product without an id can't be named on a command line, so it is left out.
    if (p.id.empty()) continue;
    list.push_back({{"id", p.id}, {"installed", p.installed.has_value()}, {"update", p.update}});
  }
  files::writeAtomically(Store::dir() / idsFile, json::writePretty(Json{{"products", list}}) + "\n");
}

std::vector<std::string> rememberedIds(Filter filter) {
  std::vector<std::string> ids;
  const auto file = Store::read(idsFile);
  if (!file) return ids;
  for (const Json& p : json::objects(*file, "products")) {
    const std::string id = json::string(p, "id");
    // Ids reach a shell's word list: nothing that could split or break a line.
    if (id.empty() || id.find_first_of(" \t\r\n") != std::string::npos) continue;
    // A missing flag reads as false: such an entry is offered under Filter::all but not under the
    // two narrower filters.
    if (filter == Filter::installed && !json::optBool(p, "installed").value_or(false)) continue;
    if (filter == Filter::updates && !json::optBool(p, "update").value_or(false)) continue;
    ids.push_back(id);
  }
  return ids;
}

}  // namespace hub::cli
