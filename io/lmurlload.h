// Downloads over libcurl for loads from addresses: http and https (HTTP/1.1 GET, the server's
// certificate and host name verified) and ftp. The connection goes through the proxy of the
// settings (ProxyAddress with ProxyUser and ProxyPassword) when one is set, otherwise directly: the
// environment's proxy variables are never consulted. A user name and password written in the
// address ("scheme://user:password@host/...") are sent to the server.
//
// Only callers that mean an address come here (TLumoraIO::LoadFromURL, an entry marked as an
// address): a file name is never taken for one, whatever it begins with. A download is bounded: it
// stops past MaxDownloadBytes and after DownloadTimeoutSeconds (settings), and a redirect never
// leaves https for plain http. libcurl is loaded when the first download starts, so programs that
// never fetch an address do not pay for it; without it, downloads fail saying so.
//
// Secrets: no password (of the address or of the proxy) is ever logged or put into an error text;
// addresses in messages show "***" in its place.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace lumora {

class TMemoryStream;

// The name starts with "http://", "https://" or "ftp://" (the scheme in any case).
bool IsURL(std::string_view name);
// The address with the password of its user information replaced by "***".
std::string MaskURLPassword(std::string_view url);
// The extension of the address's path (".jpg" of "http://h/a/b.jpg?x=1#y"), with its dot; "" when
// the path has none.
std::string URLFileExtension(std::string_view url);

// Downloads the whole resource into dest (appended at its position). False with a message in error
// that says why (a refused certificate, the HTTP status, the size cap, the deadline, ...) when the
// address is not one of the schemes above, the transfer fails, the server answers with an HTTP
// error status, or abort becomes true while the transfer runs.
bool DownloadURL(const std::string& url, TMemoryStream& dest, std::string& error,
                 const std::atomic<bool>* abort = nullptr);

}  // namespace lumora
