// The install step of a self-installing bootstrap: from its own archive to
// an installed program, its permanent properties and neb.jar.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "InstallInfo.h"
#include "URL.h"
#include "debug.h"
#include "extract.h"
#include "nebmain.h"
#include "sys_md.h"
#include "userhome.h"
#include "util.h"

namespace {

const char kUnit[] = "extract";

bool isTrue(const char* v) { return v && strcasecmp(v, "true") == 0; }

// d when absolute, else d under the user's home directory.
void underHome(char* out, const char* d) {
  if (sysIsAbsolutePath(d)) {
    util_path_copy(out, d);
    return;
  }
  getUserHome(out);
  util_path_append(out, d);
}

void askProxy(Properties* props) {
  sysGetProxyInfo();
  // On Unix nothing is asked: the host stays unset and the proxy off.
  char* host = nullptr;
  unsigned short port = URL::getProxyPort();
  getProxyInfoFromUser(&host, &port);
  URL::setProxy(host, port);
  if (host) {
    props->addProp("neb.proxyHost", host);
    props->addProp("neb.proxyPort", std::to_string(port).c_str());
  }
}

// The file-name part of a program path as typed ("./setup" -> "setup").
const char* baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

std::unique_ptr<Properties> doInstall(int argc, char** argv, const char* exe) {
  int entries = countArchiveEntries(exe);
  if (entries <= 0) {
    neb_report_failure("installation file is corrupted", __LINE__, kUnit);
    return nullptr;
  }
  int len = 0;
  std::unique_ptr<char[]> text(extractArchiveEntry(exe, 0, 3, &len));
  if (!text) {
    neb_report_failure("install properties not found, file is corrupted", __LINE__, kUnit);
    return nullptr;
  }
  auto props = std::make_unique<Properties>(text.get(), len);
  text.reset();
  parseProperties(argc, argv, props.get());

  const char* name = props->getProp("neb.name");
  if (!name) {
    neb_report_failure("Cannot install: neb.name not specified in install properties, exiting...",
                       __LINE__, kUnit);
    return nullptr;
  }
  std::string pkg = name;

  if (isTrue(props->getProp("neb.query.proxyInfo"))) askProxy(props.get());

  char dir[NEB_MAX_PATH];
  underHome(dir, props->getProp("neb.install.dir", "neb"));
  if (const char* env = getenv("NEB_INSTALL_DIR")) underHome(dir, env);
  if (isTrue(props->getProp("neb.query.installDir"))) sysQueryInstallDir(dir, pkg.c_str());
  util_path_cleanup(dir);
  props->addProp("neb.install.dir", dir);

  char bin[NEB_MAX_PATH];
  util_path_copy(bin, dir);
  util_path_append(bin, pkg.c_str());
  util_path_append(bin, "bin");
  if (sysMkdirs(bin, 0777) != 0) {
    neb_report_failure2("cannot create install directory", bin, __LINE__, kUnit);
    return nullptr;
  }

  char propsFile[NEB_MAX_PATH];
  util_path_copy(propsFile, bin);
  util_path_append(propsFile, "nebprops.txt");
  FILE* f = fopen(propsFile, "w");
  if (!f) {
    neb_report_failure2("CANNOT OPEN permanent props file", propsFile, __LINE__, kUnit);
    return nullptr;
  }
  props->save(f);
  fclose(f);
  props->addProp("neb.install", "true");

  // The installed program lies directly in bin/, whatever directory the
  // bootstrap was started from: a later start finds nebprops.txt beside it.
  const char* programName = props->getProp("neb.program.name");
  std::string fileName = sysProgramFileName(programName ? programName : baseName(argv[0]));
  char program[NEB_MAX_PATH];
  util_path_copy(program, bin);
  util_path_append(program, fileName.c_str());
  if (extractExe(exe, program) != 0) {
    neb_report_failure2("cannot extract executable to", program, __LINE__, kUnit);
    return nullptr;
  }
  neb_trace("Installed bootstrap executable: %s\n", program);
  setInitialArgv0(program);

  char jar[NEB_MAX_PATH];
  util_path_copy(jar, dir);
  util_path_append(jar, "lib");
  util_path_append(jar, "neb.jar");
  neb_trace("extracting neb.jar to '%s'\n", jar);
  extractArchiveFile(exe, 1, jar);

  sysCreateShortcuts(props.get(), program, bin, exe, entries);
  return props;
}
