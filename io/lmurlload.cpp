// Implementation of the address downloads declared in lmurlload.h, over libcurl's easy interface.
// libcurl is initialised once per process on first use; every download has its own handle, so
// downloads on several loader threads at once are fine.
#include "io/lmurlload.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

#include "image/lmsettings.h"
#include "platform/exceptions.h"
#include "platform/filenames.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::array<std::string_view, 3> kSchemes = {"http://", "https://", "ftp://"};
constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than 1 byte per second for a minute has stalled.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr const char* kUserAgent = "Lumora/0.1";

struct TURLParts {
  std::size_t PasswordStart = std::string_view::npos;  // in the address
  std::size_t PasswordLength = 0;
};

// Where the password of the address's user information is ("scheme://user:password@host").
TURLParts url_parts(std::string_view url) {
  TURLParts parts;
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return parts;
  const std::size_t authorityStart = schemeEnd + 3;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
  const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return parts;
  const std::size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return parts;
  parts.PasswordStart = authorityStart + colon + 1;
  parts.PasswordLength = at - colon - 1;
  return parts;
}

void replace_all(std::string& text, std::string_view secret, std::string_view by) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + by.size()))
    text.replace(at, secret.size(), by);
}

// The passwords that must never appear in a message: the address's (as written and decoded) and
// the proxy's.
std::string scrubbed(std::string text, std::string_view url) {
  const TURLParts parts = url_parts(url);
  if (parts.PasswordStart != std::string_view::npos && parts.PasswordLength > 0) {
    const std::string written(url.substr(parts.PasswordStart, parts.PasswordLength));
    replace_all(text, written, "***");
    int length = 0;
    if (char* decoded = curl_easy_unescape(nullptr, written.c_str(), static_cast<int>(written.size()), &length)) {
      replace_all(text, std::string_view(decoded, static_cast<std::size_t>(length)), "***");
      curl_free(decoded);
    }
  }
  replace_all(text, GlobalSettings().ProxyPassword, "***");
  return text;
}

void initialise_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TCurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct TTransfer {
  TMemoryStream* Dest = nullptr;
  const std::atomic<bool>* Abort = nullptr;
  std::string WriteFailure;  // why the received bytes could not be stored
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const std::size_t bytes = size * count;
  try {
    transfer.Dest->WriteBuffer(data, static_cast<std::int64_t>(bytes));
  } catch (const Exception& e) {
    transfer.WriteFailure = e.Message();
    return 0;  // makes libcurl stop with a write error; exceptions must not cross it
  }
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<TTransfer*>(user);
  return transfer.Abort != nullptr && transfer.Abort->load() ? 1 : 0;
}

void apply_proxy(CURL* handle) {
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  // An empty proxy and an empty exception list make libcurl ignore the proxy environment.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  curl_easy_setopt(handle, CURLOPT_PROXY, settings.ProxyAddress.c_str());
  if (settings.ProxyAddress.empty()) return;
  if (!settings.ProxyUser.empty()) curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, settings.ProxyUser.c_str());
  if (!settings.ProxyPassword.empty())
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, settings.ProxyPassword.c_str());
}

}  // namespace

bool IsURL(std::string_view name) {
  for (const std::string_view scheme : kSchemes) {
    if (name.size() >= scheme.size() && SameText(name.substr(0, scheme.size()), scheme)) return true;
  }
  return false;
}

std::string MaskURLPassword(std::string_view url) {
  std::string masked(url);
  const TURLParts parts = url_parts(url);
  if (parts.PasswordStart != std::string_view::npos) masked.replace(parts.PasswordStart, parts.PasswordLength, "***");
  return masked;
}

std::string URLFileExtension(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  std::string_view rest = schemeEnd == std::string_view::npos ? url : url.substr(schemeEnd + 3);
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  const std::size_t pathStart = rest.find('/');
  if (pathStart == std::string_view::npos) return {};
  return ExtractFileExt(rest.substr(pathStart));
}

bool DownloadURL(const std::string& url, TMemoryStream& dest, std::string& error,
                 const std::atomic<bool>* abort) {
  error.clear();
  const std::string shown = MaskURLPassword(url);
  if (!IsURL(url)) {
    error = "Not an http, https or ftp address: " + shown;
    return false;
  }
  initialise_curl();
  const std::unique_ptr<CURL, TCurlDeleter> handle(curl_easy_init());
  if (!handle) {
    error = "Cannot start a download of " + shown;
    return false;
  }
  CURL* curl = handle.get();
  std::array<char, CURL_ERROR_SIZE> curlError{};
  TTransfer transfer{&dest, abort, {}};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // loader threads: no SIGALRM-based timeouts
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, curlError.data());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  apply_proxy(curl);

  const CURLcode result = curl_easy_perform(curl);
  if (result == CURLE_OK) return true;
  std::string reason = curlError[0] != '\0' ? curlError.data() : curl_easy_strerror(result);
  if (result == CURLE_ABORTED_BY_CALLBACK) reason = "aborted";
  if (!transfer.WriteFailure.empty()) reason = transfer.WriteFailure;
  error = "Cannot load " + shown + ": " + scrubbed(reason, url);
  return false;
}

}  // namespace lumora
