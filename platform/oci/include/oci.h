/* Public interface of the Tarnwick OCI layer: the OCI 8 calls, handle types and
 * constants that the Oracle bridge uses, with OCI 8's numeric values and
 * parameter lists, implemented over SQLite (libociw). Written for this project;
 * a C header so that C and C++ callers can use it alike.
 *
 * Thread safety: an environment created in OCI_THREADED mode (or not) may be
 * used from any thread; calls on one server connection are serialised by the
 * layer, calls on different connections run at the same time. OCIBreak may be
 * called from another thread while a call on the same connection runs.
 */
#ifndef TARNWICK_OCI_H
#define TARNWICK_OCI_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Scalar types. */
typedef unsigned char ub1;
typedef signed char sb1;
typedef unsigned short ub2;
typedef signed short sb2;
typedef unsigned int ub4;
typedef signed int sb4;
typedef int sword;
typedef unsigned char text;
typedef unsigned char OraText;
typedef void dvoid;

/* Opaque handles and descriptors. */
typedef struct OCIEnv OCIEnv;
typedef struct OCIError OCIError;
typedef struct OCISvcCtx OCISvcCtx;
typedef struct OCIStmt OCIStmt;
typedef struct OCIBind OCIBind;
typedef struct OCIDefine OCIDefine;
typedef struct OCIDescribe OCIDescribe;
typedef struct OCIServer OCIServer;
typedef struct OCISession OCISession;
typedef struct OCISnapshot OCISnapshot;
typedef struct OCILobLocator OCILobLocator;
typedef struct OCIParam OCIParam;

/* Return codes. */
#define OCI_SUCCESS 0
#define OCI_SUCCESS_WITH_INFO 1
#define OCI_NO_DATA 100
#define OCI_ERROR (-1)
#define OCI_INVALID_HANDLE (-2)
#define OCI_NEED_DATA 99
#define OCI_STILL_EXECUTING (-3123)
#define OCI_CONTINUE (-24200)

/* Modes. */
#define OCI_DEFAULT 0x00
#define OCI_THREADED 0x01
#define OCI_OBJECT 0x02

/* Handle types. */
#define OCI_HTYPE_ENV 1
#define OCI_HTYPE_ERROR 2
#define OCI_HTYPE_SVCCTX 3
#define OCI_HTYPE_STMT 4
#define OCI_HTYPE_BIND 5
#define OCI_HTYPE_DEFINE 6
#define OCI_HTYPE_DESCRIBE 7
#define OCI_HTYPE_SERVER 8
#define OCI_HTYPE_SESSION 9

/* Descriptor types. */
#define OCI_DTYPE_LOB 50
#define OCI_DTYPE_PARAM 53

/* Attributes of a parameter descriptor (OCI_DTYPE_PARAM).
 * Widths: DATA_SIZE ub2, DATA_TYPE ub2, NAME text* + ub4 length,
 * PRECISION sb2, SCALE sb1, IS_NULL ub1, CHARSET_ID ub2, CHARSET_FORM ub1. */
#define OCI_ATTR_DATA_SIZE 1
#define OCI_ATTR_DATA_TYPE 2
#define OCI_ATTR_DISP_SIZE 3
#define OCI_ATTR_NAME 4
#define OCI_ATTR_PRECISION 5
#define OCI_ATTR_SCALE 6
#define OCI_ATTR_IS_NULL 7

/* Attributes of handles (numbers are unique only per handle type). */
#define OCI_ATTR_FNCODE 1           /* any handle: code of the last call, ub4 */
#define OCI_ATTR_NONBLOCKING_MODE 3 /* server: ub1, 1 = non-blocking */
#define OCI_ATTR_SERVER 6           /* svcctx: OCIServer* */
#define OCI_ATTR_SESSION 7          /* svcctx: OCISession* */
#define OCI_ATTR_ROW_COUNT 9        /* stmt: ub4 rows processed so far */
#define OCI_ATTR_SQLFNCODE 10       /* stmt: ub2 SQL command code */
#define OCI_ATTR_PREFETCH_ROWS 11   /* stmt: ub4 */
#define OCI_ATTR_PARAM_COUNT 18     /* stmt: ub4 select-list columns */
#define OCI_ATTR_USERNAME 22        /* session: text* + length */
#define OCI_ATTR_PASSWORD 23        /* session: text* + length (write only) */
#define OCI_ATTR_STMT_TYPE 24       /* stmt: ub2 OCI_STMT_* */
#define OCI_ATTR_CHARSET_ID 31
#define OCI_ATTR_CHARSET_FORM 32
#define OCI_ATTR_ROWS_FETCHED 197 /* stmt: ub4 rows of the last fetch */

