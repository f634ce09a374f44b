// OCIAttrSet and OCIAttrGet: attributes are dispatched on the pair (handle
// type, attribute number), because the numbers repeat across handle types.
#include <cstring>

#include "internal.h"

using namespace tw::oci;

namespace {

// Implements OCIAttrSet and OCIAttrGet: each first checks the handle's magic and that its stored
// type equals the type argument. Each then switches on handle type and, within it, on attribute
// number, since one number means different things per type. Set writes handle fields: server and
// session pointers, the nonblocking byte, user and password strings, and the prefetch count. Get
// copies a field into the caller's buffer through put, or hands back a pointer to stored text
// through putText, reporting the size. An unknown pair fails through fail with
// kOraIllegalAttribute, and an exception becomes OCI_ERROR so none crosses the C boundary.
template <typename T>
void put(dvoid* dst, ub4* sizep, T value) {
  // Copies with memcpy because dst may be unaligned. Exactly sizeof(T) bytes are written, so the
  // caller's variable must match the widths listed in oci.h.
  memcpy(dst, &value, sizeof value);
  if (sizep) *sizep = sizeof value;
}

// Stores a pointer into the handle's own string, not a copy. It stays valid until that string
// changes or the handle is freed, and the reported size excludes the NUL.
sword putText(dvoid* dst, ub4* sizep, const std::string& s) {
  const text* p = reinterpret_cast<const text*>(s.c_str());
  memcpy(dst, &p, sizeof p);
  if (sizep) *sizep = (ub4)s.size();
  return OCI_SUCCESS;
}

// Only these types report a character set; any other type gets 0 for both charset attributes.
bool isCharType(ub2 t) { return t == SQLT_CHR || t == SQLT_AFC || t == SQLT_LNG || t == SQLT_CLOB; }

sword illegal(OCIError* err) { return fail(err, kOraIllegalAttribute); }

}  // namespace

namespace tw::oci {
ub4 stmtParamCount(OCIStmt* s);
}

