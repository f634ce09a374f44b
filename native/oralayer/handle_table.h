// Maps the 32-bit int handles kept in the Java objects' record fields to the
// native records they stand for. Addresses are 64-bit and do not fit an int,
// and a value read back from Java is outside input: a handle that was never
// issued, was already released, or belongs to another kind of record is not
// found, so it is never dereferenced.
#ifndef TARNWICK_ORALAYER_HANDLE_TABLE_H_
#define TARNWICK_ORALAYER_HANDLE_TABLE_H_

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace tw {

enum class RecordKind : uint8_t { kConnection = 1, kCursor, kColumn, kLob };

// Thread-safe. Handles are positive and not reused until the 31-bit counter
// wraps, so a stale handle stays unknown long after its record is gone.
class HandleTable {
 public:
  HandleTable() = default;
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // Registers rec (not null) and returns its new handle, or 0 when the table
  // holds 2^31 - 1 records already.
  int32_t insert(RecordKind kind, void* rec);
  // The record of handle h if it is registered with this kind, else null.
  void* find(RecordKind kind, int32_t h) const;
  // Unregisters handle h and returns its record if it is registered with this
  // kind; else returns null and changes nothing.
  void* erase(RecordKind kind, int32_t h);
  size_t size() const;

 private:
  struct Entry {
    RecordKind kind;
    void* rec;
  };
  mutable std::mutex mu_;
  std::unordered_map<int32_t, Entry> map_;
  uint32_t last_ = 0;
};

}  // namespace tw

#endif  // TARNWICK_ORALAYER_HANDLE_TABLE_H_
