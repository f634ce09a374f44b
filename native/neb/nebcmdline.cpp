// The tool's command line: defaults, options, the usage text and the
// bootstrap's -N-D property arguments.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "nebmain.h"

// The fifteen defaults are added before any option is read, so an option's value for the same key
// is added after its default. neb.name has no default, which is what the required-option check
// relies on.
void fillDefaults(Properties* props) {
  static const char* const kDefaults[][2] = {
      {"neb.install.dir", "."},         {"neb.host", "localhost"},
      {"neb.jre.host", "localhost"},    {"neb.port", "7001"},
      {"neb.jre.port", "7001"},         {"neb.progress", "true"},
      {"neb.start.root", "false"},      {"neb.vm.order", "SM"},
      {"neb.verbose", "false"},         {"neb.depend", "true"},
      {"neb.update", "true"},           {"neb.heap.min", "4"},
      {"neb.heap.max", "16"},           {"neb.query.proxyInfo", "false"},
      {"neb.query.installDir", "true"},
  };
  for (const auto& d : kDefaults) props->addProp(d[0], d[1]);
}

// Writes the banner and option list to standard error, flushes both streams and throws NebExit{1}.
// It never returns normally, so every caller's error path ends the parse there.
void usage(const char* prog) {
  fprintf(stderr, "Tarnwick NEB tool, version 2.1.\nBuild date %s %s\n", nebBuildDate(),
          nebBuildTime());
  fprintf(stderr, "usage: %s <options>\n", prog);
  static const char* const kLines[] = {
      " -help,/?                 print this message\n",
      " -h, -host <hostname>     Tarnwick hostname (\"localhost\" default)\n",
      " -p,-port <port>          Tarnwick TCP port (\"7001\" default)\n",
      " -n,-name <package-name>  NEB package name to download (required)\n",
      " -d,-dir <path>           local installation directory (\".\" default)\n",
      " -nl, -nolaunch           only download, do not launch application\n",
      " -nu, -noupdate           skip update, only launch application\n",
      "                           (requires previously successful download)\n",
      " -nq, -noquery            do not query user for installation directory\n",
      "                           (enabled by default)\n",
      " -jre <package-name>      specify the JRE/NEB package name for loading own JRE\n",
      " -D<name>=<value>         define a java system property\n",
      " -ms<number>              set sun VM initial heap size, in MB\n",
      " -mx<number>              set sun VM max heap size, in MB\n",
      " -v,-verbose              enable verbose classloading (Sun VM)\n",
      " -r, -root                change directory to root of install before\n",
      "                           starting java (false by default)\n",
      " -np, -noprogress         suppress user-visible progress updates\n",
      "                           (enabled by default).\n",
      " -pr, -proxy              query for HTTP proxy information\n",
      "                           (suppressed by default)\n",
      " --<option>               pass \"-option\" to java app (one hyphen, not two)\n",
      " -vm <vm-order-string>    Specify VM preference.  The order string consists\n",
      "                           of one or more of chars 'S' (Sun) 'M' (Microsoft) or\n",
      "                           'O' (load own JRE, identified by -jre option)\n",
  };
  for (const char* line : kLines) fputs(line, stderr);
  fflush(stdout);
  fflush(stderr);
  throw NebExit{1};
}

// The option is echoed as typed without its dash, such as "port" for "-port".
void required(const char* prog, const char* option) {
  fprintf(stderr, "error: -%s option requires argument\n", option);
  usage(prog);
}

// Keeps the leading digits and cuts the argument text there in place. Example: "-mx64m" stores
// "64" under neb.heap.max; "-mx" with no digits stores an empty value.
void parseMem(char* text, const char* key, Properties* props) {
  char* p = text;
  while (isdigit(static_cast<unsigned char>(*p))) ++p;
  *p = '\0';
  props->addProp(key, text);
}

