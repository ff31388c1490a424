// The one reading of a web address that a page hands over: the way the web engine will read it
// when it loads it (the WHATWG URL rules for http and https), so that the address whose origin
// is checked and the address that is loaded are the same string.
//
// Why our own parser: GLib's URI parser follows RFC 3986, the engine the WHATWG rules, and the
// two disagree on text a page may choose ("http://a\@b/" is host b for one and host a for the
// other). Every trust decision and every navigation of a page-given address goes through this
// function first and then uses only what it returns.
//
// Pure function; no GTK or WebKit state. Any thread.
// Failures are results: an address that is not valid http(s) gives an empty optional; nothing throws.
#pragma once

#include "dm/DMExport.h"

#include <optional>
#include <string>
#include <string_view>

namespace DM {

// The serialised address ("https://xn--bcher-kva.example:8443/a/b?q#f") of an http or https
// address read as a browser reads it: surrounding C0 controls and spaces dropped, tabs and
// newlines removed anywhere, "\" read as "/", scheme and host in lower case, the host
// percent-decoded and in its punycode form, IPv4 in any numeric spelling written in dotted
// decimal, IPv6 in brackets and compressed, the default port left out, a trailing dot kept,
// "." and ".." path segments resolved and what needs it percent-encoded.
//
// nullopt for anything a browser would not load as an http(s) address with a host, and also
// for every address with user information ("http://user@host/"): no portal needs one, and it
// is the classic way to make an address look like another host's. Hosts with the four
// characters on which the IDNA standards disagree (ß, ς, ZWJ, ZWNJ) are refused too, so that
// the punycode form computed here is always the one the engine computes.
DM_API std::optional<std::string> NormalizeWebAddress(std::string_view address);

}  // namespace DM
