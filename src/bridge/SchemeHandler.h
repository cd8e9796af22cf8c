#pragma once
/// Answers every request of the page's private scheme "hub": files below the page folder, and
/// under "/sf/" the system's named symbols as PNG pictures. The host, query and fragment of an
/// address are ignored; no answer ever comes from outside the page folder. Every failure is a
/// 404 without headers or body.
///
/// The platform supplies the MIME lookup and the symbol renderer; the platform's scheme glue
/// turns a `Response` into its own response object.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hub {

class SchemeHandler {
 public:
  struct Response {
    int status = 404;
    std::vector<std::pair<std::string, std::string>> headers;  ///< in this order
    std::string body;
  };

  /// The MIME type of a file-name extension (without the dot); "" when the type database
  /// knows none.
  using MimeLookup = std::function<std::string(const std::string& extension)>;
  /// The PNG picture of a named system symbol, or nullopt when the system has none.
  using SymbolRenderer = std::function<std::optional<std::string>(const std::string& name)>;

  /// The page the web view opens first.
  static constexpr const char* start = "hub://app/index.html";

  /// root: the page folder (Paths::ui()).
  SchemeHandler(std::filesystem::path root, MimeLookup mime, SymbolRenderer render);

  /// The answer to a request for uri.
  Response respond(const std::string& uri) const;

  /// The symbol's PNG, rendered once per process and then served from memory.
  std::optional<std::string> symbol(const std::string& name) const;

  /// The path of a URI (between the authority and the query or fragment), still encoded.
  static std::string rawPath(const std::string& uri);
  /// Percent escapes decoded; nullopt for a broken escape or text that is not UTF-8.
  static std::optional<std::string> percentDecode(const std::string& text);

  /// For tests: forget the symbols rendered so far.
  static void resetSymbolsForTesting();

 private:
  Response file(const std::string& path) const;

  std::filesystem::path root_;
  MimeLookup mime_;
  SymbolRenderer render_;
};

}  // namespace hub
