// Maps the 32-bit int handles kept in the Java objects' record fields to the
// native records they stand for, and keeps each record alive and locked for
// as long as something uses it.
//
// Addresses are 64-bit and do not fit an int, and a value read back from Java
// is outside input: a handle that was never issued, was already released, or
// belongs to another kind of record is not found, so it is never
// dereferenced.
//
// Each record sits in a slot that is never freed. The slot carries the
// record's lock: a native holds it for the length of its call, so a record is
// never destroyed under a call that uses it (a finalize waits for the call,
// and the calls after it find no record). A record may also be pinned by
// another record that handed its memory to OCI (a cursor pins the columns it
// defined or bound): retiring the handle then only stops new look-ups, and
// the record is destroyed when the last pin goes.
#ifndef TARNWICK_ORALAYER_HANDLE_TABLE_H_
#define TARNWICK_ORALAYER_HANDLE_TABLE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "record_mutex.h"

namespace tw {

enum class RecordKind : uint8_t { kConnection = 1, kCursor, kColumn, kLob };

// Destroys a record: called once, when its handle is retired and no pin is left.
using RecordDeleter = void (*)(void*);

class HandleTable;

namespace detail {
struct Slot {
  RecordMutex mu;                   // the record's lock
  std::atomic<int32_t> handle{0};   // the handle naming the record; 0: none
  std::atomic<RecordKind> kind{};   // written before handle is published
  std::atomic<void*> rec{nullptr};  // the record while it exists
  std::atomic<void*> aux{nullptr};  // a permanent object the record names
  RecordDeleter del = nullptr;      // guarded by mu
  int pins = 0;                     // guarded by mu
  uint32_t gen = 0;                 // guarded by the table's free-list lock
};
}  // namespace detail

// A record's lock, held for the length of a native call. Empty when the
// look-up found no record. Moves, never copies.
class RecordLock {
 public:
  RecordLock() = default;
  RecordLock(RecordLock&& o) noexcept { *this = std::move(o); }
  // Inline, as the look-ups are: a query moves one for every value.
  RecordLock& operator=(RecordLock&& o) noexcept {
    if (this != &o) {
      unlock();
      table_ = std::exchange(o.table_, nullptr);
      slot_ = std::exchange(o.slot_, nullptr);
      index_ = std::exchange(o.index_, 0);
      rec_ = std::exchange(o.rec_, nullptr);
      retire_ = std::exchange(o.retire_, false);
    }
    return *this;
  }
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;
  ~RecordLock() { unlock(); }

  explicit operator bool() const { return slot_ != nullptr; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(rec_);
  }
  // Index of the record's slot: the order in which several records of one
  // kind are locked together.
  uint32_t index() const { return index_; }
  void unlock() {
    if (slot_ == nullptr) return;
    if (retire_) return unlockRetiring();
    slot_->mu.unlock();
    slot_ = nullptr;
    rec_ = nullptr;
  }

 private:
  friend class HandleTable;
  friend class RecordPin;
  void unlockRetiring();
  HandleTable* table_ = nullptr;
  detail::Slot* slot_ = nullptr;
  uint32_t index_ = 0;
  void* rec_ = nullptr;
  bool retire_ = false;  // set by HandleTable::retire: the handle goes at unlock
};

// Keeps a record alive (not its handle): taken by a record that handed the
// other's memory to OCI. Moves, never copies; unpins when destroyed.
class RecordPin {
 public:
  RecordPin() = default;
  RecordPin(RecordPin&& o) noexcept { *this = std::move(o); }
  RecordPin& operator=(RecordPin&& o) noexcept;
  RecordPin(const RecordPin&) = delete;
  RecordPin& operator=(const RecordPin&) = delete;
  ~RecordPin() { reset(); }

  explicit operator bool() const { return table_ != nullptr; }
  template <typename T>
  T* as() const {
    return static_cast<T*>(rec_);
  }
  uint32_t index() const { return index_; }
  // False once the record's handle was retired (its Java object finalized).
  bool alive() const;
  // Locks the pinned record, alive or not. REQUIRES: not empty.
  RecordLock lock() const;
  // Drops the pin; destroys the record if it was the last and the handle is gone.
  void reset();

