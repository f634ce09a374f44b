// The native records behind the driver's Java objects (connection, cursor,
// column, LOB), the small structures of the long-data machinery, and the
// lookups from a Java object to its record.
#ifndef TARNWICK_ORALAYER_SUPPORT8_H_
#define TARNWICK_ORALAYER_SUPPORT8_H_

#include <jni.h>
#include <oci.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "handle_table.h"
#include "support_common.h"

struct columndata;
struct cdadata;
struct LongdataBufPool;

// Connection record. The library keeps kLdaPoolSize of them in a static pool
// that lives as long as the library; the Java side addresses them by index.
struct ldadata {
  OCIEnv* envhp = nullptr;
  OCIServer* srvhp = nullptr;
  OCIError* errhp = nullptr;
  OCISvcCtx* svchp = nullptr;
  OCISession* usrhp = nullptr;  // null until the first login
  sword status = 0;             // status of the last session begin
  int autocommit = 0;           // 1: OciCursor.exec commits on success

  ldadata() = default;
  ldadata(const ldadata&) = delete;
  ldadata& operator=(const ldadata&) = delete;

  // Creates the record's own environment and its error, server and
  // service-context handles, in that order, once.
  void construct();
  ldadata* reset() { return this; }
  // Attaches to server and begins a session; returns the session-begin status.
  sword login(const char* user, const char* password, const char* server);
  // Ends the session and detaches; always returns 0.
  sword logoff();

  // Handle of this element in the record table (0 until first bound).
  int32_t handle = 0;
  // True from a successful session begin until the session is ended; a
  // session handle that is not live is freed by the next login.
  bool sessionLive = false;
  std::once_flag made;
};

constexpr int kLdaPoolSize = 4096;
// Pool element i (0 <= i < kLdaPoolSize).
ldadata& ldapoolAt(int i);

// Node of a chain of LONG select columns or of streamed binds of a cursor.
struct longcol_node {
  int num = 0;
  columndata* col = nullptr;
  // Keeps col's record alive while the node exists; whether its Java object
  // was finalized meanwhile is pin.alive().
  tw::RecordPin pin;
  longcol_node* next = nullptr;  // newer
  longcol_node* prev = nullptr;  // older
  // Frees every node of the chain (not their columns) and empties the anchors.
  static void destroychain(longcol_node** head, longcol_node** tail);
  // Links node in as the newest of the chain.
  static void queue(longcol_node** head, longcol_node** tail, longcol_node* node);
  // Unlinks and returns the oldest node; null when the chain is empty.
  static longcol_node* dequeue(longcol_node** head, longcol_node** tail);
};

// One fetched piece of a LONG / LONG RAW value.
struct longdata_node {
  longdata_node* next = nullptr;
  longdata_node* prev = nullptr;
  int len = 0;
  unsigned char* buf = nullptr;  // owned
  int num = 0;
  int bufsize = 0;  // bytes allocated at buf
  ~longdata_node() { delete[] buf; }

  // Takes a node with a buffer of at least size bytes from the pool and links
  // it in as the newest piece; null when no memory is left.
  static longdata_node* queue(longdata_node** head, longdata_node** tail, int size,
                              LongdataBufPool* pool);
  // Unlinks and returns the oldest piece; null when there is none.
  static longdata_node* dequeue(longdata_node** head, longdata_node** tail);
  // Empties the node and hands it back to the pool (deleted when pool is null).
  static void release(longdata_node* node, LongdataBufPool* pool);
  // Releases every piece of the chain, oldest first, and empties the anchors.
  static void releasechain(longdata_node** head, longdata_node** tail, LongdataBufPool* pool);
  // Sum of len from oldest along next.
  static int getlongsize(const longdata_node* oldest);
  // Trace of every piece from oldest on.
  static void print(const longdata_node* oldest);
};

// Per-cursor stack of free LONG piece buffers.
struct LongdataBufPool {
  static constexpr int kItems = 512;
  int bufPoolSP = 0;
  longdata_node* items[kItems] = {};
  LongdataBufPool() = default;
  LongdataBufPool(const LongdataBufPool&) = delete;
  LongdataBufPool& operator=(const LongdataBufPool&) = delete;
  ~LongdataBufPool();

