// Endpoint names ("host", "host:N" for base port + N, "host::port",
// "[v6addr]" with either suffix), web addresses split into their parts, query
// strings, and the escaping of endpoint texts inside local socket names.
//
// All functions are pure and reentrant. Syntax errors throw
// io::EndpointInvalid with a translated message; nothing is logged.
#pragma once

#include <map>

#include "plat/Exception.h"
#include "plat/String.h"

namespace io {

class EndpointInvalid : public plat::Exception {
public:
  // key: one of the io_error_endpoint_* catalogue keys.
  explicit EndpointInvalid(const char* key);
};

// --- Endpoint names -------------------------------------------------------------

// "[host]" for a host with a colon that is not bracketed yet; else a copy.
plat::String bracketHost(const char* host);
// The inside of "[...]"; a text without the leading bracket as it is.
plat::String unbracketHost(const char* text);
// host, then nothing (port == basePort), ":N" (display number within
// [basePort, basePort + range), or the port itself when range is 0) or
// "::port".
plat::String formatEndpointName(const char* host, int port, int basePort, int range);
// Splits text into host (brackets kept; empty means "localhost") and port.
// port null: no port may be given. basePort < 0: no default port.
void parseEndpointName(const char* text, plat::String& host, int* port, int basePort, int range);
// Parsed and formatted again with range 0, brackets normalised.
plat::String normaliseEndpointName(const char* name, int basePort);

// Percent-escapes ASCII other than letters, digits and &'()*+,-. !$;=_~
// as "%XX"; bytes of 128 and above pass unchanged.
plat::String endpointEscape(const char* text);
// Percent-decodes, then repairs invalid UTF-8. A bad escape throws
// "io_error_endpoint_badescape".
plat::String endpointUnescape(const char* text, bool plusIsSpace);

// --- URIs -----------------------------------------------------------------------

// The parts of "scheme://user:password@host:port/path?query#fragment". Absent
// parts are null, except path, which is "" when there is none.
struct EndpointUri {
  // Null leaves every part null.
  explicit EndpointUri(const char* uri);

  plat::String scheme;   // lower case, without "://"
  plat::String user;     // decoded
  plat::String hostPort; // host (IPv6 bracketed) and ":port", not split
  plat::String path;     // without the leading slashes
  plat::String query;    // not decoded
  plat::String fragment;
  plat::SecureString password; // decoded
};

using UriParams = std::map<plat::String, plat::String, plat::StringLess>;

// "/" + path (unless it starts with "/"), then "?query" when not empty.
plat::String uriPathAndQuery(const char* path, const char* query);
// The same path followed by "?n=v&n2=v2..." with names and values
// percent-encoded; a null value writes the name alone.
plat::String uriPathWithParams(const char* path, const UriParams& params);
// name=value pairs separated by "&" or ";", decoded. Null gives an empty
// map; a malformed or repeated pair, or no pair at all, throws
// "io_error_endpoint_general".
UriParams parseUriQuery(const char* query, bool plusIsSpace);

} // namespace io
