// Loads from addresses against an HTTP server on 127.0.0.1 that each test starts: the GET that is
// sent, credentials of the address sent to the server but never shown, the proxy of the settings
// (and never the environment's), failures that end the work cleanly and say why (a self-signed
// certificate, the size cap, the deadline), file names that only look like addresses, and the
// address helpers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "image/lmsettings.h"
#include "io/lmurlload.h"
#include "io/lumoraio.h"
#include "platform/exceptions.h"
#include "tests/io/fakecodec.h"
#include "tests/io/testhttpserver.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using test::FakeImage;
using test::kFakeId;

// Restores the proxy settings and the proxy environment a test changes.
class TProxyScope {
public:
  TProxyScope() : FSettings(GlobalSettings()), FAddress(FSettings.ProxyAddress), FUser(FSettings.ProxyUser),
                  FPassword(FSettings.ProxyPassword) {}
  ~TProxyScope() {
    FSettings.ProxyAddress = FAddress;
    FSettings.ProxyUser = FUser;
    FSettings.ProxyPassword = FPassword;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  }

private:
  TLMLumoraGlobalSettings& FSettings;
  std::string FAddress, FUser, FPassword;
};

// A port on 127.0.0.1 that nothing listens on.
int ClosedPort() {
  const int port = test::TTestHttpServer().Port();  // the server is gone again
  return port;
}

class URLLoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    test::RegisterFakeFormats();
    FServer.Serve("/img.lmfk", FakeImage(4, 3));
    FServer.Serve("/noext", FakeImage(2, 2));
  }
  test::TTestHttpServer FServer;
  TProxyScope FProxy;
};

TEST_F(URLLoadTest, LoadsTheResourceWithAnHttp11Get) {
  for (const std::string path : {"/img.lmfk", "/noext"}) {
    TLumoraIO io;
    int finished = 0;
    io.OnFinishWork = [&](TLumoraIO&) { ++finished; };
    ASSERT_TRUE(io.LoadFromURL(FServer.Url(path))) << io.URLError();
    EXPECT_EQ(io.Params().FileType, kFakeId);
    EXPECT_GT(io.Target()->Width(), 0);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(io.URLError().empty());
  }
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "GET /img.lmfk HTTP/1.1");
}

TEST_F(URLLoadTest, CredentialsOfTheAddressAreSentButNeverShown) {
  const std::string authority = "alice:s3cr%40t@127.0.0.1:" + std::to_string(FServer.Port());
  TLumoraIO io;
  ASSERT_TRUE(io.LoadFromURL("http://" + authority + "/img.lmfk")) << io.URLError();
  const std::string request = FServer.Requests().back();
  EXPECT_NE(request.find("Authorization: Basic YWxpY2U6czNjckB0"), std::string::npos) << request;  // alice:s3cr@t

  for (const std::string& url : {"http://" + authority + "/missing.lmfk",
                                "http://alice:s3cr%40t@127.0.0.1:" + std::to_string(ClosedPort()) + "/x.lmfk",
                                "https://" + authority + "/img.lmfk"}) {
    int finished = 0;
    io.OnFinishWork = [&](TLumoraIO&) { ++finished; };
    EXPECT_FALSE(io.LoadFromURL(url)) << url;
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(finished, 1);
    const std::string& error = io.URLError();
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find("alice:***@"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cr"), std::string::npos) << error;
  }
}

TEST_F(URLLoadTest, ConnectsThroughTheProxyOfTheSettingsOnly) {
  // The environment's proxy would lead nowhere: it must not be consulted.
  const std::string deadProxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
  ::setenv("http_proxy", deadProxy.c_str(), 1);
  ::setenv("HTTP_PROXY", deadProxy.c_str(), 1);
  TLumoraIO direct;
  EXPECT_TRUE(direct.LoadFromURL(FServer.Url("/img.lmfk"))) << direct.URLError();

  GlobalSettings().ProxyAddress = "http://127.0.0.1:" + std::to_string(FServer.Port());
  GlobalSettings().ProxyUser = "proxyuser";
  GlobalSettings().ProxyPassword = "pr0xypass";
  TLumoraIO proxied;
  ASSERT_TRUE(proxied.LoadFromURL("http://images.invalid/img.lmfk")) << proxied.URLError();
  const std::string request = FServer.Requests().back();
  EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET http://images.invalid/img.lmfk HTTP/1.1");
  EXPECT_NE(request.find("Proxy-Authorization: Basic cHJveHl1c2VyOnByMHh5cGFzcw=="), std::string::npos);

  EXPECT_FALSE(proxied.LoadFromURL("http://images.invalid/missing.lmfk"));
  EXPECT_EQ(proxied.URLError().find("pr0xypass"), std::string::npos) << proxied.URLError();
}

TEST_F(URLLoadTest, BackgroundLoadFromAnAddress) {
  TLMBitmap image;
  TLumoraIO io(image);
  io.SetAsyncMode(true);
  EXPECT_TRUE(io.LoadFromURL(FServer.Url("/img.lmfk")));
  io.WaitThreads(false);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(image.Width(), 4);
}

// A file name is a file's, even when it reads like an address: "http:" is a folder like any other,
// and nothing goes to the network.
TEST_F(URLLoadTest, AFileNameThatLooksLikeAnAddressIsReadFromDisk) {
  const test::TScratchDir scratch;
  const std::filesystem::path local = scratch.Path() / ("http:/127.0.0.1:" + std::to_string(FServer.Port()));
  std::filesystem::create_directories(local);
  test::WriteFileBytes(local / "img.lmfk", FakeImage(7, 5));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.Path());
  TLumoraIO io;
  const bool loaded = io.LoadFromFile(FServer.Url("/img.lmfk"));
  std::filesystem::current_path(previous);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(io.Target()->Width(), 7);  // the local picture, not the served one of 4 pixels
  EXPECT_TRUE(FServer.Requests().empty());
  TLMBitmap picture;
  EXPECT_THROW(picture.Read(FServer.Url("/img.lmfk")), EFOpenError);  // not on disk here: no download either
  EXPECT_TRUE(FServer.Requests().empty());
}

