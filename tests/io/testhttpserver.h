// A tiny HTTP/1.1 server on 127.0.0.1 for the address-loading tests: it listens on a port the
// system picks, answers every request with the response registered for the end of its target
// (so it also serves as a forward proxy, whose request targets are whole addresses), 404
// otherwise, closes each connection after one answer, and records every request's head. A response
// registered as slow drips out its body at two bytes a second, as a stalling server would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumora::test {

// Runs the server on one background thread that the constructor starts and the destructor stops.
// The test thread registers bodies and reads the recorded requests while the server thread looks
// them up and appends to them, so FLock guards these three containers. Connections are handled one
// after another, so a slow response holds back those queued behind it. Responses can be registered
// at any time, but a target is looked up only when its request arrives.
class TTestHttpServer {
public:
  TTestHttpServer() {
    FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the zeroed address lets the system choose, and getsockname then writes the chosen
    // port back. Listening starts before the thread does, so a client may connect as soon as the
    // constructor returns.
    if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListener, 16) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  TTestHttpServer(const TTestHttpServer&) = delete;
  TTestHttpServer& operator=(const TTestHttpServer&) = delete;
  ~TTestHttpServer() {
    FStop = true;
    // Joined before the listener closes, because the thread still polls that descriptor.
    FThread.join();
    ::close(FListener);
  }

  int Port() const { return FPort; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FPort) + path; }

  void Serve(const std::string& targetSuffix, std::vector<std::uint8_t> body) {
    std::lock_guard lock(FLock);
    FBodies[targetSuffix] = std::move(body);
  }
  void ServeSlowly(const std::string& targetSuffix, std::vector<std::uint8_t> body) {
    // Serve takes and releases FLock itself, so it must run before the lock below: std::mutex is
    // not recursive.
    Serve(targetSuffix, std::move(body));
    std::lock_guard lock(FLock);
    FSlow.push_back(targetSuffix);
  }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(FLock);
    return FRequests;
  }

private:
  void Serve() {
    while (!FStop) {
      pollfd waiting{FListener, POLLIN, 0};
      // The 50 ms timeout lets an idle loop notice FStop.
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
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd readable{connection, POLLIN, 0};
      // A client silent for 500 ms is dropped unanswered and unrecorded, so it cannot block the
      // thread for good.
      if (::poll(&readable, 1, 500) <= 0) return;
      const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    // The text between the first two spaces: "GET /a.png HTTP/1.1" has them at 3 and 10, giving
    // the 6 characters "/a.png".
    const std::string target = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    std::vector<std::uint8_t> body;
    bool found = false, slow = false;
    {
      std::lock_guard lock(FLock);
      // Recorded before anything is sent, so a client holding its answer finds its request listed,
      // 404s included.
      FRequests.push_back(head);
      const auto ends_with = [&target](const std::string& suffix) {
        return target.size() >= suffix.size() && target.compare(target.size() - suffix.size(), suffix.size(), suffix) == 0;
      };
      // No break: when several suffixes match, the last in map order wins. An empty suffix matches
      // every target but sorts first, so it acts as a default.
      for (const auto& [suffix, bytes] : FBodies) {
        if (ends_with(suffix)) {
          body = bytes;
          found = true;
          slow = std::find_if(FSlow.begin(), FSlow.end(), ends_with) != FSlow.end();
        }
      }
    }
    std::string response = found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (!slow) {
      response.append(body.begin(), body.end());
      Send(connection, response);
      return;
    }
    // The head announces the full length at once; the bytes then trickle without FLock held, and
    // FStop is checked between them.
    if (!Send(connection, response)) return;
    for (std::size_t at = 0; at < body.size() && !FStop; at += 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      if (!Send(connection, std::string(1, static_cast<char>(body[at])))) return;
    }
  }

  static bool Send(int connection, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client's
      // hang-up into an error instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  mutable std::mutex FLock;
  std::map<std::string, std::vector<std::uint8_t>> FBodies;
  std::vector<std::string> FSlow;
  std::vector<std::string> FRequests;
  std::thread FThread;
};

}  // namespace lumora::test
