// The process-wide state of the bridge: the general server list, the
// round-robin position in it, and the last cluster hash a server sent.
// Every binding may call in from many threads at once: each method takes the
// one lock, and no method blocks on the network while holding it.
#ifndef TW_BRIDGE_STATE_H
#define TW_BRIDGE_STATE_H

#include <mutex>
#include <string>
#include <vector>

#include "bridge_config.h"

// Round-robin over a list, with `lastIndex` as the position: a marked-down
// entry is passed over ten times, then chosen again; when none qualifies the
// entry whose turn it is is taken anyway. REQUIRES: count > 0.
void getNextServer(ServerEntry* list, int count, int* lastIndex, char* hostOut, uint16_t* portOut);
void goodServer(ServerEntry* list, int count, const char* host, uint16_t port);
void badServer(ServerEntry* list, int count, const char* host, uint16_t port);

class BridgeState {
 public:
  // Cluster hashes longer than this are cut.
  static constexpr size_t kMaxHash = 254;

  static BridgeState& instance();

  BridgeState() = default;
  ~BridgeState();
  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  // Builds the general list from a configured "host:port,..." text unless a
  // list exists already. True when a non-empty list exists afterwards.
  bool ensureList(const char* clusterText);
  bool hasList();
  // Takes ownership of `list`; the old list is released. The round-robin
  // position is brought inside the new list.
  void replaceList(ServerEntry* list, int count);
  // Picks the next server; false when there is no list.
  bool nextServer(char* hostOut, uint16_t* portOut);
  void markGood(const char* host, uint16_t port);
  void markBad(const char* host, uint16_t port);
  // True when entry (host text and port) is a member of the general list.
  bool isMember(const ServerEntry& entry);
  std::vector<ServerEntry> snapshot();

  std::string hash();
  void setHash(const char* value);

  // Forgets everything (the list, the position, the hash).
  void reset();

 private:
  std::mutex mu_;
  ServerEntry* srvrList_ = nullptr;
  int srvrListLen_ = 0;
  int lastIndex_ = 0;
  std::string SrvrListHash_;
};

#endif  // TW_BRIDGE_STATE_H
