// The launcher's entry: the command line of the tool, the properties of the
// bootstrap, the install-directory dialogue and the run sequence that both
// programs share.
#ifndef NEB_NEBMAIN_H
#define NEB_NEBMAIN_H

#include <memory>

#include "Properties.h"

// How a launcher program obtains its property set.
enum class NebFlavour {
  Tool,       // from the command line, on top of built-in defaults
  Bootstrap,  // from nebprops.txt beside the executable, plus -N-D arguments
};

// The whole program: runs main0 and reports any escaping failure as
// "uncaught exception: %s, exiting." on standard error, then returns 1. A
// NebExit ends it with its status.
int neb_main(int argc, char** argv, NebFlavour flavour);

// The run sequence. Returns the exit status; throws NebExit where the run
// ends at once (usage errors, assertion failures).
// Edits argv in place (options are set to NULL).
int main0(int argc, char** argv, NebFlavour flavour);

// The build's compile date and time, as the version and usage texts show
// them.
const char* nebBuildDate();
const char* nebBuildTime();

// The command line as first given, for restarting the launcher: element 0
// is the absolute path of the running program (or the typed name when that
// cannot be resolved), the rest copies of the arguments, NULL-terminated.
// Filled by dupCmdLine; stays valid for the life of the process.
extern int initial_argc;
extern char** initial_argv;
void dupCmdLine(int argc, char** argv);
// The working directory when dupCmdLine ran (null when unknown): a restart
// runs there, so the command line means what it meant the first time.
const char* initialWorkingDir();
// Replaces element 0 (used when a new executable has been installed).
void setInitialArgv0(const char* path);

// Tool flavour: a new property set with the defaults and the options of the
// command line applied. Sets every consumed argv slot to NULL, so only the
// arguments for the Java program stay; "--x" becomes "-x" in place. Throws
// NebExit{1} after a usage error.
std::unique_ptr<Properties> getPropsFromCmdLine(int argc, char** argv);
// Adds the tool's fifteen defaults in their fixed order.
void fillDefaults(Properties* props);
// Prints the usage text to standard error and throws NebExit{1}.
[[noreturn]] void usage(const char* prog);
// "error: -<option> option requires argument", then usage.
[[noreturn]] void required(const char* prog, const char* option);
// Cuts text at its first non-digit and stores the digits under key.
void parseMem(char* text, const char* key, Properties* props);
// Upper-cases s in place; throws NebExit{1} unless s is a
// non-empty string of 'S', 'M' and 'O'.
void legalVMString(char* s);
// Bootstrap flavour: every argument from index 1 that begins with "-N-D" is
// consumed (set to NULL); "-N-Dname=value" adds the property.
void parseProperties(int argc, char** argv, Properties* props);

// Console dialogue on standard input/output that lets the user replace the
// default install directory in dir (in place). An empty answer or the end
// of input keeps the default; the confirmation question accepts on 'y', on
// an empty answer and at the end of input, goes back on 'n', and repeats on
// anything else. Over-long answer lines are cut to the path buffer size.
// REQUIRES: dir holds NEB_MAX_PATH bytes.
void getInstallDirFromUser(char* dir, const char* name);

// A property holding a positive whole number (a time-out in seconds, a
// number of connections). Anything but a positive number of at most 86400
// keeps `fallback`, so a typing error cannot switch a limit off.
int positiveProp(Properties* props, const char* key, int fallback);

// How long (seconds) an update waits for another launcher's update of the
// same package to end, unless neb.timeout.lock says otherwise.
constexpr int kDefaultLockTimeout = 60;

// Strips trailing white space in place; returns a pointer past the leading
// white space.
char* trim(char* s);

#endif  // NEB_NEBMAIN_H
