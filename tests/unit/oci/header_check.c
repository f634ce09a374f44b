/* Compiled as C into the OCI tests: the public header must stay valid C. */
#include "oci.h"

sword tw_oci_header_check(void) {
  OCIEnv* env = 0;
  OCIError* err = 0;
  sword rc = OCIEnvInit(&env, OCI_THREADED, 0, 0);
  if (rc == OCI_SUCCESS) rc = OCIHandleAlloc(env, (dvoid**)&err, OCI_HTYPE_ERROR, 0, 0);
  if (env) OCIHandleFree(env, OCI_HTYPE_ENV);
  return rc;
}
