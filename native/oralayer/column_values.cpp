// Storage rules of OciColumn's setters on a column record.
#include "column_values.h"

#include <algorithm>
#include <cstring>

namespace tw {

namespace {
// Row 0's indicator; the value fields are still written below whether or not the value is NULL.
void setIndicator(columndata& c, bool isNull) { c.indp[0] = isNull ? -1 : 0; }
}  // namespace

void setTypes(columndata& c, int type) {
  c.internal_dbtype = static_cast<int16_t>(type);
  c.external_dbtype = type;
}

void bindInt(columndata& c, int32_t value, bool isNull) {
  setIndicator(c, isNull);
  c.intvals[0] = value;
  setTypes(c, kSqltInt);
}

void bindDouble(columndata& c, double value, bool isNull) {
  setIndicator(c, isNull);
  c.dblvals[0] = value;
  setTypes(c, kSqltFlt);
}

void bindString(columndata& c, const unsigned char* bytes, int n, bool isNull) {
  setIndicator(c, isNull);
  // The buffer is sized to at least min_bind_size: with min_bind_size 32 and n 5, dbsize is 32 and
  // the zero lands at index 5.
  c.dbsize = std::max(c.min_bind_size, n);
  c.allocByteArray(c.dbsize);
  // When allocByteArray left no buffer, the copy and the trailing zero are skipped but the type is
  // still set.
  if (c.valuebuf != nullptr) {
    if (n > 0) memcpy(c.valuebuf, bytes, static_cast<size_t>(n));
    // The buffer always has room behind dbsize bytes (allocByteArray).
    c.valuebuf[n] = 0;
  }
  setTypes(c, kSqltStr);
}

void bindBytes(columndata& c, const unsigned char* bytes, int n, bool isNull, bool raw) {
  setIndicator(c, isNull);
  c.dbsize = n;
  c.allocByteArray(n);
  if (n > 0) memcpy(c.valuebuf, bytes, static_cast<size_t>(n));
  setTypes(c, raw ? kSqltBin : kSqltLbi);
}

void bindDate(columndata& c, int century, int year, int month, int day, int hour, int minute,
              int second, bool isNull) {
  setIndicator(c, isNull);
  c.dbsize = 7;
  c.allocByteArray(7);
  unsigned char* d = c.valuebuf;
  // Century and year are each offset by 100: century 20 and year 24 give bytes 120 and 124.
  d[0] = static_cast<unsigned char>((century & 0xff) + 100);
  d[1] = static_cast<unsigned char>((year & 0xff) + 100);
  d[2] = static_cast<unsigned char>(month);
  d[3] = static_cast<unsigned char>(day);
  d[4] = static_cast<unsigned char>(hour);
  d[5] = static_cast<unsigned char>(minute);
  d[6] = static_cast<unsigned char>(second);
  setTypes(c, kSqltDat);
}

void bindStream(columndata& c, int length, int piecelen, int type, bool isNull) {
  setIndicator(c, isNull);
  c.dbsize = length;
  c.piecelen = piecelen;
  if (type != 0) setTypes(c, type);
}

void bindLob(columndata& c, OCILobLocator* lobloc, bool isNull) {
  setIndicator(c, isNull);
  // A NULL drops any locator held before, so the column refers to none.
  c.lobloc = isNull ? nullptr : lobloc;
}

int streamTypeFor(int kind, int ascii, int unicode, int binary, int character) {
  // Tested in this order, so if two kinds share a value the earlier test wins: a kind equal to
  // both ascii and binary gives LONG.
  if (kind == ascii || kind == unicode) return kSqltLng;
  if (kind == binary) return kSqltLbi;
  if (kind == character) return kSqltLng;
  return 0;
}

void setColumnName(columndata& c, const unsigned char* bytes, int n) {
  // n is clamped to 0..128: n = -3 stores an empty name, n = 200 stores 128 bytes.
  size_t len = static_cast<size_t>(std::min(std::max(n, 0), 128));
  if (len > 0) memcpy(c.name, bytes, len);
  c.name[len] = '\0';
}

int columnNameLength(const columndata& c, int room) {
  // strnlen stops at the end of the array, and a negative room gives 0: room 10 with name "SALARY"
  // gives 6.
  int len = static_cast<int>(strnlen(c.name, sizeof c.name));
  return std::min(std::max(room, 0), len);
}

}  // namespace tw
