// One package: where it lives on the server and on disk, its description
// ("index.osd") and content index ("index.xml"), local and remote, and the
// answers the run sequence asks of it (name, type, main class, class path,
// system properties, program arguments, dependencies). All answers come from
// the local description, the copy saved by the last successful update.
#ifndef NEB_N_H
#define NEB_N_H

#include <memory>
#include <string>

#include "Document.h"
#include "Hashable.h"
#include "URL.h"

class Classpath;
class IndexTable;
class LocalText;
class Progress;
class Properties;
class StringList;
class Tag;

class N : public Hashable {
 public:
  static constexpr int CLASS_ID = 1010;
  // Longest package URL (characters), trailing '/' included.
  static constexpr size_t kMaxUrl = 511;

  enum Type { Application = 0, Applet = 1, Library = 2, Unknown = 3 };

  // url gets a trailing '/' when it has none. Throws NebError when the URL
  // is malformed or too long, or localDir does not fit a path buffer.
  // progress is not owned and may be null.
  N(const char* url, const char* localDir, Progress* progress);
  // The package at "http://host:port/file".
  N(const char* host, unsigned short port, const char* file, const char* localDir,
    Progress* progress);
  ~N() override;
  N(const N&) = delete;
  N& operator=(const N&) = delete;

  // Hashable: by package URL, hashed as a StringHash of it.
  int hashCode() const override;
  int classID() const override { return CLASS_ID; }
  int isEqual(const Hashable& other) const override;
  operator const char*() const override { return url.c_str(); }

  // SOFTPKG's NAME or "__unknown__"; VERSION or null; the type attribute or
  // "__UNKNOWN__"; the Type of that attribute (ignoring case).
  const char* getPackageName();
  const char* getPackageVersion();
  const char* getPackageTypeName();
  int getPackageType();
  int getDownloadSize() const { return downloadSize; }

  // Fetch "index.osd" / "index.xml" from the server (replacing any earlier
  // copy). Throw NebError on every failure.
  void loadRemoteOSD();
  void loadRemoteIndex();
  // Load the local copies: 1 (and nothing changes) when the file is not
  // readable, else 0. A local index that exists but cannot be read ends the
  // process with an assertion failure. The local index is kept as text and
  // parsed only when an update needs its entries (getLocalIndex).
  int loadLocalOSD();
  int loadLocalIndex();

  // The local description's SOFTPKG (null when absent) and its
  // IMPLEMENTATION (null when absent; throws when SOFTPKG is absent).
  Tag* getSoftPkg();
  Tag* getImplementation();
  // The main class name; throws when the description names none.
  std::string getMainClass();
  void addClasspath(Classpath* cp);
  void addSystemProps(Properties* props);
  void addArgv(StringList* args);
  // The k-th dependency's base URL (ending in '/') and directory name; 1, or
  // 0 when there are fewer than k+1 dependencies. Throws on a malformed
  // dependency, and on a directory name that would leave the install
  // directory ("", "." or "..").
  int getDependency(int k, std::string& depUrl, std::string& name);
  // The same for the server's description (loadRemoteOSD first).
  int getRemoteDependency(int k, std::string& depUrl, std::string& name);
  // With a trust key set (signature::TrustKey): fetches the server's
  // index.sig and checks it before anything is saved or fetched. The
  // signature must be the trusted key's over the exact bytes of the two
  // documents loadRemoteOSD and loadRemoteIndex received, and its version
  // must not be below the installed one (checkRollback). Throws NebError
  // naming what failed. Without a trust key it does nothing.
  // REQUIRES: loadRemoteOSD and loadRemoteIndex have succeeded.
  void verifyRemoteSignature();
  // Throws NebError when the verified signature's version is below the
  // one saved beside the installed documents. When that index.sig is
  // damaged, of the old format or for another package, it says so once and
  // takes the VERSION of the saved description as the floor instead (the
  // update then saves its own signature). Does nothing unsigned.
  void checkRollback();
  bool isSigned() const { return signedUpdate; }
  // Throws NebError unless the server's description answers everything a
  // run asks of a package: a SOFTPKG with an IMPLEMENTATION, well-formed
  // dependencies, and with needMainClass the main class.
  // REQUIRES: loadRemoteOSD has succeeded.
  void checkRemoteOSD(bool needMainClass);
  // update() and commit() while holding the package directory's update
  // lock, so that two launchers never update one package at once. Waits at
  // most lockSeconds for another launcher's update to end, then throws
  // NebError. The local documents are read again under the lock.
  void updateAndCommit(int lockSeconds);
  // Finishes an update that was killed while it moved its files into place
  // (see commit_journal.h), taking the update lock for it; does nothing when
  // there is none, or the lock stays taken for lockSeconds (its holder
  // finishes it). Throws NebError when it cannot be finished.
  void finishInterruptedCommit(int lockSeconds);

