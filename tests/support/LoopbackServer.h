#pragma once
// A real HTTP server on 127.0.0.1 for one test: it listens from the moment it is made, answers
// the routes the test gives it (at any time before the request that needs them) and records
// every request they see.

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hub::test {

class LoopbackServer {
 public:
  struct Seen {
    std::string method;
    std::string path;
    std::string body;
    httplib::Headers headers;
  };

  LoopbackServer() {
    const int port = server_.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("no loopback port");
    origin_ = "http://127.0.0.1:" + std::to_string(port);
    // The socket already listens, so early requests wait in its backlog; but stop() only
    // reaches a loop that is running, so wait for it.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 10000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  void stop() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  /// A recorded route for GET, POST or DELETE.
  LoopbackServer& on(const std::string& method, const std::string& path, httplib::Server::Handler handler) {
    // Recorded inside the route, where the body has been read, before the answer leaves.
    auto recorded = [this, handler](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.body, req.headers});
      }
      handler(req, res);
    };
    if (method == "GET") server_.Get(path, recorded);
    if (method == "POST") server_.Post(path, recorded);
    if (method == "DELETE") server_.Delete(path, recorded);
    return *this;
  }
  /// A route that always answers status with body.
  LoopbackServer& reply(const std::string& method, const std::string& path, int status,
                        const std::string& body, const std::string& contentType = "application/json") {
    return on(method, path, [status, body, contentType](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      if (!body.empty()) res.set_content(body, contentType);
    });
  }

  /// "http://127.0.0.1:PORT"
  const std::string& origin() const { return origin_; }

  /// Every request seen so far, in order.
  std::vector<Seen> requests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  int count(const std::string& path) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& s : seen_) n += s.path == path;
    return n;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::string origin_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

}  // namespace hub::test
