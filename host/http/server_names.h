// The names this server answers to: the Host values under which a request
// may change a catalogue, or read regions/history (it names users and
// addresses) or /metrics.
//
// A page that a browser loaded from a name its owner points at this
// server's address (DNS rebinding) is, for the browser, of that name's
// origin, and its requests carry that name as Host.  Only a Host this
// server knows as its own lets such requests through, so a rebound name
// gets 421 before the plug-in is called.
//
//   - Default: "localhost" and every loopback address, the listen address
//     (name or address), and for a wildcard listen (0.0.0.0, ::) every
//     address of the machine's interfaces at the start and its host name.
//   - --server-name LIST (comma-separated) names them instead: "name",
//     "address", "[v6 address]", each with ":port" to match that port only.
// A name without a port matches the Host with any port or none.  Names
// compare without case and without a final "."; addresses compare as
// addresses ("::1" is "0:0:0:0:0:0:0:1", "::ffff:127.0.0.1" is
// "127.0.0.1").  Thread-safe once built: only read.
#ifndef HOST_HTTP_SERVER_NAMES_H_
#define HOST_HTTP_SERVER_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class ServerNames {
 public:
  // The default for a server listening on |listen_host|.
  static ServerNames Default(std::string_view listen_host);

  // Parses --server-name's list.  False and |error| set for an empty list
  // or an entry that is no host name or address with an optional port.
  static bool Parse(std::string_view list, ServerNames* names, std::string* error);

  // True when |host|, a request's Host value, names this server.
  bool Names(std::string_view host) const;

  // The names, as the 421 page lists them ("localhost, loopback addresses,
  // 192.0.2.7:8080, ...").
  std::string Describe() const;

 private:
  struct Name {
    std::string text;  // lower case, no final "."; an address in its canonical form
    bool address = false;
    int port = -1;  // -1: any
  };

  bool Matches(const Name& name, std::string_view text, bool address, int port) const;

  bool any_loopback_ = false;
  std::vector<Name> names_;
};

}  // namespace orvel

#endif  // HOST_HTTP_SERVER_NAMES_H_