  // A free node whose buffer holds at least size bytes, or a new one; null
  // when size is not positive or memory is exhausted. A pooled buffer made
  // for a smaller piece size is replaced, so OCI is never handed a buffer
  // shorter than the length it is told.
  static longdata_node* getBuf(int size, LongdataBufPool* pool);
  // Keeps node for reuse, or deletes it when the pool is full.
  static void releaseBuf(longdata_node* node, LongdataBufPool* pool);
};

// Context of a piecewise-insert bind.
struct insert_ctx {
  JNIEnv* env = nullptr;
  columndata* col = nullptr;
  cdadata* cda = nullptr;
  jbyteArray jbytes = nullptr;
  jbyte* buf = nullptr;
};

// Cursor record, one per OciCursor.
struct cdadata {
  OCISvcCtx* svchp = nullptr;
  OCIStmt* stmthp = nullptr;
  OCIError* errhp = nullptr;
  void* usrmem = nullptr;
  int described = 0;
  jobject cursor_ref = nullptr;  // global reference, deleted at close
  int longCount = 0;
  ldadata* ld = nullptr;
  longcol_node* lc_head = nullptr;
  longcol_node* lc_tail = nullptr;
  longcol_node* ins_head = nullptr;
  longcol_node* ins_tail = nullptr;
  LongdataBufPool* longdata_bufpool = nullptr;
  char* sqlstr = nullptr;  // owned, new[]
  // Fewest rows any select-list buffer of the parsed statement was defined
  // with; a fetch of more rows would let OCI write past those buffers.
  int defineRows = kNoDefines;
  static constexpr int kNoDefines = 0x7fffffff;
  // The records whose memory the statement handle was given: the nested
  // cursors bound into it and the columns defined or bound, each list in slot
  // order. Each stays alive until the statement lets go of it (parse, open,
  // close, finalize).
  std::vector<tw::RecordPin> handedCursors;
  std::vector<tw::RecordPin> handedColumns;
  // Lets go of every record handed to the statement.
  // REQUIRES: the cursor's lock held and no column's.
  void releaseHanded() {
    handedCursors.clear();
    handedColumns.clear();
  }

  explicit cdadata(int /*unused*/) {}
  cdadata(const cdadata&) = delete;
  cdadata& operator=(const cdadata&) = delete;
  ~cdadata();
};

// Column record, one per OciColumn: a select-list item, a bind variable or
// the carrier of a LOB locator. Per-row arrays hold arraysize entries.
struct columndata {
  int valuebuf_size = 0;
  int colpos = -1;
  int dbsize = 0;
  int16_t internal_dbtype = -1;
  int16_t prec = 0;
  int16_t scale = 0;
  int16_t nullok = 0;
  int piecelen = 0;
  int input_stream_type = 0;
  uint16_t overloading = 0;
  uint16_t level = 0;
  uint8_t radix = 0;
  uint8_t has_default = 0;
  uint8_t iomode = 0;
  int arraysize = 0;
  int16_t* indp = nullptr;
  uint16_t* retlenvect = nullptr;
  uint16_t* retcodevect = nullptr;
  char name[129] = {};
  int external_dbtype = -1;
  int buflen = 0;
  void* bufptr = nullptr;
  unsigned char* valuebuf = nullptr;
  int32_t* intvals = nullptr;
  double* dblvals = nullptr;
  int min_bind_size = 0;
  insert_ctx* ctx = nullptr;
  longdata_node* longbuf_head = nullptr;
  longdata_node* longbuf_tail = nullptr;
  OCILobLocator* lobloc = nullptr;
  // The OciLob whose locator lobloc borrows (setValueWithLob and its kin):
  // the locator lives while the column may be bound with it.
  tw::RecordPin lobPin;

  explicit columndata(int n);
  columndata(const columndata&) = delete;
  columndata& operator=(const columndata&) = delete;
  ~columndata();

  // Frees the five per-row arrays (if any) and allocates n zeroed entries of
  // each; n = 0 leaves none. Ends the process on exhausted memory.
  void allocFetchArrays(int n);
  // Makes valuebuf hold at least n bytes: grows (zeroed, contents dropped)
  // when n exceeds the current size, keeps it otherwise; n = 0 frees it.
  // Ends the process on exhausted memory.
  void allocByteArray(int n);
};

