// The package model: documents and the answers read from the description.
#include "N.h"

#include <unistd.h>

#include <strings.h>
#include <algorithm>
#include <cstring>

#include "Classpath.h"
#include "Properties.h"
#include "StringHash.h"
#include "StringList.h"
#include "Tag.h"
#include "debug.h"
#include "drp.h"
#include "signature.h"
#include "util.h"

namespace {

const char kUnit[] = "N";

[[noreturn]] void fail(const char* text) { throw NebError(text); }

std::string withSlash(std::string u) {
  if (u.empty() || u.back() != '/') u += '/';
  if (u.size() > N::kMaxUrl)
    fail(util_sprintf("package URL too long: %d characters, at most %d allowed",
                      static_cast<int>(u.size()), static_cast<int>(N::kMaxUrl)));
  return u;
}

}  // namespace

// The URL is normalized in the initializer, and base is built from that text. A too-long localDir
// therefore throws before base exists.
N::N(const char* u, const char* dir, Progress* p) : url(withSlash(u)), progress(p) {
  setLocalDir(dir);
  base.reset(new URL(url.c_str()));
}

N::N(const char* host, unsigned short port, const char* file, const char* dir, Progress* p)
    : progress(p) {
  url = withSlash(std::string("http://") + host + ":" + std::to_string(port) + "/" + file);
  setLocalDir(dir);
  base.reset(new URL(host, file, port));
}

N::~N() = default;

// Only strictly shorter than NEB_MAX_PATH is kept, so at most NEB_MAX_PATH - 1 characters.
void N::setLocalDir(const char* dir) {
  if (strlen(dir) >= NEB_MAX_PATH) fail(util_sprintf("path too long: %s", dir));
  localDir = dir;
}

// Joins with '/' whether or not localDir already ends in one.
std::string N::localFile(const char* name) const { return localDir + "/" + name; }

// Hashes the same text that isEqual compares, so equal packages always hash alike.
int N::hashCode() const { return StringHash::hashOf(url.c_str(), 0); }

// The classID test comes before the conversion, so only another N is ever compared by its URL
// text.
int N::isEqual(const Hashable& other) const {
  return other.classID() == CLASS_ID && strcmp(static_cast<const char*>(other), url.c_str()) == 0;
}

// --- documents ------------------------------------------------------------

void N::loadRemoteOSD() {
  // base ends in '/', so the name resolves inside the package directory. signedUpdate is taken
  // afresh on each load, and the exact bytes are kept only when a trust key is set.
  URL u(*base, "index.osd");
  signedUpdate = signature::TrustKey::configured();
  remoteOSD.reset(loadRemoteXML(&u, progress, signedUpdate ? &remoteOSDBytes : nullptr));
}

void N::loadRemoteIndex() {
  URL u(*base, "index.xml");
  signedUpdate = signature::TrustKey::configured();
  remoteIndex.reset(loadRemoteXML(&u, progress, signedUpdate ? &remoteIndexBytes : nullptr));
}

// The steps run in this order: fetch index.sig, check it against both saved byte strings, record
// its version, then compare that version in checkRollback. remoteSigVersion must be set before
// checkRollback reads it.
void N::verifyRemoteSignature() {
  if (!signature::TrustKey::configured()) return;
  const std::string key = signature::TrustKey::get();
  const std::string where = url + "index.sig";
  // A key configured now but absent when the documents were loaded means their bytes were never
  // kept.
  if (!signedUpdate) neb_assertion_failure(__LINE__, kUnit);
  URL u(*base, "index.sig");
  try {
    // A fetch failure is rethrown with the "signature check failed" prefix, so the caller sees one
    // kind of message.
    loadRemoteBytes(&u, signature::kMaxSignatureFile, &remoteSigBytes);
  } catch (const NebError& e) {
    fail(util_sprintf("signature check failed: %s", e.what()));
  }
  // The signature must be for the package asked for, not merely by the
  // publisher: its name is part of what is signed.
  signature::SignatureFile sig;
  std::string why;
  if (!signature::checkSignedDocuments(key, signature::packageNameOfUrl(url), remoteSigBytes,
                                       remoteOSDBytes, remoteIndexBytes, &sig, &why))
    fail(util_sprintf("signature check failed for %s: %s", where.c_str(), why.c_str()));
  remoteSigVersion = sig.version;
  checkRollback();
}

