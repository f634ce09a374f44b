// neb-pack [-b BOOTSTRAP] [-k KEY.pub] OUT PROPERTIES JAR [ICON]
//
// Writes OUT (mode 0755): the bootstrap program followed by the install
// archive the bootstrap reads when it starts: the icon (entry 2, optional),
// the jar (entry 1) and the install properties (entry 0, last in the file),
// each followed by its trailer (big-endian length, "NEB!"). BOOTSTRAP
// defaults to the neb_boot beside this program. With -k, the public key in
// KEY.pub (from neb-keygen) joins the install properties as neb.trust.key,
// so that the installed launcher runs only packages signed with its pair.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "Properties.h"
#include "debug.h"
#include "extract.h"
#include "posix_io.h"
#include "signature.h"

namespace {

[[noreturn]] void usageExit(const char* prog) {
  fprintf(stderr, "usage: %s [-b BOOTSTRAP] [-k KEY.pub] OUT PROPERTIES JAR [ICON]\n", prog);
  exit(2);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + strerror(errno));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  return data;
}

std::string defaultBootstrap() {
  char self[PATH_MAX];
  if (!realpath("/proc/self/exe", self))
    throw std::runtime_error("cannot find this program's directory; give -b BOOTSTRAP");
  std::string dir(self);
  return dir.substr(0, dir.rfind('/') + 1) + "neb_boot";
}

void appendEntry(std::string& out, const std::string& data, const std::string& what) {
  if (data.size() > UINT32_MAX) throw std::runtime_error(what + " is too large for the archive");
  uint32_t n = static_cast<uint32_t>(data.size());
  out += data;
  const char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)};
  out.append(len, 4);
  out.append(NEB_MAGIC, 4);
}

// The install properties must name the package the bootstrap installs. The
// bootstrap reads them from the archive with the in-memory parser, which
// differs from the file parser (a line without '=' joins the next name), so
// they are checked with that parser.
void checkProperties(const std::string& path, const std::string& data) {
  std::vector<char> text(data.begin(), data.end());
  text.push_back('\0');
  Properties props(text.data(), static_cast<int>(data.size()));
  if (!props.getProp("neb.name")) throw std::runtime_error(path + " does not set neb.name");
}

// Appends neb.trust.key with the key in keyPath to the properties text,
// and checks that the bootstrap's parser reads it back as given.
void addTrustKey(const std::string& keyPath, const std::string& propsPath, std::string* text) {
  std::string raw;
  std::string keyText = readFile(keyPath);
  if (!signature::parsePublicKey(keyText, &raw))
    throw std::runtime_error(keyPath + " is not a public key (a NAME.pub from neb-keygen)");
  std::string key =
      signature::base64Encode(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  {
    std::vector<char> copy(text->begin(), text->end());
    copy.push_back('\0');
    Properties before(copy.data(), static_cast<int>(text->size()));
    if (before.getProp("neb.trust.key"))
      throw std::runtime_error(propsPath +
                               " sets neb.trust.key already; give it there or with -k, not both");
  }
  if (!text->empty() && text->back() != '\n') *text += '\n';
  *text += "neb.trust.key=" + key + "\n";
  std::vector<char> copy(text->begin(), text->end());
  copy.push_back('\0');
  Properties after(copy.data(), static_cast<int>(text->size()));
  const char* got = after.getProp("neb.trust.key");
  if (!got || key != got)
    throw std::runtime_error("cannot add neb.trust.key to the properties of " + propsPath);
}

// Writes data to a new file beside out and renames it over out, so a
// failed run never leaves a half-written program.
void writeExecutable(const std::string& out, const std::string& data) {
  std::string tmp = out + ".tmp-neb-pack";
  posix_io::UniqueFd fd = posix_io::openFile(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  if (!fd.valid()) throw std::runtime_error("cannot create " + tmp + ": " + strerror(errno));
  // The mode does not depend on the umask.
  bool ok = posix_io::writeAll(fd.get(), data.data(), data.size()) && fchmod(fd.get(), 0755) == 0;
  ok = fd.reset() == 0 && ok;
  if (!ok || posix_io::renameFile(tmp, out) != 0) {
    int err = errno;
    unlink(tmp.c_str());
    throw std::runtime_error("cannot write " + out + ": " + strerror(err));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0)) {
    printf("usage: %s [-b BOOTSTRAP] [-k KEY.pub] OUT PROPERTIES JAR [ICON]\n", argv[0]);
    return 0;
  }
  std::string bootstrap, keyPath;
  int i = 1;
  while (i < argc && (strcmp(argv[i], "-b") == 0 || strcmp(argv[i], "-k") == 0)) {
    if (i + 1 >= argc) usageExit(argv[0]);
    (argv[i][1] == 'b' ? bootstrap : keyPath) = argv[i + 1];
    i += 2;
  }
  int rest = argc - i;
  if (rest < 3 || rest > 4) usageExit(argv[0]);
  std::string out = argv[i], propsPath = argv[i + 1], jarPath = argv[i + 2];
  std::string iconPath = rest == 4 ? argv[i + 3] : "";
  try {
    if (bootstrap.empty()) bootstrap = defaultBootstrap();
    if (isInstallProgram(bootstrap.c_str()) == 1)
      throw std::runtime_error(bootstrap + " already carries an install archive");
    std::string propsText = readFile(propsPath);
    checkProperties(propsPath, propsText);
    if (!keyPath.empty()) addTrustKey(keyPath, propsPath, &propsText);
    std::string file = readFile(bootstrap);
    if (!iconPath.empty()) appendEntry(file, readFile(iconPath), iconPath);
    appendEntry(file, readFile(jarPath), jarPath);
    appendEntry(file, propsText, propsPath);
    writeExecutable(out, file);
  } catch (const std::exception& e) {
    fprintf(stderr, "neb-pack: %s\n", e.what());
    return 1;
  }
  return 0;
}
