// Oracle-style error records: numbers, "ORA-NNNNN: ..." texts, and the
// mapping of SQLite failures onto the Oracle numbers callers test for.
#ifndef TW_OCI_ERRORS_H
#define TW_OCI_ERRORS_H

#include <string>

namespace tw::oci {

struct ErrorRecord {
  int code;
  std::string message;  // full text, "ORA-NNNNN: ..."
};

enum OraError {
  kOraUniqueConstraint = 1,
  kOraResourceBusy = 54,
  kOraDeadlock = 60,
  kOraInvalidSql = 900,
  kOraInvalidIdentifier = 904,
  kOraTableMissing = 942,
  kOraNotAllBound = 1008,
  kOraNotLoggedOn = 1012,
  kOraCancelled = 1013,
  kOraLogonDenied = 1017,
  kOraFetchSequence = 1002,
  kOraIllegalVariable = 1036,
  kOraCannotInsertNull = 1400,
  kOraNullFetched = 1405,
  kOraTruncated = 1406,
  kOraIntegerOverflow = 1455,
  kOraNumericOverflow = 1426,
  kOraFileGone = 1116,
  kOraInvalidNumber = 1722,
  kOraYearRange = 1841,
  kOraMonthRange = 1843,
  kOraDayRange = 1847,
  kOraHourRange = 1850,
  kOraMinuteRange = 1851,
  kOraSecondRange = 1852,
  kOraCheckConstraint = 2290,
  kOraParentKey = 2291,
  kOraUnsupportedType = 3115,
  kOraNotConnected = 3114,
  kOraPieceBufferRequired = 3130,
  kOraConnectIdentifier = 12154,
  kOraValueTooLarge = 12899,
  kOraSerializeAccess = 8177,
  kOraReadOnly = 16000,
  kOraApplication = 20001,
  kOraLobOffset = 24801,
  kOraInvalidLob = 22275,
  kOraInvalidHandle = 24330,
  kOraZeroIterations = 24333,
  kOraNotExecuted = 24338,
  kOraCallbackError = 24343,
  kOraInvalidLength = 24373,
  kOraDefineNotDone = 24374,
  kOraCharsetMismatch = 24806,
  kOraIllegalAttribute = 24315,
  kOraNotPrepared = 24337,
  kOraNoDescriptor = 24334,
  kOraLiteralFormat = 1861,
  kOraPlsqlBlock = 6550,
  kOraAlreadyAttached = 24309,
  kOraIllegalHandleType = 24316,
};

// "ORA-NNNNN: <standard text>", followed by " (<detail>)" when detail is given,
// or "ORA-NNNNN: <detail>" for numbers without a standard text.
std::string oraMessage(int code, const std::string& detail);

// Maps a failed SQLite call (extended result code and its message) to an
// Oracle number and detail text.
int oraCodeForSqlite(int extendedRc, const std::string& sqliteMessage, std::string* detail);

}  // namespace tw::oci

#endif