// Uppercases the whole string in place, even past the first bad character. bad marks the first
// character that is not S, M or O. Example: "smx" becomes "SMX" and the error shows 'X'.
void legalVMString(char* s) {
  char* bad = nullptr;
  for (char* p = s; *p; ++p) {
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    if (!bad && *p != 'S' && *p != 'M' && *p != 'O') bad = p;
  }
  // An empty string is refused too. Its message shows the whole (empty) string, since no bad
  // character was marked.
  if (*s != '\0' && !bad) return;
  fprintf(stderr, "error: illegal VM string '%s'.\n", bad ? bad : s);
  fputs("The vm string must contain only S|M|O\n", stderr);
  fputs("for example: \"SM\" \"SMO\" \"S\" \"M\" \"O\"\n", stderr);
  fflush(stdout);
  throw NebExit{1};
}

namespace {

// What a named option does with the property set; `value` is null for the
// options without one.
using OptionAction = void (*)(Properties* props, char* value);

// One command-line option. takesValue makes the parser take the following argument as its value.
struct Option {
  const char* name;
  bool takesValue;
  OptionAction apply;
};

// Names match whole and exactly, so order does not matter. Short and long forms carry the same
// action. "-h" is the host option: help is only "-help" or "/?", handled before this table.
const Option kOptions[] = {
    {"h", true,
     [](Properties* p, char* v) {
       p->addProp("neb.host", v);
       p->addProp("neb.jre.host", v);
     }},
    {"host", true,
     [](Properties* p, char* v) {
       p->addProp("neb.host", v);
       p->addProp("neb.jre.host", v);
     }},
    {"p", true,
     [](Properties* p, char* v) {
       p->addProp("neb.port", v);
       p->addProp("neb.jre.port", v);
     }},
    {"port", true,
     [](Properties* p, char* v) {
       p->addProp("neb.port", v);
       p->addProp("neb.jre.port", v);
     }},
    {"n", true, [](Properties* p, char* v) { p->addProp("neb.name", v); }},
    {"name", true, [](Properties* p, char* v) { p->addProp("neb.name", v); }},
    {"d", true, [](Properties* p, char* v) { p->addProp("neb.install.dir", v); }},
    {"dir", true, [](Properties* p, char* v) { p->addProp("neb.install.dir", v); }},
    {"jre", true, [](Properties* p, char* v) { p->addProp("neb.jre.name", v); }},
    {"nl", false, [](Properties* p, char*) { p->addProp("neb.launch", "false"); }},
    {"nolaunch", false, [](Properties* p, char*) { p->addProp("neb.launch", "false"); }},
    {"nu", false, [](Properties* p, char*) { p->addProp("neb.update", "false"); }},
    {"noupdate", false, [](Properties* p, char*) { p->addProp("neb.update", "false"); }},
    {"v", false,
     [](Properties* p, char*) {
       // The third argument 1 replaces any value the variable already has in this process's
       // environment.
       setenv("NEB_VERBOSE_CLASSLOAD", "true", 1);
       p->addProp("neb.verbose", "true");
     }},
    {"verbose", false,
     [](Properties* p, char*) {
       setenv("NEB_VERBOSE_CLASSLOAD", "true", 1);
       p->addProp("neb.verbose", "true");
     }},
    {"r", false, [](Properties* p, char*) { p->addProp("neb.start.root", "true"); }},
    {"root", false, [](Properties* p, char*) { p->addProp("neb.start.root", "true"); }},
    {"nq", false, [](Properties* p, char*) { p->addProp("neb.query.installDir", "false"); }},
    {"noquery", false, [](Properties* p, char*) { p->addProp("neb.query.installDir", "false"); }},
    {"np", false, [](Properties* p, char*) { p->addProp("neb.progress", "false"); }},
    {"noprogress", false, [](Properties* p, char*) { p->addProp("neb.progress", "false"); }},
    {"pr", false, [](Properties* p, char*) { p->addProp("neb.query.proxyInfo", "true"); }},
    {"proxy", false, [](Properties* p, char*) { p->addProp("neb.query.proxyInfo", "true"); }},
    {"vm", true,
     [](Properties* p, char* v) {
       // A bad string throws NebExit before anything is stored. A good one is stored uppercased,
       // which the 'O' test after parsing relies on.
       legalVMString(v);
       p->addProp("neb.vm.order", v);
     }},
};

// Like required(), it ends in usage(), which throws.
[[noreturn]] void unrecognized(const char* prog, const char* opt) {
  fprintf(stderr, "unrecognized option: '-%s'\n", opt);
  usage(prog);
}

}  // namespace

