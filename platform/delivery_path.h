// Where a request path points in the delivery area.  The plug-in routes by
// this split and the host decides by it which requests may change a
// catalogue, so that the two cannot read one path in two ways.
//
// The path is the one the plug-in receives (UTF-8, the host's high escapes
// already decoded).  "\\" is read as "/", "%20" as a blank and ASCII letters
// without case; the first "/cmd.ovx/delivery/" anywhere in the path, else the
// first "/orvel.ovx/delivery/", is the prefix, and what follows its last "/"
// names the family ("/regions" or "/projfiles" as its start) and the rest.
// The split works byte by byte: no byte of a multi-byte UTF-8 character is
// ASCII, so none is taken for a separator.
#ifndef PLATFORM_DELIVERY_PATH_H_
#define PLATFORM_DELIVERY_PATH_H_

#include <string>
#include <string_view>

namespace rfe {

enum class DeliveryFamily {
  kNone,       // no prefix: not the plug-in's
  kRegions,    // the prefix, then "/regions"
  kProjfiles,  // the prefix, then "/projfiles"
  kOther,      // the prefix, then anything else: a bad request
};

struct DeliveryPath {
  DeliveryFamily family = DeliveryFamily::kNone;
  std::string rest;  // after the family's name, in lower case; empty for kNone and kOther
};

DeliveryPath SplitDeliveryPath(std::string_view path);

// The command a path names, by the dispatchers' rule for its word (blanks
// and "/" dropped before it, cut at the next "/", blanks trimmed, ASCII
// case ignored).
enum class DeliveryCommand {
  kNone,  // not the plug-in's
  kRegionsGet,
  kRegionsAdd,
  kRegionsDel,
  kRegionsMod,
  kRegionsSetfiles,
  kRegionsHistory,
  kRegionsVersion,
  kRegionsRestore,
  kProjfilesList,
  kOther,  // under a prefix, but no command: a bad request
};

DeliveryCommand DeliveryCommandOf(std::string_view path);

// True for a path whose command may change a catalogue: every path under a
// prefix except those whose command word (the dispatchers' rule: blanks and
// "/" dropped before it, cut at the next "/", blanks trimmed) is regions'
// "get", "history" or "version", or projfiles' "list".  Words that name no command count as changing:
// they only ever get a 400, and a split that reads them otherwise can then
// only refuse more, never let a change through.
bool MayChangeCatalogue(std::string_view path);

// True for a path whose command word is regions' "history": the records of
// who changed a catalogue, from where, which the host serves only under its
// own names.
bool ReadsHistory(std::string_view path);

}  // namespace rfe

#endif  // PLATFORM_DELIVERY_PATH_H_
