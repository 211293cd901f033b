/*
 * Decides whether a request's Host value names this server. Default builds the set of names from
 * the listen address, Parse from a list, and Names then looks up one Host in it. All three pass
 * their text through SplitHost, which brings names and addresses to one normal form, so that the
 * lookup can be a plain comparison of text, kind and port. Describe turns the set back into
 * readable text.
 */
#include "host/http/server_names.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <optional>

#include "host/http/client_identity.h"
#include "host/http/comma_list.h"

namespace orvel {
namespace {

namespace ip = boost::asio::ip;

// A host as written in a Host field or a name list, split.
struct HostParts {
  std::string text;  // lower case without a final "."; an address's canonical form
  bool address = false;
  bool loopback = false;
  int port = -1;  // -1: none
};

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// "name", "name:port", "a.b.c.d[:port]", "[v6][:port]"; with
// |bare_v6|, also a v6 address without brackets (in the name list).
// Without |loopback_text|, a loopback address is left without its text:
// a caller that takes every loopback address needs no more, and a request
// to such a server is spared the address's formatting.
std::optional<HostParts> SplitHost(std::string_view host, bool bare_v6, bool loopback_text = true) {
  HostParts parts;
  std::string_view name = host;
  std::string_view port;
  bool bracketed = false;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[::1]:80" the bracket closes at 4: the name is the 3 characters "::1", and after the
    // colon the port is "80".
    name = host.substr(1, close - 1);
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port = after.substr(1);
    // A lone ":" leaves the port empty, which would otherwise pass for a host without a port.
    if (after.size() == 1) return std::nullopt;
    bracketed = true;
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    // More than one colon without brackets can only be a v6 address; the name stays the whole text
    // and no port is split off.
    if (host.rfind(':') != colon) {
      if (!bare_v6) return std::nullopt;
    } else {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
  }
  if (!port.empty()) {
    const auto [end, failure] = std::from_chars(port.data(), port.data() + port.size(), parts.port);
    // from_chars reads a leading "-" and stops at the first character that is no digit, so the
    // sign and the end are checked too: "-1" and "80a" both fail. A refused "-1" also cannot pass
    // for the mark of no port.
    if (failure != std::errc() || end != port.data() + port.size() || parts.port < 0 || parts.port > 65535) {
      return std::nullopt;
    }
  }
  if (const std::optional<ip::address> address = ParseIpAddress(name)) {
    if (address->is_v6() && !bracketed && !bare_v6) return std::nullopt;
    parts.address = true;
    parts.loopback = address->is_loopback();
    if (loopback_text || !parts.loopback) parts.text = address->to_string();
    return parts;
  }
  // Brackets hold addresses alone: "[example.org]" is refused.
  if (bracketed || name.empty()) return std::nullopt;
  // One final "." goes, so "localhost." becomes "localhost"; a host of just "." ends up empty and
  // is refused after the loop.
  if (name.back() == '.') name.remove_suffix(1);
  for (char c : name) {
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (!IsNameChar(lower)) return std::nullopt;
    parts.text.push_back(lower);
  }
  if (parts.text.empty()) return std::nullopt;
  return parts;
}

// Every address of the machine's interfaces, as they are now.
std::vector<std::string> InterfaceAddresses() {
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  // A failure gives an empty list, not an error: Default still has "localhost", the loopback
  // addresses and the host name.
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const sockaddr* socket_address = entry->ifa_addr;
    // getifaddrs lists interfaces without an address too, with a null pointer here.
    if (socket_address == nullptr) continue;
    if (socket_address->sa_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(socket_address);
      // The socket address is in network byte order, while address_v4 takes its number in host
      // order.
      found.push_back(ip::address_v4(ntohl(v4->sin_addr.s_addr)).to_string());
    } else if (socket_address->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(socket_address);
      ip::address_v6::bytes_type bytes;
      // The 16 address bytes are copied without the scope, so a link-local address gets no "%"
      // suffix in its text.
      std::copy(std::begin(v6->sin6_addr.s6_addr), std::end(v6->sin6_addr.s6_addr), bytes.begin());
      found.push_back(ip::address_v6(bytes).to_string());
    }
  }
  freeifaddrs(list);
  return found;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = "";
  if (gethostname(name, sizeof name) != 0) return "";
  // gethostname may leave a truncated name without its terminator.
  name[HOST_NAME_MAX] = '\0';
  return name;
}

}  // namespace

ServerNames ServerNames::Default(std::string_view listen_host) {
  ServerNames names;
  names.any_loopback_ = true;
  names.names_.push_back({"localhost", false, -1});
  std::vector<std::string> hosts;
  const std::optional<ip::address> listen = ParseIpAddress(listen_host);
  // A wildcard address is nothing a client would send as Host, so the machine's own addresses and
  // name stand in for it.
  if (listen && listen->is_unspecified()) {
    hosts = InterfaceAddresses();
    hosts.push_back(HostName());
  } else {
    hosts.emplace_back(listen_host);
  }
  for (const std::string& host : hosts) {
    const std::optional<HostParts> parts = SplitHost(host, true);
    // Loopback addresses are covered by any_loopback_ already. A host that does not split, such as
    // the empty name after a failed gethostname, is left out silently.
    if (!parts || parts->loopback) continue;
    names.names_.push_back({parts->text, parts->address, -1});
  }
  return names;
}

bool ServerNames::Parse(std::string_view list, ServerNames* names, std::string* error) {
  // any_loopback_ stays false here: with a list, "localhost" and the loopback addresses match only
  // when the list names them.
  ServerNames parsed;
  for (const std::string_view entry : CommaList(list)) {
    const std::optional<HostParts> parts = SplitHost(entry, true);
    if (!parts) {
      *error = "--server-name: \"" + std::string(entry) +
               "\" is not a host name or address with an optional port, like example.org or 192.0.2.7:8080";
      return false;
    }
    parsed.names_.push_back({parts->text, parts->address, parts->port});
  }
  if (parsed.names_.empty()) {
    *error = "--server-name: the list names no host";
    return false;
  }
  *names = std::move(parsed);
  return true;
}

bool ServerNames::Matches(const Name& name, std::string_view text, bool address, int port) const {
  // An entry with port 8080 does not match a Host without a port, whose port is -1; an entry with
  // -1 matches both.
  return name.address == address && name.text == text && (name.port == -1 || name.port == port);
}

bool ServerNames::Names(std::string_view host) const {
  // The text of a loopback address may be left out only because, with any_loopback_ set, the
  // answer comes before any text is compared.
  const std::optional<HostParts> parts = SplitHost(host, false, !any_loopback_);
  if (!parts) return false;
  if (any_loopback_ && parts->loopback) return true;
  for (const Name& name : names_) {
    if (Matches(name, parts->text, parts->address, parts->port)) return true;
  }
  return false;
}

std::string ServerNames::Describe() const {
  std::string text;
  const auto add = [&text](std::string_view part) {
    if (!text.empty()) text.append(", ");
    text.append(part);
  };
  for (const Name& name : names_) {
    // A v6 address gets its brackets back, so that a port after it can be told from its last
    // group.
    const bool bracket = name.address && name.text.find(':') != std::string::npos;
    std::string shown = bracket ? "[" + name.text + "]" : name.text;
    if (name.port != -1) shown.append(":").append(std::to_string(name.port));
    add(shown);
  }
  if (any_loopback_) add("the loopback addresses");
  return text;
}

}  // namespace orvel
