// Oracle error texts and the SQLite-to-Oracle error mapping.
#include "errors.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>

namespace tw::oci {
namespace {

// One standard text per Oracle number.
struct Text {
  int code;
  const char* text;  // may hold one %s for the detail
};

// Searched in order by oraMessage. Numbers missing from it, such as kOraApplication, get the
// detail alone.
const Text kTexts[] = {
    {kOraUniqueConstraint, "unique constraint (%s) violated"},
    {kOraResourceBusy, "resource busy and acquire with NOWAIT specified or timeout expired"},
    {kOraDeadlock, "deadlock detected while waiting for resource"},
    {kOraInvalidSql, "invalid SQL statement"},
    {kOraInvalidIdentifier, "invalid identifier"},
    {kOraTableMissing, "table or view does not exist"},
    {kOraNotAllBound, "not all variables bound"},
    {kOraNotLoggedOn, "not logged on"},
    {kOraCancelled, "user requested cancel of current operation"},
    {kOraLogonDenied, "invalid username/password; logon denied"},
    {kOraFetchSequence, "fetch out of sequence"},
    {kOraIllegalVariable, "illegal variable name/number"},
    {kOraCannotInsertNull, "cannot insert NULL into (%s)"},
    {1403, "no data found"},
    {kOraNullFetched, "fetched column value is NULL"},
    {kOraTruncated, "fetched column value was truncated"},
    {kOraValueTooLarge, "value too large for column"},
    {kOraSerializeAccess, "can't serialize access for this transaction"},
    {kOraIntegerOverflow, "converting column overflows integer datatype"},
    {kOraNumericOverflow, "numeric overflow"},
    {kOraFileGone, "error in opening database file"},
    {kOraInvalidNumber, "invalid number"},
    {kOraYearRange, "(full) year must be between -4713 and +9999, and not be 0"},
    {kOraMonthRange, "not a valid month"},
    {kOraDayRange, "day of month must be between 1 and last day of month"},
    {kOraHourRange, "hour must be between 0 and 23"},
    {kOraMinuteRange, "minutes must be between 0 and 59"},
    {kOraSecondRange, "seconds must be between 0 and 59"},
    {kOraCheckConstraint, "check constraint (%s) violated"},
    {kOraParentKey, "integrity constraint (%s) violated - parent key not found"},
    {kOraNotConnected, "not connected to ORACLE"},
    {kOraUnsupportedType, "unsupported network datatype or representation"},
    {kOraPieceBufferRequired, "the buffer for the next piece to be fetched is required"},
    {kOraConnectIdentifier, "TNS:could not resolve the connect identifier specified"},
    {kOraReadOnly, "database open for read-only access"},
    {kOraInvalidLob, "invalid LOB locator specified"},
    {kOraLobOffset, "illegal parameter value in OCI lob function"},
    {kOraInvalidHandle, "invalid OCI handle"},
    {kOraZeroIterations, "iteration count is zero"},
    {kOraNotExecuted, "statement handle not executed"},
    {kOraCallbackError, "user defined callback error"},
    {kOraInvalidLength, "invalid length specified for statement"},
    {kOraDefineNotDone, "define not done before fetch or execute and fetch"},
    {kOraCharsetMismatch, "LOB form mismatch"},
    {kOraIllegalAttribute, "illegal attribute type"},
    {kOraNotPrepared, "statement handle not prepared"},
    {kOraNoDescriptor, "no descriptor for this position"},
    {kOraLiteralFormat, "literal does not match format string"},
    {kOraPlsqlBlock, "PL/SQL block not supported: %s"},
    {kOraAlreadyAttached, "already connected to a server"},
    {kOraIllegalHandleType, "illegal handle type"},
};

}  // namespace

std::string oraMessage(int code, const std::string& detail) {
  char head[32];
  // %05d pads to five digits: 942 becomes "ORA-00942: ".
  snprintf(head, sizeof head, "ORA-%05d: ", code);
  std::string out = head;
  for (const Text& t : kTexts) {
    if (t.code != code) continue;
    // The detail is spliced in place of %s, even when it is empty. Example: 1400 with "t.c" gives
    // "ORA-01400: cannot insert NULL into (t.c)".
    const char* pct = strstr(t.text, "%s");
    if (pct != nullptr) {
      out.append(t.text, pct - t.text);
      out += detail;
      out += pct + 2;
    } else {
      out += t.text;
      // Example: 942 with "no such table: x" gives "ORA-00942: table or view does not exist (no
      // such table: x)".
      if (!detail.empty()) out += " (" + detail + ")";
    }
    return out;
  }
  // A number without a standard text, such as 20001 with "oops", gives "ORA-20001: oops".
  return out + detail;
}

// rc is an extended code. The first switch matches whole extended constraint codes; the second
// matches only the primary code. The detail defaults to SQLite's message.
int oraCodeForSqlite(int rc, const std::string& msg, std::string* detail) {
  *detail = msg;
  // Strips a known SQLite prefix, keeping the whole message when the prefix is absent.
  auto after = [&](const char* prefix) {
    size_t n = strlen(prefix);
    return msg.compare(0, n, prefix) == 0 ? msg.substr(n) : msg;
  };
  switch (rc) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      *detail = after("UNIQUE constraint failed: ");
      return kOraUniqueConstraint;
    case SQLITE_CONSTRAINT_NOTNULL:
      *detail = after("NOT NULL constraint failed: ");
      return kOraCannotInsertNull;
    case SQLITE_CONSTRAINT_CHECK:
      *detail = after("CHECK constraint failed: ");
      return kOraCheckConstraint;
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      *detail = "FOREIGN KEY";
      return kOraParentKey;
    default:
      break;
  }
  // The low eight bits are the primary result code. For example, SQLITE_BUSY_SNAPSHOT (517) masks
  // to SQLITE_BUSY (5), giving resource busy.
  switch (rc & 0xff) {
    case SQLITE_INTERRUPT:
      // A cancel carries no detail, so the message is the bare standard text.
      detail->clear();
      return kOraCancelled;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kOraResourceBusy;
    case SQLITE_READONLY:
      return kOraReadOnly;
    case SQLITE_CANTOPEN:
      return kOraConnectIdentifier;
    case SQLITE_ERROR:
      // Plain SQLITE_ERROR is told apart by message prefix. 14, 15 and 11 are the lengths of "no
      // such table:", "no such column:" and "incomplete ".
      if (msg.compare(0, 14, "no such table:") == 0) return kOraTableMissing;
      if (msg.compare(0, 15, "no such column:") == 0) return kOraInvalidIdentifier;
      if (msg.find("syntax error") != std::string::npos || msg.compare(0, 11, "incomplete ") == 0)
        return kOraInvalidSql;
      break;
    default:
      break;
  }
  // Every other failure, including other constraint kinds, becomes 20001 with SQLite's message as
  // the detail.
  return kOraApplication;
}

}  // namespace tw::oci
