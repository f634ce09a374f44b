// Starting a program as a child process without a shell, and the launcher's
// restart with the command line it was first given.
#ifndef NEB_LAUNCH_H
#define NEB_LAUNCH_H

#include <string>
#include <vector>

// Runs the program argv[0] with the argument vector argv (no shell, no PATH
// search) in a child process that inherits the environment, and waits for
// it. While waiting, SIGINT and SIGQUIT are ignored by the launcher, as the
// shell-based start did; the child gets their previous dispositions.
// Returns the child's exit status, or -1 when no child could be created,
// or it ended by a signal. A program that cannot be executed makes the
// child print "cannot exec %s: %s" and exit with status 127.
// REQUIRES: argv is not empty.
int sysRunAndWait(const std::vector<std::string>& argv);

// Replaces the process image with initial_argv[0] and initial_argv (a bare
// program name is looked up in PATH, as the shell did), in the working
// directory the launcher was started in. Never returns: when that fails it
// prints "exec() failed: errno=%d '%s'\n" and throws NebExit{1}.
[[noreturn]] void sysRestartLauncher();

#endif  // NEB_LAUNCH_H
