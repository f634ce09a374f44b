// The type rules of select-list items and bind variables: per Oracle internal
// type (SQLT code), the external type, the size of one row's buffer, and
// which of the column's buffers OCI is given.
#ifndef TARNWICK_ORALAYER_CURSOR_TYPES_H_
#define TARNWICK_ORALAYER_CURSOR_TYPES_H_

#include "support8.h"

// External type a select-list item of internal type `type` is defined as:
// characters, numbers, ROWID and MLSLABEL as zero-terminated strings (5);
// LONG, LONG RAW, DATE, RAW, CLOB and BLOB as themselves; 0 otherwise.
int int2extSelectOciType(int type);
// Bytes of one row of a select-list item (LONG and LONG RAW: dbsize; the
// define uses the piece size instead). -1 for LOBs, 0 for unknown types.
int getSelectLength(int type, int prec, int scale, int dbsize);
// Bytes of a bind variable's value.
int getParamLength(int type, int prec, int scale, int dbsize);

// Makes col's per-row arrays hold rows entries and its value buffer the
// type's row size (LONG: pieceSize) times rows. Returns false, changing
// nothing, when that size does not fit an int.
bool allocSelectData(columndata* col, int pieceSize, int rows);
// The buffer a define of col hands OCI: valuebuf, or null for LOBs and
// unknown types.
void* bindSelectData(columndata* col);
// The buffer a bind of col hands OCI: valuebuf, the first of intvals or
// dblvals, the address of lobloc, or null.
void* bindParamData(columndata* col);

#endif  // TARNWICK_ORALAYER_CURSOR_TYPES_H_