// LOB record, one per OciLob. Frees its locator when destroyed: after the
// OciLob's finalize, once no column borrows the locator any more.
struct lobdata {
  OCILobLocator* lobloc = nullptr;
  lobdata() = default;
  lobdata(const lobdata&) = delete;
  lobdata& operator=(const lobdata&) = delete;
  ~lobdata() {
    if (lobloc != nullptr) OCIDescriptorFree(lobloc, OCI_DTYPE_LOB);
  }
};

// The connection record behind an OciConnection's int field, or null when the
// field is 0, names no connection, or the library is not initialised.
// Connection records are never destroyed, so they are not locked.
// REQUIRES: conn is not null.
ldadata* twLda(JNIEnv* env, jobject conn);

// The record behind a cursor's, column's or LOB's int field, locked for the
// length of the caller's native call; empty when the field is 0, names no
// live record of that kind, or the library is not initialised. Lock order:
// a cursor, the nested cursors bound into it, columns (by slot index), LOBs.
// Inline: the value natives run them once for every value a query hands over.
namespace tw {
namespace detail {
// REQUIRES: *into is empty; it stays empty when there is no record.
inline void lockRecord(JNIEnv* env, jobject obj, jfieldID TwJavaIds::*field, RecordKind kind,
                       RecordLock* into) {
  BridgeState& state = BridgeState::instance();
  if (!state.idsReady() || obj == nullptr) return;
  state.records().lockInto(kind, env->GetIntField(obj, state.ids().*field), into);
}
}  // namespace detail
}  // namespace tw
inline tw::RecordLock twLockCda(JNIEnv* env, jobject cursor) {
  tw::RecordLock l;
  tw::detail::lockRecord(env, cursor, &TwJavaIds::cdadata32iD, tw::RecordKind::kCursor, &l);
  return l;
}
inline tw::RecordLock twLockCol(JNIEnv* env, jobject column) {
  tw::RecordLock l;
  tw::detail::lockRecord(env, column, &TwJavaIds::coldata32iD, tw::RecordKind::kColumn, &l);
  return l;
}
inline tw::RecordLock twLockLob(JNIEnv* env, jobject lob) {
  tw::RecordLock l;
  tw::detail::lockRecord(env, lob, &TwJavaIds::lobdata32iD, tw::RecordKind::kLob, &l);
  return l;
}
// True when the cursor object has a live record (nothing is locked).
inline bool twHasCda(JNIEnv* env, jobject cursor) {
  tw::BridgeState& state = tw::BridgeState::instance();
  if (!state.idsReady() || cursor == nullptr) return false;
  return state.records().peek(tw::RecordKind::kCursor,
                              env->GetIntField(cursor, state.ids().cdadata32iD)) != nullptr;
}

// Registers a heap record and stores its new handle into the object's field.
// Returns false (and stores nothing) when no handle is left.
bool twAttachCda(JNIEnv* env, jobject cursor, cdadata* rec);
bool twAttachCol(JNIEnv* env, jobject column, columndata* rec);
bool twAttachLob(JNIEnv* env, jobject lob, lobdata* rec);
// Stores 0 into the object's field and retires the locked record's handle:
// it is destroyed when the lock is released, or later, when the last record
// that pinned it lets go.
void twRetireCda(JNIEnv* env, jobject cursor, tw::RecordLock& rec);
void twRetireCol(JNIEnv* env, jobject column, tw::RecordLock& rec);
void twRetireLob(JNIEnv* env, jobject lob, tw::RecordLock& rec);

// Copy the OCI error state into the Java objects' error fields.
void assignLdaCodes(JNIEnv* env, jobject conn);
// The cursor's record is passed in: the caller holds its lock.
void assignCdaCodes(JNIEnv* env, jobject cursor, const cdadata* cda);
void clearCdaErrorCodes(JNIEnv* env, jobject cursor);
void assignLobCodes(JNIEnv* env, jobject lob, jobject conn);

// External type reported for a column of Oracle internal type `type` with the
// given precision and scale (OciColumn.externalType and actualExternalType):
// character, ROWID and MLSLABEL types as strings (5), NUMBER as an integer (3)
// when it has a precision and no scale, else as a double (4); 0 for types
// without an external form, LOBs included.
int int2extOciType(int type, int prec, int scale);

#endif  // TARNWICK_ORALAYER_SUPPORT8_H_