/* Credentials. */
#define OCI_CRED_RDBMS 1
#define OCI_CRED_EXT 2

/* Statement preparation and execution. */
#define OCI_NTV_SYNTAX 1
#define OCI_V7_SYNTAX 2
#define OCI_V8_SYNTAX 3
#define OCI_EXACT_FETCH 0x02
#define OCI_DESCRIBE_ONLY 0x10
#define OCI_COMMIT_ON_SUCCESS 0x20
#define OCI_BATCH_ERRORS 0x80
#define OCI_PARSE_ONLY 0x100
#define OCI_FETCH_NEXT 0x02

/* Bind and define modes. */
#define OCI_DATA_AT_EXEC 0x02
#define OCI_DYNAMIC_FETCH 0x02

/* Pieces. */
#define OCI_ONE_PIECE 0
#define OCI_FIRST_PIECE 1
#define OCI_NEXT_PIECE 2
#define OCI_LAST_PIECE 3
#define OCI_PARAM_IN 0x01
#define OCI_PARAM_OUT 0x02

/* Statement types. */
#define OCI_STMT_SELECT 1
#define OCI_STMT_UPDATE 2
#define OCI_STMT_DELETE 3
#define OCI_STMT_INSERT 4
#define OCI_STMT_CREATE 5
#define OCI_STMT_DROP 6
#define OCI_STMT_ALTER 7
#define OCI_STMT_BEGIN 8
#define OCI_STMT_DECLARE 9

/* External and internal data types. */
#define SQLT_CHR 1
#define SQLT_NUM 2
#define SQLT_INT 3
#define SQLT_FLT 4
#define SQLT_STR 5
#define SQLT_VNU 6
#define SQLT_LNG 8
#define SQLT_VCS 9
#define SQLT_RID 11
#define SQLT_DAT 12
#define SQLT_VBI 15
#define SQLT_BIN 23
#define SQLT_LBI 24
#define SQLT_LVC 94
#define SQLT_LVB 95
#define SQLT_AFC 96
#define SQLT_AVC 97
#define SQLT_CUR 102
#define SQLT_RDD 104
#define SQLT_LAB 105
#define SQLT_CLOB 112
#define SQLT_BLOB 113
#define SQLT_RSET 116

/* Character sets. */
#define SQLCS_IMPLICIT 1
#define SQLCS_NCHAR 2
#define OCI_UCS2ID 1000
#define OCI_UTF16ID 1000

/* Indicators. */
#define OCI_IND_NOTNULL 0
#define OCI_IND_NULL (-1)

/* Callback types. */
typedef sb4 (*OCICallbackInBind)(dvoid *ictxp, OCIBind *bindp, ub4 iter, ub4 index, dvoid **bufpp,
                                 ub4 *alenp, ub1 *piecep, dvoid **indpp);
typedef sb4 (*OCICallbackOutBind)(dvoid *octxp, OCIBind *bindp, ub4 iter, ub4 index, dvoid **bufpp,
                                  ub4 **alenpp, ub1 *piecep, dvoid **indpp, ub2 **rcodepp);
typedef sb4 (*OCICallbackLobRead)(dvoid *ctxp, const dvoid *bufp, ub4 len, ub1 piece);
typedef sb4 (*OCICallbackLobWrite)(dvoid *ctxp, dvoid *bufp, ub4 *lenp, ub1 *piecep);

/* Set-up. */
sword OCIInitialize(ub4 mode, const dvoid *ctxp, dvoid *(*malocfp)(dvoid *ctxp, size_t size),
                    dvoid *(*ralocfp)(dvoid *ctxp, dvoid *memptr, size_t newsize),
                    void (*mfreefp)(dvoid *ctxp, dvoid *memptr));
sword OCIEnvInit(OCIEnv **envhpp, ub4 mode, size_t xtramemsz, dvoid **usrmempp);
sword OCIHandleAlloc(const dvoid *parenth, dvoid **hndlpp, ub4 type, size_t xtramem_sz,
                     dvoid **usrmempp);
sword OCIHandleFree(dvoid *hndlp, ub4 type);
sword OCIDescriptorAlloc(const dvoid *parenth, dvoid **descpp, ub4 type, size_t xtramem_sz,
                         dvoid **usrmempp);