// Reads the options into a fresh property set over the defaults. Each argv entry it consumes,
// together with any value taken, becomes null. Arguments without a dash stay as they are, and
// "--x" stays as "-x".
std::unique_ptr<Properties> getPropsFromCmdLine(int argc, char** argv) {
  auto props = std::make_unique<Properties>();
  fillDefaults(props.get());
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    // Checked before the dash test so that "/?", which has no dash, is still recognized.
    if (strcmp(arg, "/?") == 0 || strcmp(arg, "-help") == 0) usage(argv[0]);
    if (arg[0] != '-') continue;
    char* opt = arg + 1;
    if (opt[0] == '-') {
      // "--x" passes "-x" on to the Java program.
      argv[i] = opt;
      continue;
    }
    if (opt[0] == 'D') {
      // The search starts after "-D". Example: "-Dfoo=a=b" gives name "foo" and value "a=b";
      // "-Dfoo=" gives an empty value.
      char* eq = strchr(arg + 2, '=');
      if (!eq) {
        fputs("error: -D option must be of form \"-D<name>=<value>\n", stderr);
        usage(argv[0]);
      }
      *eq = '\0';
      props->addProp(arg + 2, eq + 1);
    } else if (opt[0] == 'm') {
      // Only "-ms…" and "-mx…" are heap options. "-m" alone or "-mq" is reported as unrecognized.
      const char* key = opt[1] == 's' ? "neb.heap.min" : opt[1] == 'x' ? "neb.heap.max" : nullptr;
      if (!key) unrecognized(argv[0], opt);
      // arg + 3 skips the three characters "-ms" or "-mx".
      parseMem(arg + 3, key, props.get());
    } else {
      const Option* found = nullptr;
      for (const Option& o : kOptions) {
        if (strcmp(opt, o.name) == 0) {
          found = &o;
          break;
        }
      }
      if (!found) unrecognized(argv[0], opt);
      char* value = nullptr;
      if (found->takesValue) {
        // An option needing a value as the last argument ends in usage().
        if (i + 1 >= argc) required(argv[0], opt);
        // The option's slot is nulled here and the value's slot at the end of the loop body, since
        // i has moved on to it.
        argv[i] = nullptr;
        value = argv[++i];
      }
      found->apply(props.get(), value);
    }
    argv[i] = nullptr;
  }
  // Only reachable without -n/-name or a -Dneb.name=…, because no default sets it.
  if (!props->getProp("neb.name")) {
    fputs("error: -name is a required option\n", stderr);
    usage(argv[0]);
  }
  // The empty default keeps strchr away from null. Checked after the whole line, so -vm and -jre
  // may come in either order.
  if (strchr(props->getProp("neb.vm.order", ""), 'O') && !props->getProp("neb.jre.name")) {
    fputs("error: if own VM specified ('O' in VM string), then\n -jre must be specified as well.\n",
          stderr);
    fflush(stdout);
    throw NebExit{1};
  }
  return props;
}

// Takes each "-N-Dname=value" argument as a property. Example: "-N-Dneb.name=app" adds neb.name =
// app.
void parseProperties(int argc, char** argv, Properties* props) {
  for (int i = 1; i < argc; ++i) {
    // Entries already nulled by getPropsFromCmdLine are passed over.
    if (!argv[i] || strncmp(argv[i], "-N-D", 4) != 0) continue;
    char* eq = strchr(argv[i] + 4, '=');
    if (eq) {
      *eq = '\0';
      props->addProp(argv[i] + 4, eq + 1);
    }
    // The entry is nulled even without '=', so it counts as consumed whether or not a property was
    // added.
    argv[i] = nullptr;
  }
}

// Trailing whitespace is cut by writing NULs into s, and leading whitespace is skipped by moving
// the returned pointer. The result points into s, so s's storage must outlive it. An all-space
// string gives an empty one.
char* trim(char* s) {
  size_t len = strlen(s);
  while (len > 0 && isspace(static_cast<unsigned char>(s[len - 1]))) s[--len] = '\0';
  while (isspace(static_cast<unsigned char>(*s))) ++s;
  return s;
}
