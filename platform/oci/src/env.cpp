// Environment set-up, handle and descriptor allocation, attributes and error
// retrieval.
#include <sqlite3.h>

#include <cstring>

#include "internal.h"

using namespace tw::oci;

namespace tw::oci {

Conn::~Conn() { close(); }

void Conn::close() {
  if (backend) backend->close();
}

// Removes the progress handler before closing, so no further call can reach the break polling on a
// closing database. Setting db to null makes a second call do nothing.
void closeSqlite(Conn& c) {
  sqlite3* db = c.db;
  if (db != nullptr) {
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    // Statements still prepared on it keep the database alive until they
    // are finalised.
    sqlite3_close_v2(db);
    // Later users see a null database instead of a closed one.
    c.db = nullptr;
  }
}

// children is the set the environment's destructor frees. childmu guards it because handles may be
// allocated and freed from several threads. Inserting the same handle twice leaves one entry.
void registerChild(OCIEnv* env, HandleBase* h) {
  std::lock_guard<std::mutex> g(env->childmu);
  env->children.insert(h);
}

// Erasing a handle that is not in the set does nothing.
void unregisterChild(OCIEnv* env, HandleBase* h) {
  std::lock_guard<std::mutex> g(env->childmu);
  env->children.erase(h);
}

// With a null err, only the status is returned. set() replaces any earlier record, so an error
// handle holds only the latest error.
sword fail(OCIError* err, int code, const std::string& detail) {
  if (err != nullptr) err->set(code, oraMessage(code, detail));
  return OCI_ERROR;
}

// With a database, its own message and extended code are used. Without one, the text comes from
// the result code alone. Example: SQLITE_CONSTRAINT_UNIQUE with "UNIQUE constraint failed: t.a"
// gives code 1, detail "t.a" and "ORA-00001: unique constraint (t.a) violated".
sword failSqlite(OCIError* err, sqlite3* db, int rc) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  int ext = db ? sqlite3_extended_errcode(db) : rc;
  std::string detail;
  int code = oraCodeForSqlite(ext, msg, &detail);
  return fail(err, code, detail);
}

// A service context of the same environment never keeps pointing at a
// server or session handle that is freed.
void forgetInServiceContexts(HandleBase* h) {
  // Only server and session handles can be named by a service context; every other type returns at
  // once.
  if (h->htype != OCI_HTYPE_SERVER && h->htype != OCI_HTYPE_SESSION) return;
  // childmu is a plain mutex, so the caller must not already hold it. OCIHandleFree unregisters
  // first, under a separate lock.
  std::lock_guard<std::mutex> g(h->env->childmu);
  for (HandleBase* c : h->env->children) {
    if (c->htype != OCI_HTYPE_SVCCTX) continue;
    auto* svc = static_cast<OCISvcCtx*>(c);
    if (svc->server == h) svc->server = nullptr;
    if (svc->session == h) svc->session = nullptr;
  }
}

// Turns any exception thrown inside an entry point into OCI_ERROR, so none crosses the C
// interface. No error record is written in that case.
template <typename F>
sword guard(F&& f) {
  try {
    return f();
  } catch (...) {
    return OCI_ERROR;
  }
}

}  // namespace tw::oci

// The set is swapped out under the lock and the children are deleted outside it, so childmu is not
// held while their destructors run.
OCIEnv::~OCIEnv() {
  std::set<HandleBase*> kids;
  {
    std::lock_guard<std::mutex> g(childmu);
    kids.swap(children);
  }
  // Statements first: they may refer to servers and LOB locators.
  std::vector<HandleBase*> later;
  for (HandleBase* h : kids) {
    if (h->htype == OCI_HTYPE_STMT)
      delete h;
    else
      later.push_back(h);
  }
  // The rest is error, server, service context and session handles, plus LOB and parameter
  // descriptors.
  for (HandleBase* h : later) delete h;
}

void OCIError::clear() {
  std::lock_guard<std::mutex> g(mu);
  records.clear();
}