sword OCIDescriptorFree(dvoid *descp, ub4 type);

/* Attributes. */
sword OCIAttrSet(dvoid *trgthndlp, ub4 trghndltyp, dvoid *attributep, ub4 size, ub4 attrtype,
                 OCIError *errhp);
sword OCIAttrGet(const dvoid *trgthndlp, ub4 trghndltyp, dvoid *attributep, ub4 *sizep,
                 ub4 attrtype, OCIError *errhp);

/* Server and session. */
sword OCIServerAttach(OCIServer *srvhp, OCIError *errhp, const text *dblink, sb4 dblink_len,
                      ub4 mode);
sword OCIServerDetach(OCIServer *srvhp, OCIError *errhp, ub4 mode);
sword OCIServerVersion(dvoid *hndlp, OCIError *errhp, text *bufp, ub4 bufsz, ub1 hndltype);
sword OCISessionBegin(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 credt, ub4 mode);
sword OCISessionEnd(OCISvcCtx *svchp, OCIError *errhp, OCISession *usrhp, ub4 mode);

/* Transactions and break. */
sword OCITransCommit(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
sword OCITransRollback(OCISvcCtx *svchp, OCIError *errhp, ub4 flags);
sword OCIBreak(dvoid *hndlp, OCIError *errhp);

/* Statements. */
sword OCIStmtPrepare(OCIStmt *stmtp, OCIError *errhp, const text *stmt, ub4 stmt_len, ub4 language,
                     ub4 mode);
sword OCIStmtExecute(OCISvcCtx *svchp, OCIStmt *stmtp, OCIError *errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot *snap_in, OCISnapshot *snap_out, ub4 mode);
sword OCIStmtFetch(OCIStmt *stmtp, OCIError *errhp, ub4 nrows, ub2 orientation, ub4 mode);
sword OCIParamGet(const dvoid *hndlp, ub4 htype, OCIError *errhp, dvoid **parmdpp, ub4 pos);
sword OCIStmtGetPieceInfo(const OCIStmt *stmtp, OCIError *errhp, dvoid **hndlpp, ub4 *typep,
                          ub1 *in_outp, ub4 *iterp, ub4 *idxp, ub1 *piecep);
sword OCIStmtSetPieceInfo(dvoid *hndlp, ub4 type, OCIError *errhp, const dvoid *bufp, ub4 *alenp,
                          ub1 piece, const dvoid *indp, ub2 *rcodep);

/* Binds and defines. */
sword OCIDefineByPos(OCIStmt *stmtp, OCIDefine **defnpp, OCIError *errhp, ub4 position,
                     dvoid *valuep, sb4 value_sz, ub2 dty, dvoid *indp, ub2 *rlenp, ub2 *rcodep,
                     ub4 mode);
sword OCIBindByPos(OCIStmt *stmtp, OCIBind **bindpp, OCIError *errhp, ub4 position, dvoid *valuep,
                   sb4 value_sz, ub2 dty, dvoid *indp, ub2 *alenp, ub2 *rcodep, ub4 maxarr_len,
                   ub4 *curelep, ub4 mode);
sword OCIBindDynamic(OCIBind *bindp, OCIError *errhp, dvoid *ictxp, OCICallbackInBind icbfp,
                     dvoid *octxp, OCICallbackOutBind ocbfp);

/* Errors. */
sword OCIErrorGet(dvoid *hndlp, ub4 recordno, text *sqlstate, sb4 *errcodep, text *bufp, ub4 bufsiz,
                  ub4 type);

/* LOBs. */
sword OCILobAssign(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *src_locp,
                   OCILobLocator **dst_locpp);
sword OCILobGetLength(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *lenp);
sword OCILobCharSetId(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *locp, ub2 *csid);
sword OCILobCharSetForm(OCIEnv *envhp, OCIError *errhp, const OCILobLocator *locp, ub1 *csfrm);
sword OCILobRead(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp, ub4 offset,
                 dvoid *bufp, ub4 bufl, dvoid *ctxp, OCICallbackLobRead cbfp, ub2 csid, ub1 csfrm);
sword OCILobWrite(OCISvcCtx *svchp, OCIError *errhp, OCILobLocator *locp, ub4 *amtp, ub4 offset,
                  dvoid *bufp, ub4 buflen, ub1 piece, dvoid *ctxp, OCICallbackLobWrite cbfp,
                  ub2 csid, ub1 csfrm);

#ifdef __cplusplus
}
#endif

#endif /* TARNWICK_OCI_H */