void N::checkRollback() {
  if (!signedUpdate) return;
  const std::string package = signature::packageNameOfUrl(url);
  const std::string path = localFile("index.sig");
  const bool present = access(path.c_str(), F_OK) == 0;
  // A file that exists but cannot be read gives no text. The floor then falls back to the saved
  // documents below.
  std::unique_ptr<LocalText> text = present ? readLocalText(path.c_str()) : nullptr;
  // More than the largest index.sig is refused unread.
  const std::string bytes =
      text ? std::string(text->data(), std::min(text->size(), signature::kMaxSignatureFile + 1))
           : std::string();
  uint64_t installed = 0;
  std::string why = "it cannot be read";
  signature::Floor floor =
      present && !text ? signature::Floor::kDocuments
                       : signature::installedFloor(package, present, bytes, &installed, &why);
  switch (floor) {
    case signature::Floor::kNone:
      return;
    case signature::Floor::kVersion:
      // Only a strictly older version fails. Reinstalling the same version passes.
      if (remoteSigVersion < installed)
        fail(util_sprintf(
            "signature check failed for %sindex.sig: version %llu is older than the installed "
            "version %llu; refusing to go back",
            url.c_str(), remoteSigVersion, static_cast<unsigned long long>(installed)));
      return;
    case signature::Floor::kDocuments:
      break;
  }
  // The installed signature cannot say which version to keep: the version
  // of the saved description can, and this update's own signature then
  // takes the installed one's place.
  if (!floorReported) {
    floorReported = true;
    // The text begins with the old-format header, so this is traced as expected rather than logged
    // as damage.
    if (text && bytes.compare(0, 21, "tarnwick-signature 1\n") == 0)
      neb_trace("the installed %s is of the old format: checking the saved version instead\n",
                path.c_str());
    else
      tell_dbg(
          "NEB: the installed %s is not usable (%s); a validly signed update of '%s' not older "
          "than the saved documents replaces it\n",
          path.c_str(), printablePath(why).c_str(), printablePath(package).c_str());
  }
  // If index.osd is unreadable, localOSD stays null and the check below returns without a floor.
  if (!localOSD) loadLocalOSD();
  const char* saved = localOSD ? getPackageVersion() : nullptr;
  int order = 0;
  // A saved description without a version of numbers gives nothing to keep.
  if (!saved || !signature::comparePackageVersions(saved, saved, &order)) return;
  Tag* pkg = remoteOSD ? remoteOSD->getSubTag("SOFTPKG") : nullptr;
  const char* offered = pkg ? pkg->getValue("VERSION") : nullptr;
  // order < 0 means offered is older. Equal versions pass.
  if (!offered || !signature::comparePackageVersions(offered, saved, &order))
    fail(util_sprintf(
        "signature check failed for %sindex.osd: version '%s' cannot be compared with the "
        "installed version '%s'",
        url.c_str(), offered ? offered : "(none)", saved));
  if (order < 0)
    fail(util_sprintf(
        "signature check failed for %sindex.osd: version '%s' is older than the installed "
        "version '%s'; refusing to go back",
        url.c_str(), offered, saved));
}

int N::loadLocalOSD() {
  std::string path = localFile("index.osd");
  // An unreadable file returns 1 and leaves the earlier localOSD in place.
  if (access(path.c_str(), R_OK) != 0) return 1;
  localOSD.reset(loadLocalXML(path.c_str()));
  return 0;
}

int N::loadLocalIndex() {
  std::string path = localFile("index.xml");
  if (access(path.c_str(), R_OK) != 0) return 1;
  // The existence check came first, so a null text here means a present but unreadable file.
  std::unique_ptr<LocalText> text = readLocalText(path.c_str());
  if (!text) neb_assertion_failure(__LINE__, kUnit);
  // The old parsed index is dropped, so getLocalIndex parses the new text instead of returning a
  // stale tree.
  localIndex.reset();
  localIndexText = std::move(text);
  return 0;
}

