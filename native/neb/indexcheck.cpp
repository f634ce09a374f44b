// The entry checks of a server's content index. The walk follows the one
// that reads an index into a table (index2hashtable), so that every entry
// that would be read is checked and every entry that would be skipped is
// refused instead.
#include "indexcheck.h"

#include <cctype>
#include <cstring>
#include <string>

#include "Document.h"
#include "Tag.h"
#include "debug.h"
#include "drp.h"
#include "sys_md.h"

namespace {

// Throws NebError naming the index's url, with the detail passed through printablePath. Being
// [[noreturn]], a call ends the check, so the callers need no else branch after a refusal.
[[noreturn]] void refuse(const char* url, const std::string& what) {
  throw NebError(util_sprintf("refusing the index of %s: %s", url, printablePath(what).c_str()));
}

// The element as it was read: its name and attributes.
std::string describe(const Tag* t) {
  // Rebuilds the element from its name and attributes for the message. Values are put between
  // quotes as they were read, with nothing escaped.
  std::string out = std::string("<") + t->getTagName();
  for (int i = 0; i < t->getNumValues(); ++i)
    out += std::string(" ") + t->getValueName(i) + "=\"" + t->getValue(i) + "\"";
  return out + ">";
}

// Accepts only a non-empty run of ASCII letters, digits, '-' and '_'. So a name such as `b"` or
// one holding a space fails. The unsigned char cast keeps isalnum defined for bytes above 127.
bool isWord(const char* name) {
  if (!*name) return false;
  for (const char* p = name; *p; ++p)
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '_') return false;
  return true;
}

// Null and empty both count as not decimal. No sign, space or length limit is allowed or checked,
// so "0012" passes and "+5" or " 5" does not.
bool isDecimal(const char* text) {
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

void checkAttributeNames(const Tag* t, const char* url) {
  for (int i = 0; i < t->getNumValues(); ++i)
    if (!isWord(t->getValueName(i))) refuse(url, "malformed entry " + describe(t));
}

// sysFileNameProblem gives an empty string for an acceptable path, and otherwise the reason, which
// is quoted in the refusal.
void checkName(const std::string& path, const char* url) {
  std::string why = sysFileNameProblem(path);
  if (!why.empty())
    refuse(url, "the path '" + path + "' cannot be stored on this system (" + why + ")");
}

// Attribute names are checked first, then the three required attributes, then the stored name.
// Example: prefix "lib/" with PATH "a.jar" checks "lib/a.jar".
void checkFile(const Tag* f, const std::string& prefix, const char* url) {
  checkAttributeNames(f, url);
  const char* path = f->getValue("PATH");
  if (!path || !isDecimal(f->getValue("SIZE")) || !f->getValue("ID"))
    refuse(url, "malformed entry " + describe(f) + " (a FILE needs PATH, SIZE and ID)");
  checkName(prefix + path, url);
}

}  // namespace

void checkIndexEntries(const Document* index, const char* url) {
  const Tag* root = index->getSubTag("INDEX");
  // A document without INDEX is not refused here.
  if (!root) return;
  // The prefix is kept across siblings. A FILE directly under INDEX is checked under the path of
  // the last DIR before it, and with an empty prefix before the first DIR.
  std::string prefix;
  for (int i = 0; i < root->getNumTags(); ++i) {
    const Tag* child = root->getTag(i);
    const char* name = child->getTagName();
    // Top-level elements other than DIR and FILE are passed over, as are children of a DIR other
    // than FILE and DIR.
    if (strcmp(name, "DIR") == 0) {
      checkAttributeNames(child, url);
      const char* dirPath = child->getValue("PATH");
      if (!dirPath) refuse(url, "malformed entry " + describe(child) + " (a DIR needs PATH)");
      // The DIR's own path is checked alone before it becomes the prefix of its files.
      checkName(dirPath, url);
      prefix = std::string(dirPath) + "/";
      for (int j = 0; j < child->getNumTags(); ++j) {
        const Tag* f = child->getTag(j);
        if (strcmp(f->getTagName(), "FILE") == 0)
          checkFile(f, prefix, url);
        else if (strcmp(f->getTagName(), "DIR") == 0)
          refuse(url, "malformed entry " + describe(f) + " (a DIR inside a DIR is not read)");
      }
    } else if (strcmp(name, "FILE") == 0) {
      checkFile(child, prefix, url);
    }
  }
}
