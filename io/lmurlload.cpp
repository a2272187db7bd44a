// Implementation of the address downloads declared in lmurlload.h, over libcurl's easy interface.
// libcurl is opened (platform/sharedlibrary.h) and initialised once per process, by the first
// download; every download has its own handle, so downloads on several loader threads at once are
// fine. Only libcurl's header is used at build time: its functions are reached through the table
// below.
#include "io/lmurlload.h"

// The type-checking macros of curl.h would stand for the table's members of the same names.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "image/lmsettings.h"
#include "platform/exceptions.h"
#include "platform/filenames.h"
#include "platform/sharedlibrary.h"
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

// The libcurl functions the downloads use, opened on first need: Debian's libcurl with OpenSSL,
// else the GnuTLS build. Usable when either is installed, has every function and initialises.
struct TCurlLibrary {
  TLMSharedLibrary Library{"libcurl.so.4", "libcurl-gnutls.so.4"};
  LM_LIBRARY_SYMBOL(Library, curl_global_init);
  LM_LIBRARY_SYMBOL(Library, curl_easy_init);
  LM_LIBRARY_SYMBOL(Library, curl_easy_setopt);
  LM_LIBRARY_SYMBOL(Library, curl_easy_perform);
  LM_LIBRARY_SYMBOL(Library, curl_easy_getinfo);
  LM_LIBRARY_SYMBOL(Library, curl_easy_cleanup);
  LM_LIBRARY_SYMBOL(Library, curl_easy_strerror);
  LM_LIBRARY_SYMBOL(Library, curl_easy_unescape);
  LM_LIBRARY_SYMBOL(Library, curl_free);
  const bool Usable = Library.Complete() && curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
};

const TCurlLibrary& curl_library() {
  static const TCurlLibrary library;
  return library;
}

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
    const TCurlLibrary& curl = curl_library();
    int length = 0;
    if (char* decoded = curl.curl_easy_unescape(nullptr, written.c_str(), static_cast<int>(written.size()), &length)) {
      replace_all(text, std::string_view(decoded, static_cast<std::size_t>(length)), "***");
      curl.curl_free(decoded);
    }
  }
  replace_all(text, GlobalSettings().ProxyPassword, "***");
  return text;
}

struct TCurlDeleter {
  void operator()(CURL* handle) const { curl_library().curl_easy_cleanup(handle); }
};

struct TTransfer {
  TMemoryStream* Dest = nullptr;
  const std::atomic<bool>* Abort = nullptr;
  std::int64_t MaxBytes = 0;  // 0: no cap
  std::string WriteFailure;   // why the received bytes could not be stored
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<TTransfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.MaxBytes > 0 && transfer.Dest->Size() + static_cast<std::int64_t>(bytes) > transfer.MaxBytes) {
    transfer.WriteFailure = "larger than the download limit of " + std::to_string(transfer.MaxBytes) + " bytes";
    return 0;
  }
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

void apply_proxy(const TCurlLibrary& curl, CURL* handle) {
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  // An empty proxy and an empty exception list make libcurl ignore the proxy environment.
  curl.curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  curl.curl_easy_setopt(handle, CURLOPT_PROXY, settings.ProxyAddress.c_str());
  if (settings.ProxyAddress.empty()) return;
  if (!settings.ProxyUser.empty()) curl.curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, settings.ProxyUser.c_str());
  if (!settings.ProxyPassword.empty()) curl.curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, settings.ProxyPassword.c_str());
}

bool is_https(std::string_view url) { return url.size() >= 8 && SameText(url.substr(0, 8), "https://"); }

void configure(const TCurlLibrary& curl, CURL* handle, const std::string& url, TTransfer& transfer, char* errorBuffer) {
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  curl.curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl.curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  // A secure address stays secure: its redirects may only lead to other https addresses.
  curl.curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, is_https(url) ? "https" : "http,https");
  curl.curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl.curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl.curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl.curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl.curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  curl.curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl.curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  curl.curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);  // loader threads: no SIGALRM-based timeouts
  curl.curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl.curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
  curl.curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  if (settings.DownloadTimeoutSeconds > 0)
    curl.curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(settings.DownloadTimeoutSeconds));
  if (transfer.MaxBytes > 0) curl.curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.MaxBytes));
  curl.curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
  curl.curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
  curl.curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl.curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl.curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl.curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  apply_proxy(curl, handle);
}

// Why a transfer failed, in the words users need: the size cap and the deadline by name, else
// libcurl's own message (a refused certificate, "The requested URL returned error: 404", ...).
std::string failure_reason(const TCurlLibrary& curl, CURLcode result, const char* errorBuffer, const TTransfer& transfer) {
  if (result == CURLE_ABORTED_BY_CALLBACK) return "aborted";
  if (!transfer.WriteFailure.empty()) return transfer.WriteFailure;
  if (result == CURLE_FILESIZE_EXCEEDED)
    return "larger than the download limit of " + std::to_string(transfer.MaxBytes) + " bytes";
  std::string reason = errorBuffer[0] != '\0' ? errorBuffer : curl.curl_easy_strerror(result);
  if (result == CURLE_OPERATION_TIMEDOUT) reason = "no complete answer in time (" + reason + ")";
  return reason;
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
  const TCurlLibrary& curl = curl_library();
  if (!curl.Usable) {
    error = "Cannot load " + shown + ": " +
            (curl.Library.Complete() ? std::string("libcurl cannot be initialised") : curl.Library.Failure());
    return false;
  }
  const std::unique_ptr<CURL, TCurlDeleter> handle(curl.curl_easy_init());
  if (!handle) {
    error = "Cannot start a download of " + shown;
    return false;
  }
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  TTransfer transfer{&dest, abort, std::max<std::int64_t>(GlobalSettings().MaxDownloadBytes, 0), {}};
  configure(curl, handle.get(), url, transfer, errorBuffer.data());
  const CURLcode result = curl.curl_easy_perform(handle.get());
  if (result == CURLE_OK) return true;
  error = "Cannot load " + shown + ": " + scrubbed(failure_reason(curl, result, errorBuffer.data(), transfer), url);
  return false;
}

}  // namespace lumora
