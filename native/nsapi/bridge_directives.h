// The bridge's settings, each named once: its name, where it may come from
// (an Apache directive, an obj.conf parameter of the Service directive, an
// isapibridge.ini key), how its text is read into the typed settings
// record, and how a nested Apache section's value combines with the
// enclosing one. The bindings build their settings through this table only.
#ifndef TW_BRIDGE_DIRECTIVES_H
#define TW_BRIDGE_DIRECTIVES_H

#include <cstddef>
#include <functional>

#include "bridge_binding.h"
#include "bridge_config.h"

// Where a setting may come from.
enum BridgeSource : unsigned {
  kFromApache = 1,   // a directive of httpd.conf or .htaccess
  kFromObjConf = 2,  // a parameter of the Service directive in obj.conf
  kFromIni = 4,      // a key of isapibridge.ini
};

struct BridgeDirective {
  const char* name;
  // The name the bridge had before, still read from obj.conf and the ini
  // file when `name` is absent; null when there is none.
  const char* oldName;
  const char* help;  // Apache's help text
  unsigned sources;  // BridgeSource bits
  // Reads `text` (configuration-owned; it is kept, not copied) into `cfg`.
  // False when the text is refused; what the record holds then is as the
  // row's refusal text says.
  bool (*parse)(ConfigInfo* cfg, const char* text, const BridgePolicy& policy);
  const char* refusal;
  // Sets the setting of `out` from an enclosing section's `base` and a
  // nested section's `add`.
  void (*merge)(ConfigInfo* out, const ConfigInfo& base, const ConfigInfo& add);
};

// The table, in the order of Apache's directive list.
constexpr size_t kBridgeDirectiveCount = 13;
extern const BridgeDirective kBridgeDirectives[kBridgeDirectiveCount];

// The row named `name` (exact case), or null.
const BridgeDirective* findBridgeDirective(const char* name);

// The values a setting has when not given, for `policy`'s binding.
void initConfigInfo(ConfigInfo* cfg, const BridgePolicy& policy);

// Reads every setting `source` offers: `lookup` gives the text for a name,
// or null when it is not given. Each refused text is passed to `refused`.
void readSettings(ConfigInfo* cfg, BridgeSource source, const BridgePolicy& policy,
                  const std::function<const char*(const char*)>& lookup,
                  const std::function<void(const BridgeDirective&, const char*)>& refused);

// The merge rule for a nested section, row by row: writes all of `out`.
void mergeConfigInfo(ConfigInfo* out, const ConfigInfo* base, const ConfigInfo* add);

// The settings as requests use them: an empty cookie name becomes the
// default, and (unless the binding takes its values raw) time-outs and
// StatPath are brought into their limits. Done once per settings record.
void finishConfigInfo(ConfigInfo* cfg, const BridgePolicy& policy);

#endif  // TW_BRIDGE_DIRECTIVES_H
