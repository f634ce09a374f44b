// The table behind the records' int handles: permanent slots, each with the
// lock and the pins of the record it holds.
#include "handle_table.h"

#include <utility>

namespace tw {

namespace {
// The generation gets the bits left below the sign bit: 31 - 18 = 13. Generations therefore wrap
// at 8192, and every handle stays positive.
constexpr uint32_t kGenMask = (1u << (31 - HandleTable::kIndexBits)) - 1;
}  // namespace

// ---- RecordLock ---------------------------------------------------------------

void RecordLock::unlockRetiring() {
  // The slot is taken out first, so this lock reads as empty. The adopted unique_lock lets release
  // unlock before the deleter runs. Zeroing the handle under the lock makes every later lockInto
  // or peek fail.
  detail::Slot* s = std::exchange(slot_, nullptr);
  std::unique_lock<RecordMutex> held(s->mu, std::adopt_lock);
  s->handle.store(0, std::memory_order_release);
  retire_ = false;
  rec_ = nullptr;
  table_->release(s, index_, held);
}

// ---- RecordPin ----------------------------------------------------------------

RecordPin& RecordPin::operator=(RecordPin&& o) noexcept {
  if (this != &o) {
    reset();
    table_ = std::exchange(o.table_, nullptr);
    index_ = std::exchange(o.index_, 0);
    rec_ = std::exchange(o.rec_, nullptr);
  }
  return *this;
}

bool RecordPin::alive() const {
  return table_ != nullptr && table_->slotAt(index_)->handle.load(std::memory_order_acquire) != 0;
}

RecordLock RecordPin::lock() const {
  RecordLock l;
  detail::Slot* s = table_->slotAt(index_);
  // This locks even a retired slot. The pin keeps release from destroying rec_, so rec_ stays
  // valid.
  s->mu.lock();
  l.table_ = table_;
  l.slot_ = s;
  l.index_ = index_;
  l.rec_ = rec_;
  return l;
}

void RecordPin::reset() {
  if (table_ == nullptr) return;
  HandleTable* t = std::exchange(table_, nullptr);
  detail::Slot* s = t->slotAt(index_);
  std::unique_lock<RecordMutex> held(s->mu);
  s->pins--;
  t->release(s, index_, held);
  rec_ = nullptr;
}

// ---- HandleTable ----------------------------------------------------------------

HandleTable::~HandleTable() {
  for (auto& c : chunks_) delete[] c.load();
}

bool HandleTable::grow() {
  // Once all 256 chunks (262144 / 1024) exist, insert returns 0.
  if (nchunks_ == kSlots / kChunk) return false;
  auto* chunk = new detail::Slot[kChunk];
  uint32_t base = nchunks_ * kChunk;
  // The chunk is published before its indices reach the free list, so any handle issued from it
  // finds the chunk through slotAt's acquire load.
  chunks_[nchunks_].store(chunk, std::memory_order_release);
  nchunks_++;
  // Index 0 is skipped because slotOf rejects it, along with any handle whose index bits are zero.
  for (uint32_t i = (base == 0 ? 1 : 0); i < kChunk; i++) free_.push_back(base + i);
  return true;
}

int32_t HandleTable::insert(RecordKind kind, void* rec, RecordDeleter del) {
  if (rec == nullptr) return 0;
  uint32_t index;
  uint32_t gen;
  {
    std::lock_guard<std::mutex> g(freeMu_);
    if (free_.empty() && !grow()) return 0;
    index = free_.front();
    free_.pop_front();
    detail::Slot* s = slotAt(index);
    // Each reuse of a slot gives a new handle: index 5 with gen 1 gives (1 << 18) | 5 = 262149,
    // and with gen 2 it gives 524293.
    s->gen = (s->gen + 1) & kGenMask;
    gen = s->gen;
  }
  detail::Slot* s = slotAt(index);
  auto h = static_cast<int32_t>((gen << kIndexBits) | index);
  std::lock_guard<RecordMutex> g(s->mu);
  s->kind.store(kind, std::memory_order_relaxed);
  s->rec.store(rec, std::memory_order_relaxed);
  s->del = del;
  s->pins = 0;
  s->aux.store(nullptr, std::memory_order_relaxed);
  live_.fetch_add(1, std::memory_order_relaxed);
  // The handle is stored last, with release, so a reader that sees it also sees kind and rec set.
  s->handle.store(h, std::memory_order_release);
  return h;
}

void HandleTable::setAux(const RecordLock& l, void* aux) {
  l.slot_->aux.store(aux, std::memory_order_release);
}

void* HandleTable::peekAux(RecordKind kind, int32_t h) const {
  detail::Slot* s = slotOf(h);
  if (s == nullptr || s->handle.load(std::memory_order_acquire) != h) return nullptr;
  if (s->kind.load(std::memory_order_relaxed) != kind) return nullptr;
  void* aux = s->aux.load(std::memory_order_acquire);
  // The handle is read again after aux, so a record retired in between yields null.
  return s->handle.load(std::memory_order_acquire) == h ? aux : nullptr;
}

RecordPin HandleTable::pin(const RecordLock& l) {
  RecordPin p;
  l.slot_->pins++;
  p.table_ = l.table_;
  p.index_ = l.index_;
  p.rec_ = l.rec_;
  return p;
}

void HandleTable::release(detail::Slot* s, uint32_t index, std::unique_lock<RecordMutex>& held) {
  // The record is destroyed only when the handle is gone and no pin is left. Swapping rec to null
  // makes sure it is destroyed once.
  if (s->pins > 0 || s->handle.load(std::memory_order_relaxed) != 0) return;
  void* rec = s->rec.exchange(nullptr, std::memory_order_relaxed);
  if (rec == nullptr) return;
  RecordDeleter del = std::exchange(s->del, nullptr);
  held.unlock();
  // Nothing can reach the record any more: no handle names it, no pin holds it.
  if (del != nullptr) del(rec);
  live_.fetch_sub(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> g(freeMu_);
  // The index returns to the free list only after the record is destroyed, so a reused slot never
  // still holds it.
  free_.push_back(index);
}

}  // namespace tw
