// A tiny HTTP/1.1 server on 127.0.0.1 for the address-loading tests: it listens on a port the
// system picks, answers every request with the response registered for the end of its target
// (so it also serves as a forward proxy, whose request targets are whole addresses), 404
// otherwise, closes each connection after one answer, and records every request's head.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumora::test {

class TTestHttpServer {
public:
  TTestHttpServer() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener, 16) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    FPort = ntohs(address.sin_port);
    // Started last, since the thread uses the listener at once.
    FThread = std::thread([this] { Serve(); });
  }
  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;
  ~TTestHttpServer() {
    // The thread looks at this flag between connections, at the latest after its 50 ms poll. It
    // has to be joined before the listener is closed, because it still polls that descriptor.
    FStop = true;
    FThread.join();
    ::close(FListener);
  }

  int Port() const { return FPort; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }

  // May be called while the server runs; the same suffix again replaces its body.
  void Serve(const std::string& targetSuffix, std::vector<std::uint8_t> body) {
    std::lock_guard lock(FLock);
    FBodies[targetSuffix] = std::move(body);
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
  }

private:
  void Serve() {
    while (!FStop) {
      pollfd waiting{FListener, POLLIN, 0};
      // The timeout bounds how long the destructor waits for an idle server.
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int connection = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      Answer(connection);
      ::close(connection);
    }
  }

  void Answer(int connection) {
    std::string head;
    char chunk[1024];
    // A head may arrive in pieces, so reading goes on until the blank line or 64 KB.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd readable{connection, POLLIN, 0};
      // A client silent for half a second is dropped unrecorded, so it cannot block the single
      // thread.
      if (::poll(&readable, 1, 500) <= 0) return;
      const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    // Takes the text between the first two spaces: "GET /a.jpg HTTP/1.1" has them at 3 and 10,
    // which leaves the 6 characters "/a.jpg".
    const std::string target = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    std::vector<std::uint8_t> body;
    bool found = false;
    {
      std::lock_guard lock(FLock);
      FRequests.push_back(head);
      for (const auto& [suffix, bytes] : FBodies) {
        // The size is compared first, as the subtraction would wrap for a target shorter than the
        // suffix. With several matches the last in key order wins: "a.jpg" over "/a.jpg".
        if (target.size() >= suffix.size() && target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0) {
          body = bytes;
          found = true;
        }
      }
    }
    std::string response = found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    response.append(body.begin(), body.end());
    for (std::size_t sent = 0; sent < response.size();) {
      // One call may send just a part, hence the loop; MSG_NOSIGNAL turns a closed connection into
      // an error instead of a signal that ends the test program.
      const ssize_t n = ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;
  std::map<std::string, std::vector<std::uint8_t>> FBodies;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

}  // namespace lumora::test