// Record 1 is always the latest error, and asking OCIErrorGet for record 2 gives OCI_NO_DATA.
void OCIError::set(int code, const std::string& message) {
  std::lock_guard<std::mutex> g(mu);
  records.clear();
  records.push_back(ErrorRecord{code, message});
}

// Returns a copy of the shared pointer taken under mu. The caller keeps the connection alive even
// if conn is reset afterwards.
ConnPtr OCIServer::current() {
  std::lock_guard<std::mutex> g(mu);
  return conn;
}

OCISession::~OCISession() {
  // The password is not left behind in freed memory.
  if (!password.empty()) memset(&password[0], 0, password.size());
}

extern "C" {

sword OCIInitialize(ub4, const dvoid*, dvoid* (*)(dvoid*, size_t),
                    dvoid* (*)(dvoid*, dvoid*, size_t), void (*)(dvoid*, dvoid*)) {
  // Nothing is process-wide: every environment is independent; each SQLite
  // connection is serialised by its own lock (SQLite's multi-thread mode).
  return OCI_SUCCESS;
}

// mode is stored on the environment. The extra memory is zero-filled, owned by the environment,
// and goes away with it.
sword OCIEnvInit(OCIEnv** envhpp, ub4 mode, size_t xtramemsz, dvoid** usrmempp) {
  return guard([&]() -> sword {
    // A new environment every time: the pointer passed in may be anything,
    // so it is never read.
    if (envhpp == nullptr) return OCI_INVALID_HANDLE;
    auto* env = new OCIEnv(mode);
    if (xtramemsz > 0) {
      env->usrmem.assign(xtramemsz, 0);
      if (usrmempp) *usrmempp = env->usrmem.data();
    }
    *envhpp = env;
    return OCI_SUCCESS;
  });
}

// Only an environment can be the parent. Any other type, including bind and define, returns
// OCI_INVALID_HANDLE before anything is allocated.
sword OCIHandleAlloc(const dvoid* parenth, dvoid** hndlpp, ub4 type, size_t xtramem_sz,
                     dvoid** usrmempp) {
  return guard([&]() -> sword {
    OCIEnv* env = checked<OCIEnv>(parenth, OCI_HTYPE_ENV);
    if (env == nullptr || hndlpp == nullptr) return OCI_INVALID_HANDLE;
    HandleBase* h = nullptr;
    switch (type) {
      case OCI_HTYPE_ERROR:
        h = new OCIError(env);
        break;
      case OCI_HTYPE_SERVER:
        h = new OCIServer(env);
        break;
      case OCI_HTYPE_SVCCTX:
        h = new OCISvcCtx(env);
        break;
      case OCI_HTYPE_SESSION:
        h = new OCISession(env);
        break;
      case OCI_HTYPE_STMT:
        h = new OCIStmt(env);
        break;
      default:
        return OCI_INVALID_HANDLE;
    }
    if (xtramem_sz > 0) {
      h->usrmem.assign(xtramem_sz, 0);
      if (usrmempp) *usrmempp = h->usrmem.data();
    }
    // Once registered, the handle is freed with its environment if the caller never frees it.
    registerChild(env, h);
    *hndlpp = h;
    return OCI_SUCCESS;
  });
}

sword OCIHandleFree(dvoid* hndlp, ub4 type) {
  return guard([&]() -> sword {
    auto* h = static_cast<HandleBase*>(hndlp);
    // The handle must carry the magic number and exactly the type the caller names.
    if (h == nullptr || h->magic != kMagic || h->htype != type) return OCI_INVALID_HANDLE;
    switch (type) {
      case OCI_HTYPE_ENV:
        // The environment's destructor also deletes every child still registered.
        delete static_cast<OCIEnv*>(h);
        return OCI_SUCCESS;
      case OCI_HTYPE_ERROR:
      case OCI_HTYPE_SERVER:
      case OCI_HTYPE_SVCCTX:
      case OCI_HTYPE_SESSION:
      case OCI_HTYPE_STMT:
        // Unregistering first keeps the environment's destructor from deleting this handle a
        // second time.
        unregisterChild(h->env, h);
        forgetInServiceContexts(h);
        delete h;
        return OCI_SUCCESS;
      default:
        // Bind and define handles belong to their statement.
        return OCI_INVALID_HANDLE;
    }
  });
}

sword OCIDescriptorAlloc(const dvoid* parenth, dvoid** descpp, ub4 type, size_t xtramem_sz,
                         dvoid** usrmempp) {
  return guard([&]() -> sword {
    OCIEnv* env = checked<OCIEnv>(parenth, OCI_HTYPE_ENV);
    if (env == nullptr || descpp == nullptr) return OCI_INVALID_HANDLE;
    HandleBase* h = nullptr;
    // A new LOB locator starts with an empty state of unknown kind. It has no connection, so it is
    // not row-backed.
    if (type == OCI_DTYPE_LOB) {
      auto* loc = new OCILobLocator(env);
      loc->state = std::make_shared<LobState>();
      h = loc;
    } else if (type == OCI_DTYPE_PARAM) {
      auto* p = new OCIParam(env);
      // Marked as caller-owned, so OCIDescriptorFree really deletes it.
      p->ownedByStmt = false;
      h = p;
    } else {
      return OCI_INVALID_HANDLE;
    }
    if (xtramem_sz > 0) {
      h->usrmem.assign(xtramem_sz, 0);
      if (usrmempp) *usrmempp = h->usrmem.data();
    }
    registerChild(env, h);
    *descpp = h;
    return OCI_SUCCESS;
  });
}

sword OCIDescriptorFree(dvoid* descp, ub4 type) {
  return guard([&]() -> sword {
    auto* h = static_cast<HandleBase*>(descp);
    if (h == nullptr || h->magic != kMagic || h->htype != type) return OCI_INVALID_HANDLE;
    if (type == OCI_DTYPE_PARAM && static_cast<OCIParam*>(h)->ownedByStmt)
      return OCI_SUCCESS;  // lives as long as its statement's description
    if (type != OCI_DTYPE_LOB && type != OCI_DTYPE_PARAM) return OCI_INVALID_HANDLE;
    unregisterChild(h->env, h);
    delete h;
    return OCI_SUCCESS;
  });
}

// sqlstate only ever receives an empty string. recordno is 1-based. An environment handle holds no
// records, so a valid one answers OCI_NO_DATA.
sword OCIErrorGet(dvoid* hndlp, ub4 recordno, text* sqlstate, sb4* errcodep, text* bufp, ub4 bufsiz,
                  ub4 type) {
  return guard([&]() -> sword {
    if (sqlstate != nullptr) sqlstate[0] = 0;
    if (type == OCI_HTYPE_ENV) {
      return checked<OCIEnv>(hndlp, OCI_HTYPE_ENV) ? OCI_NO_DATA : OCI_INVALID_HANDLE;
    }
    OCIError* err = checked<OCIError>(hndlp, OCI_HTYPE_ERROR);
    if (err == nullptr || type != OCI_HTYPE_ERROR) return OCI_INVALID_HANDLE;
    // Held while copying, so set() or clear() cannot change the records underneath.
    std::lock_guard<std::mutex> g(err->mu);
    if (recordno < 1 || recordno > err->records.size()) return OCI_NO_DATA;
    const ErrorRecord& r = err->records[recordno - 1];
    if (errcodep) *errcodep = r.code;
    if (bufp != nullptr && bufsiz > 0) {
      size_t n = r.message.size();
      // The message is cut to leave room for the terminator. Example: bufsiz 10 and a 30-byte
      // message copy 9 bytes plus a NUL.
      if (n > bufsiz - 1) n = bufsiz - 1;
      memcpy(bufp, r.message.data(), n);
      bufp[n] = 0;
    }
    return OCI_SUCCESS;
  });
}

}  // extern "C"
