// Process-wide bridge state and the round-robin over the general list.
#include "bridge_state.h"

#include <cstring>

// An entry qualifies when it is marked good or has been passed over ten times or more, which gives
// a down server another try.
static bool qualifies(const ServerEntry& e) { return e.isGood || e.skipCount >= 10; }

void getNextServer(ServerEntry* list, int count, int* lastIndex, char* hostOut, uint16_t* portOut) {
  // A position outside the list, for example after the list shrank, restarts at 0.
  if (*lastIndex < 0 || *lastIndex >= count) *lastIndex = 0;
  int start = *lastIndex;
  int pos = start;
  int chosen = -1;
  // Each entry passed over has its skip count raised. Example: count 3, start 0, entries 0 and 1
  // down and 2 good: 0 and 1 get one more skip, 2 is chosen, and the next position is 0.
  if (qualifies(list[pos])) {
    chosen = pos;
  } else {
    ++list[pos].skipCount;
    // Up to count steps, so the scan can come back round to start and raise its skip count a
    // second time.
    for (int step = 0; step < count; ++step) {
      pos = (pos + 1) % count;
      if (qualifies(list[pos])) {
        chosen = pos;
        break;
      }
      ++list[pos].skipCount;
    }
    if (chosen < 0) chosen = start;
  }
  // The chosen entry's skip count is reset, so a down entry picked after ten skips must be passed
  // over ten more times before its next forced try.
  list[chosen].skipCount = 0;
  tw_copy_bounded(hostOut, TW_HOST_SIZE, list[chosen].host);
  *portOut = list[chosen].port;
  *lastIndex = (chosen + 1) % count;
}

static ServerEntry* findEntry(ServerEntry* list, int count, const char* host, uint16_t port) {
  for (int i = 0; i < count; ++i)
    if (list[i].port == port && std::strcmp(list[i].host, host) == 0) return &list[i];
  return nullptr;
}

void goodServer(ServerEntry* list, int count, const char* host, uint16_t port) {
  if (ServerEntry* e = findEntry(list, count, host, port)) {
    e->isGood = 1;
    e->skipCount = 0;
  }
}

void badServer(ServerEntry* list, int count, const char* host, uint16_t port) {
  if (ServerEntry* e = findEntry(list, count, host, port)) e->isGood = 0;
}

BridgeState& BridgeState::instance() {
  // Lives until the process ends, like the web server's own state.
  static BridgeState* state = new BridgeState;
  return *state;
}

BridgeState::~BridgeState() { freeServerList(srvrList_, srvrListLen_); }

bool BridgeState::ensureList(const char* clusterText) {
  std::lock_guard<std::mutex> lock(mu_);
  // Only the first successful caller builds the list; later calls return at once, even with
  // different text.
  if (srvrList_ != nullptr) return true;
  // A copy is needed because parseServerList writes NULs into its text.
  std::string copy(clusterText);
  if (copy.size() > static_cast<size_t>(TW_MAX_LIST_TEXT)) copy.resize(TW_MAX_LIST_TEXT);
  int count = 0;
  ServerEntry* list = parseServerList(&copy[0], &count);
  // An empty result is dropped, so a later call may try again.
  if (list == nullptr || count == 0) {
    freeServerList(list, count);
    return false;
  }
  srvrList_ = list;
  srvrListLen_ = count;
  return true;
}

bool BridgeState::hasList() {
  std::lock_guard<std::mutex> lock(mu_);
  return srvrList_ != nullptr;
}

void BridgeState::replaceList(ServerEntry* list, int count) {
  std::lock_guard<std::mutex> lock(mu_);
  freeServerList(srvrList_, srvrListLen_);
  srvrList_ = list;
  srvrListLen_ = count;
  // Keeps the position inside the new list. An empty list resets it to 0.
  if (count > 0)
    lastIndex_ %= count;
  else
    lastIndex_ = 0;
}

bool BridgeState::nextServer(char* hostOut, uint16_t* portOut) {
  std::lock_guard<std::mutex> lock(mu_);
  // Returning false here also keeps getNextServer's requirement that count > 0.
  if (srvrList_ == nullptr || srvrListLen_ <= 0) return false;
  getNextServer(srvrList_, srvrListLen_, &lastIndex_, hostOut, portOut);
  return true;
}

void BridgeState::markGood(const char* host, uint16_t port) {
  std::lock_guard<std::mutex> lock(mu_);
  if (srvrList_) goodServer(srvrList_, srvrListLen_, host, port);
}

void BridgeState::markBad(const char* host, uint16_t port) {
  std::lock_guard<std::mutex> lock(mu_);
  if (srvrList_) badServer(srvrList_, srvrListLen_, host, port);
}

bool BridgeState::isMember(const ServerEntry& entry) {
  std::lock_guard<std::mutex> lock(mu_);
  return isServerInList(srvrList_, srvrListLen_, &entry) != 0;
}

std::vector<ServerEntry> BridgeState::snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  if (srvrList_ == nullptr) return {};
  // The entries are copied under the lock, so the caller reads them after the lock is released.
  return std::vector<ServerEntry>(srvrList_, srvrList_ + srvrListLen_);
}

std::string BridgeState::hash() {
  std::lock_guard<std::mutex> lock(mu_);
  return SrvrListHash_;
}

void BridgeState::setHash(const char* value) {
  std::lock_guard<std::mutex> lock(mu_);
  SrvrListHash_.assign(value);
  if (SrvrListHash_.size() > kMaxHash) SrvrListHash_.resize(kMaxHash);
}

void BridgeState::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  freeServerList(srvrList_, srvrListLen_);
  srvrList_ = nullptr;
  srvrListLen_ = 0;
  lastIndex_ = 0;
  SrvrListHash_.clear();
}
