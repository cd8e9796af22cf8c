// quor-demo: makes the demo catalogue's plug-in archives, signed copies for the developer
// server, and puts a demo plug-in in place at an older version so that an update shows.

#include <archive.h>
#include <archive_entry.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "plugins/Installer.h"
#include "plugins/Scan.h"
#include "plugins/Signature.h"
#include "util/Crypto.h"
#include "util/Files.h"
#include "util/Json.h"

namespace fs = std::filesystem;
using hub::Json;

namespace {

int usage() {
  std::cerr << "usage:\n"
               "  quor-demo build --catalog CATALOG.json --out DIR [--sign KEY.pem]\n"
               "      makes every archive the catalogue names in DIR and writes DIR/catalog.json\n"
               "      with their sizes and SHA-256s (bundles signed with KEY.pem when given)\n"
               "  quor-demo bundle FORMAT ID NAME VERSION OUT_DIR [--binary] [--sign KEY.pem]\n"
               "      makes one plug-in bundle in OUT_DIR\n"
               "  quor-demo older --catalog CATALOG.json ID VERSION\n"
               "      installs product ID in the user's plug-in folders at VERSION\n";
  return 2;
}

void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The dictionary takes ownership of each string node set on it, so the one plist_free(dict) below
// releases them all.
void writePlist(const fs::path& file, const std::string& id, const std::string& name, const std::string& version,
                bool binary) {
  plist_t dict = plist_new_dict();
  plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(id.c_str()));
  plist_dict_set_item(dict, "CFBundleName", plist_new_string(name.c_str()));
  plist_dict_set_item(dict, "CFBundleShortVersionString", plist_new_string(version.c_str()));
  plist_dict_set_item(dict, "CFBundleVersion", plist_new_string(version.c_str()));
  plist_dict_set_item(dict, "CFBundlePackageType", plist_new_string("BNDL"));
  plist_dict_set_item(dict, "CFBundleExecutable", plist_new_string(name.c_str()));
  char* data = nullptr;
  uint32_t length = 0;
  if (binary)
    plist_to_bin(dict, &data, &length);
  else
    plist_to_xml(dict, &data, &length);
  // Copied by length, because a binary property list may contain zero bytes, and copied before the
  // library's buffer is freed.
  std::string bytes(data, length);
  if (binary)
    plist_to_bin_free(data);
  else
    plist_to_xml_free(data);
  plist_free(dict);
  writeFile(file, bytes);
}

// A bundle as the maker ships it: Info.plist, an executable and a resource.
fs::path makeBundle(const std::string& fmt, const std::string& id, const std::string& name,
                    const std::string& version, const fs::path& outDir, bool binary, const std::string& keyPem) {
  // An existing bundle at this path is deleted first, so files left from another version cannot
  // end up in the new one or under its signature.
  fs::path bundle = outDir / (name + "." + hub::Scan::ext(fmt));
  fs::remove_all(bundle);
  writePlist(bundle / "Contents/Info.plist", id, name, version, binary);
  fs::path exe = bundle / "Contents/MacOS" / name;
  writeFile(exe, "#!/bin/sh\n# " + name + " " + version + " (" + fmt + ") demo plug-in\nexit 0\n");
  // addTree stores these permission bits in the archive, so the file is still executable once
  // unpacked.
  fs::permissions(exe, fs::perms(0755));
  writeFile(bundle / "Contents/Resources/about.txt", name + " " + version + "\nA QuorDSP demo plug-in.\n");
  // Signing has to stay the last step: a file written or changed afterwards would no longer match
  // the signature. An empty key leaves the bundle unsigned.
  if (!keyPem.empty()) hub::Signature::signBundle(bundle, keyPem);
  return bundle;
}

// Frees the libarchive handle on each way out of zip(), including its throw when the output cannot
// be opened.
struct ArchiveWriter {
  archive* a = archive_write_new();
  ~ArchiveWriter() { archive_write_free(a); }
};

// Adds item and, for a folder, everything below it, with each folder's entry written before its
// children. Names are relative to the parent of root, so the bundle folder itself is kept: for
// root work/Foo.vst3, the item work/Foo.vst3/Contents is stored as Foo.vst3/Contents.
void addTree(archive* a, const fs::path& root, const fs::path& item) {
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
  fs::path rel = item.lexically_relative(root.parent_path());
  // symlink_status does not follow links, so a link to a folder is stored as a link and not walked
  // as a directory.
  auto status = fs::symlink_status(item);
  archive_entry_set_pathname(e.get(), rel.c_str());
  archive_entry_set_perm(e.get(), static_cast<unsigned>(status.permissions()) & 0777);
  archive_entry_set_mtime(e.get(), 1767225600, 0);  // fixed, so rebuilt archives are alike
  if (fs::is_directory(status)) {
    archive_entry_set_filetype(e.get(), AE_IFDIR);
    archive_write_header(a, e.get());
    std::vector<fs::path> children;
    for (const auto& c : fs::directory_iterator(item)) children.push_back(c.path());
    // directory_iterator gives no fixed order; sorting makes the same tree produce the same
    // sequence of entries.
    std::sort(children.begin(), children.end());
    for (const auto& c : children) addTree(a, root, c);
  } else if (fs::is_symlink(status)) {
    archive_entry_set_filetype(e.get(), AE_IFLNK);
    archive_entry_set_symlink(e.get(), fs::read_symlink(item).c_str());
    archive_write_header(a, e.get());
  } else {
    std::string bytes = hub::files::read(item).value_or("");
    archive_entry_set_filetype(e.get(), AE_IFREG);
    // The header carries the size, so the content is read in full before the header is written.
    archive_entry_set_size(e.get(), static_cast<la_int64_t>(bytes.size()));
    archive_write_header(a, e.get());
    archive_write_data(a, bytes.data(), bytes.size());
  }
}