Document* N::getLocalIndex() {
  if (localIndexText) {
    // The text is moved out before parsing, so it is parsed at most once. If the parse throws, the
    // text is gone and later calls return null.
    std::unique_ptr<LocalText> text = std::move(localIndexText);
    localIndex.reset(new Document(text->data(), text->size()));
  }
  return localIndex.get();
}

// --- answers from the local description ---------------------------------

void N::requireLocalOSD(int line) {
  // Reports the caller's line rather than this one, so the failure points at the answer that was
  // asked for.
  if (!localOSD) neb_assertion_failure(line, kUnit);
}

Tag* N::getSoftPkg() {
  requireLocalOSD(__LINE__);
  return localOSD->getSubTag("SOFTPKG");
}

// A missing SOFTPKG throws here. A missing IMPLEMENTATION is returned as null for the caller to
// handle.
Tag* N::getImplementation() {
  Tag* pkg = getSoftPkg();
  if (!pkg)
    fail(util_sprintf("cannot find 'SOFTPKG' tag in local file %s/index.osd", localDir.c_str()));
  return pkg->getSubTag("IMPLEMENTATION");
}

const char* N::getPackageName() {
  Tag* pkg = getSoftPkg();
  const char* v = pkg ? pkg->getValue("NAME") : nullptr;
  return v ? v : "__unknown__";
}

const char* N::getPackageVersion() {
  Tag* pkg = getSoftPkg();
  return pkg ? pkg->getValue("VERSION") : nullptr;
}

const char* N::getPackageTypeName() {
  Tag* pkg = getSoftPkg();
  const char* v = pkg ? pkg->getValue("TARNWICK-PACKAGETYPE") : nullptr;
  return v ? v : "__UNKNOWN__";
}

int N::getPackageType() {
  // The fallback "__UNKNOWN__" matches none of the three names, so it maps to Unknown.
  const char* t = getPackageTypeName();
  if (strcasecmp(t, "Application") == 0) return Application;
  if (strcasecmp(t, "Applet") == 0) return Applet;
  if (strcasecmp(t, "Library") == 0) return Library;
  return Unknown;
}

std::string N::getMainClass() {
  Tag* impl = getImplementation();
  if (!impl)
    fail(util_sprintf("cannot find 'IMPLEMENTATION' tag in local file %s/index.osd",
                      localDir.c_str()));
  Tag* main = impl->getSubTag("TARNWICK-MAINCLASS");
  const char* v = main ? main->getValue("VALUE") : nullptr;
  if (!v)
    fail(util_sprintf("cannot find 'TARNWICK-MAINCLASS' tag in local file %s/index.osd",
                      localDir.c_str()));
  return v;
}

void N::addClasspath(Classpath* cp) {
  Tag* impl = getImplementation();
  if (!impl)
    fail(util_sprintf("cannot find 'IMPLEMENTATION' tag in local file %s/index.osd",
                      localDir.c_str()));
  Tag* decl = impl->getSubTag("TARNWICK-CLASSPATH");
  const char* text = decl ? decl->getValue("VALUE") : nullptr;
  // A missing TARNWICK-CLASSPATH is passed as the text "none", and entries are resolved against
  // localDir.
  Classpath::parseClasspath(text ? text : "none", localDir.c_str(), cp);
}

void N::addSystemProps(Properties* props) {
  Tag* pkg = getSoftPkg();
  Tag* sys = pkg ? pkg->getSubTag("SYSTEMPROPS") : nullptr;
  if (!sys) return;
  // Only PARAM children with both NAME and VALUE are added. Others are skipped without error.
  for (int i = 0; i < sys->getNumTags(); ++i) {
    Tag* p = sys->getTag(i);
    if (strcmp(p->getTagName(), "PARAM") != 0) continue;
    const char* name = p->getValue("NAME");
    const char* value = p->getValue("VALUE");
    if (name && value) props->addProp(name, value);
  }
}

void N::addArgv(StringList* args) {
  int type = getPackageType();
  // Applet and Unknown packages get no program arguments.
  if (type != Application && type != Library) return;
  Tag* pkg = getSoftPkg();
  Tag* params = pkg ? pkg->getSubTag("PARAMETERS") : nullptr;
  if (!params) return;
  // Arguments keep the order of the PARAM elements.
  for (int i = 0; i < params->getNumTags(); ++i) {
    Tag* p = params->getTag(i);
    if (strcmp(p->getTagName(), "PARAM") != 0) continue;
    const char* value = p->getValue("VALUE");
    if (value) args->addElement(value);
  }
}