 private:
  friend class HandleTable;
  HandleTable* table_ = nullptr;
  uint32_t index_ = 0;
  void* rec_ = nullptr;
};

// Thread-safe. A handle is (generation << 18) | slot index: positive, and a
// released handle stays unknown until its slot has been reused 8192 times
// (slots are reused oldest first).
class HandleTable {
 public:
  static constexpr int kIndexBits = 18;
  static constexpr uint32_t kSlots = 1u << kIndexBits;  // slot 0 is never used
  static constexpr uint32_t kChunk = 1024;

  HandleTable() = default;
  ~HandleTable();
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Registers rec (not null), destroyed by del (may be null: never destroyed)
  // once retired and unpinned. Returns its handle, or 0 when every slot is
  // taken.
  int32_t insert(RecordKind kind, void* rec, RecordDeleter del);
  // The record of handle h without locking it: only for records that are
  // never destroyed (connections), or to learn that one exists.
  void* peek(RecordKind kind, int32_t h) const {
    detail::Slot* s = slotOf(h);
    if (s == nullptr || s->handle.load(std::memory_order_acquire) != h) return nullptr;
    if (s->kind.load(std::memory_order_relaxed) != kind) return nullptr;
    void* rec = s->rec.load(std::memory_order_relaxed);
    // Retired meanwhile: the record may be going.
    return s->handle.load(std::memory_order_acquire) == h ? rec : nullptr;
  }
  // Locks the record of handle h if it is registered with this kind.
  RecordLock lock(RecordKind kind, int32_t h) {
    RecordLock l;
    lockInto(kind, h, &l);
    return l;
  }
  // The same into an existing lock, which it fills in place: the per-value
  // path keeps its lock where it was declared, with no move.
  // REQUIRES: *l is empty.
  void lockInto(RecordKind kind, int32_t h, RecordLock* l) {
    detail::Slot* s = slotOf(h);
    if (s == nullptr) return;
    s->mu.lock();
    if (s->handle.load(std::memory_order_relaxed) != h ||
        s->kind.load(std::memory_order_relaxed) != kind) {
      s->mu.unlock();
      return;
    }
    l->table_ = this;
    l->slot_ = s;
    l->index_ = static_cast<uint32_t>(h) & (kSlots - 1);
    l->rec_ = s->rec.load(std::memory_order_relaxed);
  }
  // Retires the locked record's handle when the lock is released: look-ups
  // fail from then on, and the record is destroyed once no pin is left.
  static void retire(RecordLock& l) { l.retire_ = true; }
  // Stores a pointer to a permanent object (one that is never destroyed)
  // beside the locked record, for peekAux. REQUIRES: l not empty.
  static void setAux(const RecordLock& l, void* aux);
  // What setAux stored for the record of handle h, read without its lock
  // (for a call that must not wait for the record: a break); null when h
  // names no record of this kind.
  void* peekAux(RecordKind kind, int32_t h) const;
  // Pins the locked record. REQUIRES: l not empty.
  static RecordPin pin(const RecordLock& l);
  // Records registered and not yet destroyed.
  size_t size() const { return live_.load(std::memory_order_relaxed); }

 private:
  friend class RecordLock;
  friend class RecordPin;
  // Inline, as peek and lock are: they run for every value a query hands over.
  detail::Slot* slotAt(uint32_t index) const {
    detail::Slot* chunk = chunks_[index / kChunk].load(std::memory_order_acquire);
    return chunk != nullptr ? &chunk[index % kChunk] : nullptr;
  }
  detail::Slot* slotOf(int32_t h) const {
    if (h <= 0) return nullptr;
    uint32_t index = static_cast<uint32_t>(h) & (kSlots - 1);
    return index != 0 ? slotAt(index) : nullptr;
  }
  // Called with the slot's lock held; destroys outside of it.
  void release(detail::Slot* s, uint32_t index, std::unique_lock<RecordMutex>& held);
  bool grow();  // REQUIRES: freeMu_ held

  std::atomic<detail::Slot*> chunks_[kSlots / kChunk] = {};
  std::mutex freeMu_;
  std::deque<uint32_t> free_;
  uint32_t nchunks_ = 0;
  std::atomic<size_t> live_{0};
};

}  // namespace tw

#endif  // TARNWICK_ORALAYER_HANDLE_TABLE_H_