// Restores the download bounds a test changes.
class TDownloadBounds {
public:
  TDownloadBounds() : FBytes(GlobalSettings().MaxDownloadBytes), FSeconds(GlobalSettings().DownloadTimeoutSeconds) {}
  ~TDownloadBounds() {
    GlobalSettings().MaxDownloadBytes = FBytes;
    GlobalSettings().DownloadTimeoutSeconds = FSeconds;
  }

private:
  std::int64_t FBytes;
  std::int32_t FSeconds;
};

TEST_F(URLLoadTest, DownloadsAreBoundedInSizeAndTimeAndSayWhy) {
  const TDownloadBounds bounds;
  FServer.Serve("/big.lmfk", FakeImage(100, 50));
  GlobalSettings().MaxDownloadBytes = 1000;
  TLumoraIO io;
  EXPECT_FALSE(io.LoadFromURL(FServer.Url("/big.lmfk")));
  EXPECT_NE(io.URLError().find("larger than the download limit of 1000 bytes"), std::string::npos) << io.URLError();
  EXPECT_EQ(io.Failure().Reason, TLMFailure::NetworkError);
  EXPECT_EQ(io.Target()->Width(), 0);

  GlobalSettings().MaxDownloadBytes = 0;
  GlobalSettings().DownloadTimeoutSeconds = 1;
  FServer.ServeSlowly("/drip.lmfk", FakeImage(4, 3));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(io.LoadFromURL(FServer.Url("/drip.lmfk")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(io.URLError().find("no complete answer in time"), std::string::npos) << io.URLError();
}

// An https server whose certificate nobody vouches for: openssl's own test server with a
// certificate made for the test.
class TSelfSignedServer {
public:
  explicit TSelfSignedServer(const std::filesystem::path& folder) : FPort(ClosedPort()) {
    const std::string key = (folder / "key.pem").string(), certificate = (folder / "cert.pem").string();
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 -keyout '" + key +
                             "' -out '" + certificate + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    FServer = ::fork();
    if (FServer == 0) {
      std::filesystem::current_path(folder);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-WWW", "-accept", std::to_string(FPort).c_str(), "-cert",
               certificate.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TSelfSignedServer() {
    if (FServer <= 0) return;
    ::kill(FServer, SIGTERM);
    ::waitpid(FServer, nullptr, 0);
  }
  // Waits until the server takes connections; false when it never does.
  bool Ready() const {
    for (int attempt = 0; FServer > 0 && attempt < 100; ++attempt) {
      const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(FPort));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(probe);
      if (connected) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(FPort) + path; }

private:
  int FPort;
  pid_t FServer = -1;
};

TEST_F(URLLoadTest, ACertificateNobodyVouchesForIsRefusedSayingSo) {
  const test::TScratchDir scratch;
  test::WriteFileBytes(scratch.Path() / "img.lmfk", FakeImage(4, 3));
  const TSelfSignedServer server(scratch.Path());
  if (!server.Ready()) GTEST_SKIP() << "openssl cannot serve here";
  TLumoraIO io;
  EXPECT_FALSE(io.LoadFromURL(server.Url("/img.lmfk")));
  EXPECT_NE(io.URLError().find("certificate"), std::string::npos) << io.URLError();
  EXPECT_EQ(io.Failure().Reason, TLMFailure::NetworkError);
  EXPECT_NE(io.Failure().Text().find("certificate"), std::string::npos) << io.Failure().Text();
}

TEST(URLHelpers, SchemesPasswordsAndExtensions) {
  EXPECT_TRUE(IsURL("HTTP://x/y"));
  EXPECT_TRUE(IsURL("https://x"));
  EXPECT_TRUE(IsURL("Ftp://x/a.png"));
  EXPECT_FALSE(IsURL("file:///etc/passwd"));
  EXPECT_FALSE(IsURL("/home/http://x"));
  EXPECT_FALSE(IsURL("http:/x"));

  const std::pair<const char*, const char*> masks[] = {
      {"http://u:p@h/x", "http://u:***@h/x"},
      {"ftp://u:p:q@h:21/", "ftp://u:***@h:21/"},
      {"http://u@h/x", "http://u@h/x"},
      {"http://h/x?a=b:c@d", "http://h/x?a=b:c@d"},  // an "@" after the host is not user information
      {"https://a:b@c@h/", "https://a:***@h/"},
  };
  for (const auto& [url, masked] : masks) EXPECT_EQ(MaskURLPassword(url), masked) << url;

  const std::pair<const char*, const char*> extensions[] = {
      {"http://h/a/b.jpg?x=1#y", ".jpg"}, {"http://h.com", ""}, {"http://h.com/", ""},
      {"ftp://h/dir.png/file", ""},       {"http://h/x.PNG#frag", ".PNG"},
  };
  for (const auto& [url, ext] : extensions) EXPECT_EQ(URLFileExtension(url), ext) << url;
}

}  // namespace
}  // namespace lumora
