// quor-devserver: the maker's server contract on loopback, for running the Hub in remote
// mode and for the tests that need real HTTP.

#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "DevServer.h"
#include "state/Paths.h"

namespace {

using hub::devserver::Options;
namespace fs = std::filesystem;

const char* const usage =
    "usage: quor-devserver [--port N] [--data DIR] [--dev DIR] [--root DIR] [--demo-password TEXT]\n"
    "                      [--tls-cert FILE --tls-key FILE]\n"
    "  --port N     port on 127.0.0.1 (0, the default, picks a free one)\n"
    "  --data DIR   accounts file and products.json (default: ~/.local/share/QuorDSP Dev Server)\n"
    "  --dev DIR    catalog.json, hub.json and package archives (default: the Hub's demo data)\n"
    "  --root DIR   static website files (default: the server's own small site)\n"
    "  --tls-cert FILE, --tls-key FILE\n"
    "               serve HTTPS with this PEM certificate and key (made for \"localhost\")\n";

// An XDG_DATA_HOME that is set but empty counts as unset, so the path then falls back to the home
// folder.
fs::path defaultData() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  fs::path base = xdg && *xdg ? fs::path(xdg) : hub::Paths::home() / ".local" / "share";
  return base / "QuorDSP Dev Server";
}

// Stores the defaults first, so that options only override them; on false, main prints the usage
// text and exits with 2.
bool parse(int argc, char** argv, Options& o) {
  o.data = defaultData();
  o.dev = hub::Paths::dev();
  o.root = hub::Paths::resources() / "devserver";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Each option takes a value, so a name at the end of the line, such as a lone "--port", fails
    // here before argv is read past its last argument.
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    try {
      if (arg == "--port")
        o.port = std::stoi(value);
      else if (arg == "--data")
        o.data = value;
      else if (arg == "--dev")
        o.dev = value;
      else if (arg == "--root")
        o.root = value;
      else if (arg == "--demo-password")
        o.demoPassword = value;
      else if (arg == "--tls-cert")
        o.tlsCert = value;
      else if (arg == "--tls-key")
        o.tlsKey = value;
      else
        return false;
    } catch (const std::exception&) {
      // std::stoi throws for a value such as "abc" or one too large for int.
      return false;
    }
  }
  // The range check sees only the final port, so 70000 is refused here although it parses.
  // Certificate and key go together: with just one given, the two empty() results differ and
  // parsing fails.
  return o.port >= 0 && o.port <= 65535 && o.tlsCert.empty() == o.tlsKey.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::cerr << usage;
    return 2;
  }
  std::error_code ec;
  // A folder that already exists is not an error, so later starts pass here too.
  fs::create_directories(options.data, ec);

  // Accounts are written atomically per request, so the default end on SIGTERM loses nothing.
  ::signal(SIGPIPE, SIG_IGN);

  hub::devserver::DevServer server(options);
  if (!server.valid()) {
    std::cerr << "quor-devserver: cannot serve HTTPS with the certificate " << options.tlsCert
              << " and the key " << options.tlsKey << "\n";
    return 1;
  }
  if (server.bind() < 0) {
    std::cerr << "quor-devserver: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  // With port 0 the real port is known only after bind(), so this line tells the caller where to
  // connect. std::endl flushes it before run() blocks, which matters when stdout is a pipe.
  std::cout << "listening on " << server.origin() << std::endl;

  return server.run() ? 0 : 1;
}
