// Entry points not yet written: they fail cleanly with ORA-03115.
#include "internal.h"

using namespace tw::oci;

// Destroying the handle finalizes any statement it still holds.
OCIStmt::~OCIStmt() { finalize(); }
// Clearing st after finalizing makes a second call a no-op.
void OCIStmt::finalize() {
  if (st) sqlite3_finalize(st);
  st = nullptr;
}
namespace tw::oci {
// The count is the statement's column count, narrowed to ub4.
ub4 stmtParamCount(OCIStmt* s) { return (ub4)s->columns; }
}

extern "C" {
// Each entry point below fails through this macro, reporting the unsupported-type number and the
// text "not available yet" through the error handle.
#define PENDING(err) return fail(err, kOraUnsupportedType, "not available yet")
// Every argument except the error handle is ignored, so none is checked and nothing is read or
// changed.
sword OCIStmtPrepare(OCIStmt*, OCIError* e, const text*, ub4, ub4, ub4) { PENDING(e); }
sword OCIStmtExecute(OCISvcCtx*, OCIStmt*, OCIError* e, ub4, ub4, const OCISnapshot*, OCISnapshot*, ub4) { PENDING(e); }
sword OCIStmtFetch(OCIStmt*, OCIError* e, ub4, ub2, ub4) { PENDING(e); }
sword OCIParamGet(const dvoid*, ub4, OCIError* e, dvoid**, ub4) { PENDING(e); }
sword OCIStmtGetPieceInfo(const OCIStmt*, OCIError* e, dvoid**, ub4*, ub1*, ub4*, ub4*, ub1*) { PENDING(e); }
sword OCIStmtSetPieceInfo(dvoid*, ub4, OCIError* e, const dvoid*, ub4*, ub1, const dvoid*, ub2*) { PENDING(e); }
sword OCIDefineByPos(OCIStmt*, OCIDefine**, OCIError* e, ub4, dvoid*, sb4, ub2, dvoid*, ub2*, ub2*, ub4) { PENDING(e); }
sword OCIBindByPos(OCIStmt*, OCIBind**, OCIError* e, ub4, dvoid*, sb4, ub2, dvoid*, ub2*, ub2*, ub4, ub4*, ub4) { PENDING(e); }
sword OCIBindDynamic(OCIBind*, OCIError* e, dvoid*, OCICallbackInBind, dvoid*, OCICallbackOutBind) { PENDING(e); }
// The LOB calls below take the same form: no locator, buffer or amount is looked at.
sword OCILobAssign(OCIEnv*, OCIError* e, const OCILobLocator*, OCILobLocator**) { PENDING(e); }
sword OCILobGetLength(OCISvcCtx*, OCIError* e, OCILobLocator*, ub4*) { PENDING(e); }
sword OCILobCharSetId(OCIEnv*, OCIError* e, const OCILobLocator*, ub2*) { PENDING(e); }
sword OCILobCharSetForm(OCIEnv*, OCIError* e, const OCILobLocator*, ub1*) { PENDING(e); }
sword OCILobRead(OCISvcCtx*, OCIError* e, OCILobLocator*, ub4*, ub4, dvoid*, ub4, dvoid*, OCICallbackLobRead, ub2, ub1) { PENDING(e); }
sword OCILobWrite(OCISvcCtx*, OCIError* e, OCILobLocator*, ub4*, ub4, dvoid*, ub4, ub1, dvoid*, OCICallbackLobWrite, ub2, ub1) { PENDING(e); }
}