  // Brings the package directory up to date with the remote index, and
  // saves the remote documents as the local ones. See update.cpp.
  void update();
  void commit();
  // The local path of the dependency walk. See depend.cpp.
  int loadLocalSubNebs(Properties* props, Classpath* cp, StringList* resolved, StringList* args,
                       int* count);
  // The update log of the local path (when the log is on): no files, and
  // STATUS 1 with a short failure reason when an update was wanted, else
  // STATUS 2.
  void writeLocalUpdateLog(bool updateWanted);

  const char* getUrl() const { return url.c_str(); }
  const char* getLocalDir() const { return localDir.c_str(); }
  void setLocalDir(const char* dir);
  Progress* getProgress() const { return progress; }
  // Files fetched at once by update() (1: one after the other).
  static constexpr int kDefaultFetchConnections = 8;
  static constexpr int kMaxFetchConnections = 64;
  int getFetchConnections() const { return fetchConnections; }
  void setFetchConnections(int n) { fetchConnections = n < 1 ? 1 : n; }
  int getRecordUpdateLog() const { return recordUpdateLog; }
  void setRecordUpdateLog(int on) { recordUpdateLog = on; }
  Document* getRemoteOSD() const { return remoteOSD.get(); }
  Document* getRemoteIndex() const { return remoteIndex.get(); }
  Document* getLocalOSD() const { return localOSD.get(); }
  // The local index, parsed on first use; null when none is loaded (also
  // after update() has compared it with a changed remote index: its text is
  // then dropped). Parse errors are thrown.
  Document* getLocalIndex();
  URL* getBase() const { return base.get(); }

 private:
  void requireLocalOSD(int line);
  // Steps of update(): fills the tables from the two indexes (left empty
  // when the index is unchanged) and sets downloadSize; shows it; writes
  // the documents commit() will save to the staging area.
  void compareIndexes(IndexTable* remote, IndexTable* local);
  void showDownloadSize();
  void writeStagedDocuments(const std::string& staging);
  std::string localFile(const char* name) const;

  int downloadSize = -1;
  std::string url;
  std::string localDir;
  std::unique_ptr<Document> localOSD, localIndex, remoteOSD, remoteIndex;
  // The local index file's bytes, while it is not parsed yet.
  std::unique_ptr<LocalText> localIndexText;
  // Set by update() when the remote index equals the saved one, so that
  // commit() need not write it again.
  bool indexUnchanged = false;
  // Set by update() when the remote description saves as the saved one.
  bool osdUnchanged = false;
  // Set by update() when it has put the remote index or description (or
  // index.sig) into place, so that commit() does not save it again.
  bool preparedIndex = false;
  bool preparedOSD = false;
  // With a trust key: the exact bytes of the remote documents, the remote
  // index.sig, and its verified version.
  bool signedUpdate = false;
  std::string remoteOSDBytes, remoteIndexBytes, remoteSigBytes;
  unsigned long long remoteSigVersion = 0;
  bool preparedSig = false;
  bool floorReported = false;
  Progress* progress;
  std::unique_ptr<URL> base;
  int recordUpdateLog = 0;
  int fetchConnections = kDefaultFetchConnections;
};

// Update path of the dependency walk: updates and commits pkg, adds its
// contributions, then visits every dependency not yet in `resolved`, depth
// first. Throws NebError on the first failure anywhere in the walk.
void recurseDependencies(N* pkg, Classpath* cp, Properties* props, StringList* resolved,
                         StringList* args, int* count);

#endif  // NEB_N_H