void zip(const fs::path& bundle, const fs::path& out) {
  ArchiveWriter w;
  archive_write_set_format_zip(w.a);
  fs::create_directories(out.parent_path());
  if (archive_write_open_filename(w.a, out.c_str()) != ARCHIVE_OK)
    throw std::runtime_error("cannot write " + out.string());
  addTree(w.a, bundle, bundle);
  // Closing writes the zip's closing directory. build() hashes and measures the file right after
  // this function returns, so it must be complete by then.
  archive_write_close(w.a);
}

// A file that cannot be read, text that does not parse and JSON that is not an array all end in
// the same exception.
Json readCatalog(const fs::path& file) {
  auto text = hub::files::read(file);
  auto parsed = text ? hub::json::parse(*text) : std::nullopt;
  if (!parsed || !parsed->is_array()) throw std::runtime_error("not a catalogue: " + file.string());
  return *parsed;
}

// Takes the first occurrence of name together with its value out of args, so that only positional
// arguments remain for the callers to count. From {"--sign", "k.pem", "vst3"} it returns "k.pem"
// and leaves {"vst3"}. A name in last place has no value: it stays in args and the result is
// empty, as it is when the option is absent.
std::string option(std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) {
      std::string v = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return v;
    }
  return "";
}

bool flag(std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == name) {
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  return false;
}

// No file name gives an empty key, which makeBundle takes as "do not sign"; a named file that
// cannot be read is an error instead.
std::string readKey(const std::string& file) {
  if (file.empty()) return "";
  auto pem = hub::files::read(file);
  if (!pem) throw std::runtime_error("cannot read key " + file);
  return *pem;
}

// Edits the catalogue in memory while the archives are made: each entry built here gets a new hash
// and size, and entries that are skipped are written back unchanged.
int build(std::vector<std::string> args) {
  fs::path catalogFile = option(args, "--catalog");
  fs::path out = option(args, "--out");
  std::string key = readKey(option(args, "--sign"));
  if (catalogFile.empty() || out.empty()) return usage();
  Json catalog = readCatalog(catalogFile);
  hub::files::WorkFolder work("quor-demo-");
  int n = 0;
  for (auto& product : catalog) {
    if (!product.is_object() || !product.contains("formats") || !product["formats"].is_object()) continue;
    // The identifier the installer and the scan will look for.
    const std::string id = hub::Installer::bundleIdOf(product);
    const std::string name = hub::json::string(product, "name", "Plugin");
    const std::string version = hub::json::string(product, "version", "1.0.0");
    for (auto& [fmt, entry] : product["formats"].items()) {
      auto url = hub::json::optString(entry, "url");
      // A colon marks a full address rather than a file name relative to the output folder, so no
      // archive is made for such an entry.
      if (!url || url->find(':') != std::string::npos || (fmt != "au" && fmt != "vst3")) continue;
      // Audio Units carry the compact property-list encoding, VST3s the XML one.
      fs::path bundle = makeBundle(fmt, id, name, version, work.path() / fmt / std::to_string(n), fmt == "au", key);
      // Each bundle is made in a folder numbered by n, such as vst3/3, so two products with the
      // same name do not overwrite each other there.
      fs::path archive = out / *url;
      zip(bundle, archive);
      entry["sha256"] = hub::crypto::sha256File(archive);
      entry["size"] = static_cast<std::int64_t>(fs::file_size(archive));
      ++n;
    }
  }
  // Written after the last archive, so an exception on the way leaves an earlier catalog.json as
  // it was.
  hub::files::writeAtomically(out / "catalog.json", hub::json::writePretty(catalog));
  return 0;
}

// The flag and the option are removed before counting; the five arguments left are format,
// identifier, name, version and output folder, in that order.
int bundleCommand(std::vector<std::string> args) {
  bool binary = flag(args, "--binary");
  std::string key = readKey(option(args, "--sign"));
  if (args.size() != 5) return usage();
  std::cout << makeBundle(args[0], args[1], args[2], args[3], args[4], binary, key).string() << "\n";
  return 0;
}

// Uses the catalogue's identifier and name but the version from the command line. makeBundle
// deletes a bundle of the same name in the user's plug-in folder before writing this one,
// unsigned. Only the first product with the given ID is used, and one without a known format
// prints nothing yet still returns 0.
int older(std::vector<std::string> args) {
  fs::path catalogFile = option(args, "--catalog");
  if (catalogFile.empty() || args.size() != 2) return usage();
  for (const auto& product : readCatalog(catalogFile)) {
    if (hub::json::string(product, "id") != args[0]) continue;
    const std::string id = hub::Installer::bundleIdOf(product);
    const std::string name = hub::json::string(product, "name", "Plugin");
    for (const auto& f : hub::Scan::formats())
      if (hub::json::object(product, "formats").contains(f.id))
        std::cout << makeBundle(f.id, id, name, args[1], hub::Scan::dir(f.id), std::string(f.id) == "au", "").string()
                  << "\n";
    return 0;
  }
  std::cerr << "quor-demo: no product " << args[0] << " in " << catalogFile << "\n";
  return 1;
}

}  // namespace

// Exit codes are 0 for success, 1 for a failure or an unknown product, and 2 when the command line
// does not fit the usage.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  std::string command = args.front();
  args.erase(args.begin());
  try {
    if (command == "build") return build(args);
    if (command == "bundle") return bundleCommand(args);
    if (command == "older") return older(args);
  } catch (const std::exception& e) {
    std::cerr << "quor-demo: " << e.what() << "\n";
    return 1;
  }
  return usage();
}
