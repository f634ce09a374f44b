// The Oracle bridge's process-wide state in one place: the once-only
// initialisation (its lock and flag), the Java classes, fields and methods
// looked up by it, the methods TW_FindClass caches, the trace switch and
// stream, and the table of record handles.
//
// Guarding rule: a member either is written only inside the once-only
// initialisation, under initMutex(), and read by other threads only after
// idsReady()/inited() returned true (release/acquire publication), or it
// guards itself (an atomic, or the handle table's own lock). Nothing here is
// ever written outside those two forms.
//
// The connection records' pool (support8: ldapoolAt) is the one piece kept
// beside the records: its elements are OCI records, built when the library is
// loaded, each guarding its own one-time construction.
#ifndef TARNWICK_ORALAYER_BRIDGE_STATE_H_
#define TARNWICK_ORALAYER_BRIDGE_STATE_H_

#include <jni.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "handle_table.h"

// The Java classes, fields and methods the natives use, looked up once by the
// first OciConnection.native_initialize and only read afterwards.
struct TwJavaIds {
  jclass OciConnectionClass, OciColumnClass, OciCursorClass, OciSchemaClass, OciLobClass;
  jfieldID logondata64iD, logondata32iD, ldaerrcodeiD, oserrcodeiDconn;
  jfieldID inputStreamTypeID, coldata32iD, coldata64iD;
  jmethodID OciColumnCons;
  jmethodID OciCursorCons, getNextStreamBuffer, hasBlobColumn;
  jfieldID AsciiStreamID, UnicodeStreamID, BinaryStreamID, CharacterStreamID;
  jfieldID selPieceLengthID, cdadata32iD, cdadata64iD, cdaerrorcodeiD, rowsprocessediD,
      parsererroffsetiD, sqlfunccodeiD, ocifunccodeiD, oserrcodeiD, warnflagsiD;
  jmethodID addColumn;
  jfieldID lobdata32iD, lobdata64iD, loberrcodeiD;
};

namespace tw {

class BridgeState {
 public:
  // The one instance, living as long as the library: built on first use, so
  // that it is ready whatever static constructor of the library asks for it
  // first, and never destroyed, so that natives running on other threads
  // while the process exits still find it. Inline: read on every call.
  static BridgeState& instance() {
    static BridgeState* state = new BridgeState();
    return *state;
  }

  BridgeState(const BridgeState&) = delete;
  BridgeState& operator=(const BridgeState&) = delete;

  // ---- once-only initialisation -------------------------------------------
  // Held while the once-only part of native_initialize runs, so that two
  // threads making the first call at once run it one after the other.
  std::mutex& initMutex() { return initMutex_; }
  bool inited() const { return inited_.load(std::memory_order_acquire); }
  // REQUIRES: initMutex() held.
  void setInited() { inited_.store(true, std::memory_order_release); }

  // ---- Java members ---------------------------------------------------------
  // Valid only once idsReady() is true.
  const TwJavaIds& ids() const { return ids_; }
  bool idsReady() const { return idsReady_.load(std::memory_order_acquire); }
  // Stores the looked-up members. REQUIRES: initMutex() held, idsReady() false.
  void setIds(const TwJavaIds& ids) { ids_ = ids; }
  // Makes the stored members visible to every other native.
  // REQUIRES: initMutex() held.
  void publishIds() { idsReady_.store(true, std::memory_order_release); }

  // Methods TW_FindClass looks up on first need (any thread; the same ID may
  // be stored twice, which is harmless).
  std::atomic<jmethodID> getClassMID{nullptr};
  std::atomic<jmethodID> getClassLoaderMID{nullptr};
  std::atomic<jmethodID> loadClassMID{nullptr};

  // ---- trace ------------------------------------------------------------------
  // 1 once the first native_initialize asked for tracing; never cleared by
  // the bridge (tests switch it back).
  bool tracing() const { return debug_.load(std::memory_order_relaxed) != 0; }
  void setTracing(bool on) { debug_.store(on ? 1 : 0, std::memory_order_relaxed); }
  // Where trace lines go: standard output unless a test redirects them.
  FILE* traceStream() const {
    FILE* f = stream_.load(std::memory_order_acquire);
    return f != nullptr ? f : stdout;
  }
  void setTraceStream(FILE* f) { stream_.store(f, std::memory_order_release); }

  // ---- record handles -----------------------------------------------------------
  HandleTable& records() { return records_; }

 private:
  BridgeState() = default;

  std::mutex initMutex_;
  std::atomic<bool> inited_{false};
  TwJavaIds ids_{};
  std::atomic<bool> idsReady_{false};
  std::atomic<int> debug_{0};
  std::atomic<FILE*> stream_{nullptr};
  HandleTable records_;
};

}  // namespace tw

#endif  // TARNWICK_ORALAYER_BRIDGE_STATE_H_