namespace {

// The k-th DEPENDENCY of the SOFTPKG element pkg (see N::getDependency).
int dependencyOf(Tag* pkg, int k, std::string& depUrl, std::string& name) {
  // k counts DEPENDENCY children only, from 0. Other children do not shift the numbering.
  if (!pkg) return 0;
  int seen = 0;
  for (int i = 0; i < pkg->getNumTags(); ++i) {
    Tag* dep = pkg->getTag(i);
    if (strcmp(dep->getTagName(), "DEPENDENCY") != 0) continue;
    if (seen++ != k) continue;
    Tag* codebase = dep->getSubTag("CODEBASE");
    if (!codebase)
      fail(util_sprintf("DEPENDENCY has no CODEBASE (line %d of %s)", __LINE__, kUnit));
    const char* href = codebase->getValue("HREF");
    if (!href) fail(util_sprintf("CODEBASE has no HREF (line %d of %s)", __LINE__, kUnit));
    depUrl = href;
    // The appended slash lets "…/foo" and "…/foo/" give the same name.
    if (depUrl.empty() || depUrl.back() != '/') depUrl += '/';
    // The last path component: between the '/' before the final one and the
    // final one.
    size_t finalSlash = depUrl.size() - 1;
    size_t prev = finalSlash == 0 ? std::string::npos : depUrl.rfind('/', finalSlash - 1);
    // prev == 0, as in "/foo/", leaves no host part before the name, so it is refused like "foo/".
    if (prev == std::string::npos || prev == 0)
      fail(util_sprintf("malformed DEPENDENCY url: '%s'", depUrl.substr(0, finalSlash).c_str()));
    name = depUrl.substr(prev + 1, finalSlash - prev - 1);
    // The name becomes a directory beside the package's own: it must not
    // lead anywhere else.
    // Control characters would also end up in update.log and the properties.
    if (name.empty() || name == "." || name == ".." || hasControlChars(name))
      fail(util_sprintf("refusing DEPENDENCY url '%s': its directory name '%s' is not a plain name",
                        printablePath(depUrl).c_str(), printablePath(name).c_str()));
    return 1;
  }
  return 0;
}

}  // namespace

int N::getDependency(int k, std::string& depUrl, std::string& name) {
  // getSoftPkg asserts that the local description is loaded. A missing SOFTPKG yields 0
  // dependencies.
  return dependencyOf(getSoftPkg(), k, depUrl, name);
}

int N::getRemoteDependency(int k, std::string& depUrl, std::string& name) {
  // Unlike the local path, a missing remote description is an assertion failure, not a false
  // answer.
  if (!remoteOSD) neb_assertion_failure(__LINE__, kUnit);
  return dependencyOf(remoteOSD->getSubTag("SOFTPKG"), k, depUrl, name);
}

void N::checkRemoteOSD(bool needMainClass) {
  if (!remoteOSD) neb_assertion_failure(__LINE__, kUnit);
  // The same questions a run asks of the saved description, so that a
  // description the run could not use is never saved.
  Tag* pkg = remoteOSD->getSubTag("SOFTPKG");
  if (!pkg) fail(util_sprintf("cannot find 'SOFTPKG' tag in %sindex.osd", url.c_str()));
  Tag* impl = pkg->getSubTag("IMPLEMENTATION");
  if (!impl) fail(util_sprintf("cannot find 'IMPLEMENTATION' tag in %sindex.osd", url.c_str()));
  if (needMainClass) {
    Tag* main = impl->getSubTag("TARNWICK-MAINCLASS");
    if (!main || !main->getValue("VALUE"))
      fail(util_sprintf("cannot find 'TARNWICK-MAINCLASS' tag in %sindex.osd", url.c_str()));
  }
  std::string depUrl, name;
  // The empty loop only runs dependencyOf on every dependency, so each malformed one throws before
  // anything is saved.
  for (int k = 0; dependencyOf(pkg, k, depUrl, name); ++k) {
  }
}
