#pragma once
/// A developer server on loopback that speaks the maker's server contract: the account
/// routes answered by the local mock's logic with real HTTP statuses, the website's product
/// feed and sign-in page, the browser sign-in exchange, downloadable packages and static files,
/// over HTTP or, given a certificate, HTTPS. For the download paths' failures it also answers
/// redirects and transfers that break off halfway.
///
/// Every route lives in one table (`routes()`), so a new behaviour is one more row.

#include <httplib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SignInCodes.h"
#include "util/Config.h"
#include "util/Json.h"

namespace hub::devserver {

namespace fs = std::filesystem;

struct Options {
  int port = 0;   ///< 0: any free port
  fs::path data;  ///< accounts file and the product feed
  fs::path dev;   ///< catalogue, release record and package archives
  fs::path root;  ///< static website files
  std::string demoEmail = Config::demoEmail();
  std::string demoPassword = Config::demoPassword();  ///< the demo accounts' password (--demo-password)
  fs::path tlsCert;  ///< with tlsKey: HTTPS (PEM files); both empty: plain HTTP
  fs::path tlsKey;
};

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct Route {
  std::string method;   ///< "GET", "POST", "PUT", "PATCH", "DELETE", or "*" for all of them
  std::string pattern;  ///< regular expression matched against the whole decoded path
  Handler handler;
};

class DevServer {
 public:
  explicit DevServer(Options options);

  /// False when the TLS certificate or key cannot be used.
  bool valid() const { return server_->is_valid(); }
  /// Binds 127.0.0.1 and returns the port, or -1 when the port cannot be had.
  int bind();
  /// Serves until stop(); returns false when serving failed.
  bool run();
  void stop();

  /// The address clients use, once bound: "http://127.0.0.1:PORT", or with TLS
  /// "https://localhost:PORT" (the name a test certificate is made for).
  const std::string& origin() const { return origin_; }

 private:
  std::vector<Route> routes();
  void install();

  void account(const httplib::Request& req, httplib::Response& res);
  void feed(const httplib::Request& req, httplib::Response& res);
  void signInPage(const httplib::Request& req, httplib::Response& res);
  void finishSignIn(const httplib::Request& req, httplib::Response& res);
  void package(const httplib::Request& req, httplib::Response& res);
  void brokenPackage(const httplib::Request& req, httplib::Response& res);
  void redirect(const httplib::Request& req, httplib::Response& res);
  void release(const httplib::Request& req, httplib::Response& res);
  void site(const httplib::Request& req, httplib::Response& res);

  void seedDemoAccounts();

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::string origin_;
  SignInCodes codes_;
};

/// The HTTP status the server gives a failure code of the account logic, chosen so that the
/// Hub's client turns the reply back into the same message and code as local mode.
int statusFor(const std::string& code);

/// Writes a JSON reply with a status.
void sendJson(httplib::Response& res, int status, const hub::Json& body);

enum class Ending {
  complete,
  /// The whole size is announced, half of the file is sent, then the connection is dropped.
  dropHalfway,
};

/// Serves folder / relative as a streamed file when it lies inside folder; false otherwise.
bool serveFile(httplib::Response& res, const fs::path& folder, const std::string& relative,
               Ending ending = Ending::complete);

/// A relative path (a bare package name) as a URL below base, percent-encoded; "/" stays a
/// separator.
std::string hostedUrl(const std::string& base, const std::string& name);

}  // namespace hub::devserver
