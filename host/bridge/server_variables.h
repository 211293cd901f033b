// The server variables that a request offers the plug-in through its
// block's GetServerVariable.
//
//   ORVEL_CONDITIONAL  "1": this host passes the conditional request headers
//                      on and sends the plug-in's 304 and 412 answers as
//                      they are, so the plug-in may tag its answers and
//                      answer conditional requests.
//   ORVEL_OUTCOME      "1": this host takes each call's outcome
//                      (ORVEL_REQ_REPORT_OUTCOME) to count and log it.
//   REQUEST_METHOD     the method the plug-in is called with, as the
//                      block's lpszMethod ("GET" for a HEAD).
//   REMOTE_ADDR        the client's address (client_identity.h): the peer,
//                      or what a trusted proxy forwarded.
//   REMOTE_USER        the user a trusted proxy's login let in, or "" (an
//                      anonymous request) when there is none.
//   HTTP_<NAME>        each request header, NAME in upper case with "-" as
//                      "_" (If-None-Match is HTTP_IF_NONE_MATCH); the values
//                      of repeated lines are joined with ", " in their
//                      order.  A header whose name holds "_" is not offered:
//                      it would read as the header with "-" in its place,
//                      so that "If_Match" could pass for "If-Match".
//
// Variable names are compared without case.  Any other name is unknown.
#ifndef HOST_BRIDGE_SERVER_VARIABLES_H_
#define HOST_BRIDGE_SERVER_VARIABLES_H_

#include <optional>
#include <string>
#include <string_view>

#include "host/http/answer_head.h"
#include "host/http/client_identity.h"

namespace orvel {

// The value of variable |name| for a request of |method| with |headers|
// from |client| (null: REMOTE_ADDR and REMOTE_USER are unknown), or
// nothing when the name is unknown or the header absent.
std::optional<std::string> ServerVariable(std::string_view name, std::string_view method,
                                          const HeaderFields& headers, const ClientIdentity* client = nullptr);

}  // namespace orvel

#endif  // HOST_BRIDGE_SERVER_VARIABLES_H_
