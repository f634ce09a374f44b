// Logon and logoff of a connection record: server attach and session begin,
// session end and detach, on the record's own OCI handles.
#include <oci.h>

#include <cstdint>
#include <cstring>

#include "support8.h"
#include "trace.h"

sword ldadata::login(const char* user, const char* password, const char* server) {
  autocommit = 0;
  tw::trace("LOGIN\n");
  OCIServerAttach(srvhp, errhp, reinterpret_cast<const OraText*>(server),
                  static_cast<sb4>(strlen(server)), OCI_DEFAULT);
  OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, srvhp, 0, OCI_ATTR_SERVER, errhp);
  if (usrhp != nullptr && !sessionLive) {
    // The previous session was ended, or never began: let the service context
    // forget it and free it, so that logging a pooled record on and off (or
    // failing to) does not grow the environment without bound.
    OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, nullptr, 0, OCI_ATTR_SESSION, errhp);
    OCIHandleFree(usrhp, OCI_HTYPE_SESSION);
    usrhp = nullptr;
  }
  // A session still live stays in use until the new one has begun: a failed
  // logon leaves the record on it.
  OCISession* previous = usrhp;
  OCIHandleAlloc(envhp, reinterpret_cast<void**>(&usrhp), OCI_HTYPE_SESSION, 0, nullptr);
  OCIAttrSet(usrhp, OCI_HTYPE_SESSION, const_cast<char*>(user), static_cast<ub4>(strlen(user)),
             OCI_ATTR_USERNAME, errhp);
  OCIAttrSet(usrhp, OCI_HTYPE_SESSION, const_cast<char*>(password),
             static_cast<ub4>(strlen(password)), OCI_ATTR_PASSWORD, errhp);
  status = OCISessionBegin(svchp, errhp, usrhp, OCI_CRED_RDBMS, OCI_DEFAULT);
  if (status != OCI_SUCCESS) {
    tw::trace("*** OCISessionBegin failed\n");
    sb4 code = 0;
    OCIErrorGet(errhp, 1, nullptr, &code, nullptr, 0, OCI_HTYPE_ERROR);
    tw::say("\n\n----------  LOGIN ERROR CODE: %d\n", static_cast<int>(code));
    if (previous != nullptr) {
      OCIHandleFree(usrhp, OCI_HTYPE_SESSION);
      usrhp = previous;
    }
  } else {
    sessionLive = true;
    OCIAttrSet(svchp, OCI_HTYPE_SVCCTX, usrhp, 0, OCI_ATTR_SESSION, errhp);
    if (previous != nullptr) {
      // Logged on again without a logoff: nothing can reach the old session
      // any more, so it is ended (its uncommitted work rolled back, as a
      // session of its own would never commit it) and freed. No error
      // handle: the status of this logon stays in errhp.
      OCISessionEnd(svchp, nullptr, previous, OCI_DEFAULT);
      OCIHandleFree(previous, OCI_HTYPE_SESSION);
    }
    // Handles are pointers; their low 32 bits identify them well enough here.
    tw::trace("---  in oralayer ldadata login: svchp is: %i\n",
              static_cast<int>(reinterpret_cast<uintptr_t>(svchp)));
    tw::trace("---  in oralayer ldadata login: errhp is: %i\n",
              static_cast<int>(reinterpret_cast<uintptr_t>(errhp)));
    tw::trace("---  in oralayer ldadata login: envhp is: %i\n",
              static_cast<int>(reinterpret_cast<uintptr_t>(envhp)));
  }
  return status;
}

sword ldadata::logoff() {
  autocommit = 0;
  tw::trace("LOGOFF\n");
  if (errhp == nullptr || srvhp == nullptr) return 0;
  if (usrhp != nullptr) OCISessionEnd(svchp, errhp, usrhp, OCI_DEFAULT);
  sessionLive = false;
  tw::trace("DETACH FROM SERVER\n");
  OCIServerDetach(srvhp, errhp, OCI_DEFAULT);
  return 0;
}
