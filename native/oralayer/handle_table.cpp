// The table behind the records' int handles.
#include "handle_table.h"

namespace tw {

namespace {
constexpr uint32_t kMaxHandle = 0x7fffffff;
}

int32_t HandleTable::insert(RecordKind kind, void* rec) {
  if (rec == nullptr) return 0;
  std::lock_guard<std::mutex> lock(mu_);
  if (map_.size() >= kMaxHandle) return 0;
  uint32_t h = last_;
  do {
    h = (h >= kMaxHandle) ? 1 : h + 1;
  } while (map_.count(static_cast<int32_t>(h)) != 0);
  last_ = h;
  map_.emplace(static_cast<int32_t>(h), Entry{kind, rec});
  return static_cast<int32_t>(h);
}

void* HandleTable::find(RecordKind kind, int32_t h) const {
  if (h <= 0) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(h);
  if (it == map_.end() || it->second.kind != kind) return nullptr;
  return it->second.rec;
}

void* HandleTable::erase(RecordKind kind, int32_t h) {
  if (h <= 0) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  auto it = map_.find(h);
  if (it == map_.end() || it->second.kind != kind) return nullptr;
  void* rec = it->second.rec;
  map_.erase(it);
  return rec;
}

size_t HandleTable::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return map_.size();
}

}  // namespace tw
