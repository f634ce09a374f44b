// The long-data machinery of a cursor beyond the chains and the pool: the
// input callback that pulls a streamed LONG bind's pieces from Java while OCI
// executes the statement, the tidy-up after that execution, and the LONG
// piece size the Java cursor asks for.
#ifndef TARNWICK_ORALAYER_LONGDATA8_H_
#define TARNWICK_ORALAYER_LONGDATA8_H_

#include <jni.h>
#include <oci.h>

#include "support8.h"

// OCI input callback of a streamed bind (context: the column's insert_ctx).
// Calls the Java cursor's getNextStreamBuffer for the next piece and hands
// OCI its bytes; an empty answer makes it the last piece. Returns
// OCI_CONTINUE, or OCI_ERROR when the Java call threw (the exception stays
// pending) or no array could be made.
sb4 icbfp(dvoid* ictxp, OCIBind* bindp, ub4 iter, ub4 index, dvoid** bufpp, ub4* alenp, ub1* piecep,
          dvoid** indpp);

// Releases every insert context of the cursor's streamed binds (their pinned
// Java arrays included) and empties the insert chain. Safe with an exception
// pending. REQUIRES: the cursor's lock held and no column's (the chain's
// pins are dropped).
void clean_longinsert_chain(JNIEnv* env, cdadata* cda);

// The cursor object's selPieceLength; NullPointerException "JNIEnv" and 0
// when env or cursor is null.
int longBufferSize(JNIEnv* env, jobject cursor);

#endif  // TARNWICK_ORALAYER_LONGDATA8_H_
