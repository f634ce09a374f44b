// How a column record takes a value for binding and its describe fields from
// the Java side: the storage rules behind OciColumn's setters, apart from the
// JNI calls, so that they can be checked without a Java VM.
//
// A bound value always goes to row 0: indicator indp[0] (-1 for NULL, else 0)
// and the first element of intvals, dblvals or valuebuf. Every value setter
// also sets internal_dbtype and external_dbtype to the type it stores.
#ifndef TARNWICK_ORALAYER_COLUMN_VALUES_H_
#define TARNWICK_ORALAYER_COLUMN_VALUES_H_

#include <cstddef>
#include <cstdint>

#include "support8.h"

namespace tw {

// Oracle type codes the setters store.
constexpr int kSqltInt = 3;
constexpr int kSqltFlt = 4;
constexpr int kSqltStr = 5;
constexpr int kSqltLng = 8;
constexpr int kSqltDat = 12;
constexpr int kSqltBin = 23;
constexpr int kSqltLbi = 24;
constexpr int kSqltClob = 112;
constexpr int kSqltBlob = 113;

// True when the column has a row 0 for a bound value (it was made, or last
// defined, with at least one row).
inline bool hasBindRow(const columndata& c) { return c.arraysize > 0 && c.indp != nullptr; }

// Sets both type fields; internal_dbtype keeps the low 16 bits.
void setTypes(columndata& c, int type);

// The value setters. REQUIRES: hasBindRow(c).
void bindInt(columndata& c, int32_t value, bool isNull);
void bindDouble(columndata& c, double value, bool isNull);
// n bytes of text; dbsize = max(min_bind_size, n). A zero is stored after the
// bytes so that a shorter value never picks up the tail of a longer one held
// before (the bind reads the text up to its first zero).
void bindString(columndata& c, const unsigned char* bytes, int n, bool isNull);
// n bytes as RAW (23) when raw, else LONG RAW (24); dbsize = n.
void bindBytes(columndata& c, const unsigned char* bytes, int n, bool isNull, bool raw);
// The 7 bytes of Oracle's DATE form. The last five arrive already in that
// form; each field keeps its low 8 bits.
void bindDate(columndata& c, int century, int year, int month, int day, int hour, int minute,
              int second, bool isNull);
// A streamed LONG / LONG RAW bind of `length` bytes sent in pieces of
// `piecelen`; `type` is the type for the stream kind (see streamTypeFor), or 0
// for an unknown kind, which leaves the types unchanged.
void bindStream(columndata& c, int length, int piecelen, int type, bool isNull);
// Makes the column refer to a LOB locator that it does not own (none for NULL).
void bindLob(columndata& c, OCILobLocator* lobloc, bool isNull);

// The bind type of a stream kind, given the four kinds the Java cursor class
// declares: LONG (8) for ASCII, UNICODE and CHARACTER streams, LONG RAW (24)
// for BINARY streams, 0 for any other kind.
int streamTypeFor(int kind, int ascii, int unicode, int binary, int character);

// Stores the first min(n, 128) bytes as the column name.
void setColumnName(columndata& c, const unsigned char* bytes, int n);
// Bytes of the column name that fit `room`: min(room, strlen(name)).
int columnNameLength(const columndata& c, int room);

}  // namespace tw

#endif  // TARNWICK_ORALAYER_COLUMN_VALUES_H_