extern "C" {

sword OCIAttrSet(dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep, ub4 size, ub4 attrtype,
                 OCIError* errhp) {
  try {
    auto* h = static_cast<HandleBase*>(trgthndlp);
    // A mismatched handle is rejected before errhp is cleared, so any error already recorded there
    // remains.
    if (h == nullptr || h->magic != kMagic || h->htype != trghndltyp) return OCI_INVALID_HANDLE;
    // Clears the error handle so that a failure records only this call's error.
    if (errhp) errhp->clear();
    switch (trghndltyp) {
      case OCI_HTYPE_SVCCTX: {
        auto* svc = static_cast<OCISvcCtx*>(h);
        if (attrtype == OCI_ATTR_SERVER) {
          // A null value detaches the server; a non-null value must pass the server-handle check,
          // or svc is left unchanged.
          OCIServer* srv = attributep ? checked<OCIServer>(attributep, OCI_HTYPE_SERVER) : nullptr;
          if (attributep && !srv) return OCI_INVALID_HANDLE;
          svc->server = srv;
          return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_SESSION) {
          OCISession* ses =
              attributep ? checked<OCISession>(attributep, OCI_HTYPE_SESSION) : nullptr;
          if (attributep && !ses) return OCI_INVALID_HANDLE;
          svc->session = ses;
          return OCI_SUCCESS;
        }
        return illegal(errhp);
      }
      case OCI_HTYPE_SERVER:
        if (attrtype == OCI_ATTR_NONBLOCKING_MODE) {
          // The value is one byte; calls still complete before they return.
          static_cast<OCIServer*>(h)->nonblocking = attributep ? *(ub1*)attributep : 0;
          return OCI_SUCCESS;
        }
        return illegal(errhp);
      case OCI_HTYPE_SESSION: {
        auto* ses = static_cast<OCISession*>(h);
        // The size argument is the byte length of the text; a null pointer yields an empty string.
        std::string v = attributep ? std::string((const char*)attributep, size) : std::string();
        if (attrtype == OCI_ATTR_USERNAME) {
          ses->user = v;
          return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_PASSWORD) {
          // The old password is zeroed before it is replaced and the local copy v afterwards, so
          // only ses->password still holds it.
          if (!ses->password.empty()) memset(&ses->password[0], 0, ses->password.size());
          ses->password = v;
          if (!v.empty()) memset(&v[0], 0, v.size());
          return OCI_SUCCESS;
        }
        return illegal(errhp);
      }
      case OCI_HTYPE_STMT:
        if (attrtype == OCI_ATTR_PREFETCH_ROWS) {
          ub4 n = 0;
          // Reads a ub4 from attributep; a null pointer sets prefetch to 0.
          if (attributep) memcpy(&n, attributep, sizeof n);
          static_cast<OCIStmt*>(h)->prefetch = n;
          return OCI_SUCCESS;
        }
        return illegal(errhp);
      default:
        return illegal(errhp);
    }
  } catch (...) {
    return OCI_ERROR;
  }
}

sword OCIAttrGet(const dvoid* trgthndlp, ub4 trghndltyp, dvoid* attributep, ub4* sizep,
                 ub4 attrtype, OCIError* errhp) {
  try {
    auto* h = static_cast<HandleBase*>(const_cast<dvoid*>(trgthndlp));
    // Get needs an output buffer; a null one is reported as OCI_INVALID_HANDLE.
    if (h == nullptr || h->magic != kMagic || h->htype != trghndltyp || attributep == nullptr)
      return OCI_INVALID_HANDLE;
    // OCI_ATTR_FNCODE and OCI_ATTR_DATA_SIZE are both 1. A parameter descriptor therefore skips
    // this branch, and attribute 1 on it returns dataSize.
    if (attrtype == OCI_ATTR_FNCODE && trghndltyp != OCI_DTYPE_PARAM) {
      put<ub4>(attributep, sizep, h->fncode);
      return OCI_SUCCESS;
    }
    switch (trghndltyp) {
      case OCI_HTYPE_SVCCTX: {
        auto* svc = static_cast<OCISvcCtx*>(h);
        if (attrtype == OCI_ATTR_SERVER) {
          put<OCIServer*>(attributep, sizep, svc->server);
          return OCI_SUCCESS;
        }
        if (attrtype == OCI_ATTR_SESSION) {
          put<OCISession*>(attributep, sizep, svc->session);
          return OCI_SUCCESS;
        }
        return illegal(errhp);
      }
      case OCI_HTYPE_SERVER:
        if (attrtype == OCI_ATTR_NONBLOCKING_MODE) {
          put<ub1>(attributep, sizep, static_cast<OCIServer*>(h)->nonblocking);
          return OCI_SUCCESS;
        }
        return illegal(errhp);
      case OCI_HTYPE_SESSION:
        if (attrtype == OCI_ATTR_USERNAME)
          return putText(attributep, sizep, static_cast<OCISession*>(h)->user);
        return illegal(errhp);
      case OCI_HTYPE_STMT: {
        auto* s = static_cast<OCIStmt*>(h);
        switch (attrtype) {
          case OCI_ATTR_STMT_TYPE:
            put<ub2>(attributep, sizep, s->stmtType);
            return OCI_SUCCESS;
          case OCI_ATTR_SQLFNCODE:
            put<ub2>(attributep, sizep, s->sqlFnCode);
            return OCI_SUCCESS;
          case OCI_ATTR_ROW_COUNT:
            put<ub4>(attributep, sizep, s->rowCount);
            return OCI_SUCCESS;
          case OCI_ATTR_ROWS_FETCHED:
            put<ub4>(attributep, sizep, s->rowsFetched);
            return OCI_SUCCESS;
          case OCI_ATTR_PREFETCH_ROWS:
            put<ub4>(attributep, sizep, s->prefetch);
            return OCI_SUCCESS;
          case OCI_ATTR_PARAM_COUNT:
            put<ub4>(attributep, sizep, stmtParamCount(s));
            return OCI_SUCCESS;
          default:
            return illegal(errhp);
        }
      }
      case OCI_DTYPE_PARAM: {
        auto* p = static_cast<OCIParam*>(h);
        switch (attrtype) {
          case OCI_ATTR_DATA_TYPE:
            put<ub2>(attributep, sizep, p->dataType);
            return OCI_SUCCESS;
          case OCI_ATTR_DATA_SIZE:
            put<ub2>(attributep, sizep, p->dataSize);
            return OCI_SUCCESS;
          case OCI_ATTR_NAME:
            return putText(attributep, sizep, p->name);
          case OCI_ATTR_PRECISION:
            put<sb2>(attributep, sizep, p->precision);
            return OCI_SUCCESS;
          case OCI_ATTR_SCALE:
            put<sb1>(attributep, sizep, p->scale);
            return OCI_SUCCESS;
          case OCI_ATTR_IS_NULL:
            put<ub1>(attributep, sizep, p->isNull);
            return OCI_SUCCESS;
          case OCI_ATTR_CHARSET_ID:
            // Character types report the fixed id 873.
            put<ub2>(attributep, sizep, isCharType(p->dataType) ? 873 : 0);
            return OCI_SUCCESS;
          case OCI_ATTR_CHARSET_FORM:
            put<ub1>(attributep, sizep, isCharType(p->dataType) ? SQLCS_IMPLICIT : 0);
            return OCI_SUCCESS;
          default:
            return illegal(errhp);
        }
      }
      default:
        return illegal(errhp);
    }
  } catch (...) {
    return OCI_ERROR;
  }
}

}  // extern "C"
