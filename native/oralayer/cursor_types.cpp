// Type rules of defines and binds.
#include "cursor_types.h"

#include <climits>
#include <cstdint>

namespace {
// Types whose define buffer is sized by the caller's piece size rather than by getSelectLength.
bool isLong(int type) { return type == 8 || type == 24; }
// A number counts as a 4-byte int only with scale 0 and a given precision: prec 9, scale 0 gives
// int; prec 0, or scale 2, gives an 8-byte double.
bool numberAsInt(int prec, int scale) { return scale == 0 && prec != 0; }
}  // namespace

int int2extSelectOciType(int type) {
  switch (type) {
    case 1:
    case 5:
    case 96:
    case 2:
    case 3:
    case 4:
    case 11:
    case 105:
      return 5;
    case 8:
      return 8;
    case 24:
      return 24;
    case 12:
      return 12;
    case 23:
      return 23;
    case 112:
      return 112;
    case 113:
      return 113;
    default:
      return 0;
  }
}

// Character types take three bytes per database byte plus a terminator, so dbsize 20 gives 61.
// Precision and scale change no size here.
int getSelectLength(int type, int /*prec*/, int /*scale*/, int dbsize) {
  switch (type) {
    case 1:
    case 5:
    case 96:
      return 3 * dbsize + 1;
    case 2:
    case 3:
    case 4:
      return 129;
    case 8:
    case 24:
      return dbsize;
    case 11:
      return 19;
    case 12:
      return 7;
    case 23:
      return dbsize;
    case 105:
      return 20;
    case 112:
    case 113:
      return -1;
    default:
      return 0;
  }
}

int getParamLength(int type, int prec, int scale, int dbsize) {
  switch (type) {
    case 1:
    case 5:
    case 96:
      return dbsize + 1;
    case 2:
      // Uses the same test as bindParamData, so a 4-byte length goes with intvals and an 8-byte
      // length goes with dblvals.
      return numberAsInt(prec, scale) ? 4 : 8;
    case 3:
      return 4;
    case 4:
      return 8;
    case 8:
    case 23:
    case 24:
      return dbsize;
    case 11:
      return 19;
    case 12:
      return 7;
    case 105:
      return 20;
    case 112:
    case 113:
      return 4;
    default:
      return 0;
  }
}

bool allocSelectData(columndata* col, int pieceSize, int rows) {
  int type = col->internal_dbtype;
  int64_t rowSize;
  switch (type) {
    case 112:
    case 113:
      rowSize = 0;
      break;
    default:
      rowSize =
          isLong(type) ? pieceSize : getSelectLength(type, col->prec, col->scale, col->dbsize);
  }
  // The product is computed in 64 bits so it cannot overflow before the INT_MAX check: rowSize 129
  // times 20,000,000 rows is 2,580,000,000, which fails. LOB and unknown types (row size 0 or -1)
  // get no byte array.
  int64_t bytes = rowSize > 0 ? rowSize * rows : 0;
  // Checked before either allocation, so a rejected size leaves the column untouched.
  if (rows < 0 || bytes > INT_MAX) return false;
  col->allocFetchArrays(rows);
  if (bytes > 0) col->allocByteArray(static_cast<int>(bytes));
  return true;
}

void* bindSelectData(columndata* col) {
  switch (col->internal_dbtype) {
    case 1:
    case 5:
    case 96:
    case 2:
    case 3:
    case 4:
    case 8:
    case 24:
    case 11:
    case 12:
    case 23:
    case 105:
      return col->valuebuf;
    default:
      return nullptr;
  }
}

void* bindParamData(columndata* col) {
  switch (col->internal_dbtype) {
    case 1:
    case 5:
    case 96:
    case 8:
    case 23:
    case 24:
    case 11:
    case 12:
    case 105:
      return col->valuebuf;
    case 2:
      return numberAsInt(col->prec, col->scale) ? static_cast<void*>(col->intvals)
                                                : static_cast<void*>(col->dblvals);
    case 3:
      return col->intvals;
    case 4:
      return col->dblvals;
    case 112:
    case 113:
      return &col->lobloc;
    default:
      return nullptr;
  }
}
