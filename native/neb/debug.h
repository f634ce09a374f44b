// The launcher's failure and trace conventions: every failure deep in the
// launcher travels as one exception type carrying its message text; catch
// sites print it with tell_dbg and decide whether the run goes on.
#ifndef NEB_DEBUG_H
#define NEB_DEBUG_H

#include <exception>
#include <string>

// The one exception type of the launcher. It owns a copy of its text, so a
// message formatted in the shared buffer stays valid after the next
// formatting call.
class NebError : public std::exception {
 public:
  explicit NebError(std::string msg) : msg_(std::move(msg)) {}
  const char* what() const noexcept override { return msg_.c_str(); }

 private:
  std::string msg_;
};

// Thrown where the run must end at once with a fixed exit status (usage
// errors, assertion failures), after the message has been printed. Only
// neb_main turns it into the status: the library never ends the process.
// It deliberately does not derive from std::exception, so the launcher's
// failure handlers, which catch std::exception, let it pass.
struct NebExit {
  int status;
};

// Size of the shared message buffer; longer messages are cut to fit.
constexpr int NEB_ERRBUF_SIZE = 4096;

// Formats into the calling thread's buffer `errbuf` and returns it. The
// text is valid until the thread's next call. Output longer than 4095
// characters is cut.
char* util_sprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats to the message sink: standard error unless set otherwise.
void tell_dbg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Where tell_dbg and neb_trace send each formatted text. A program without
// a console (the window flavour on Windows) sets its own before the run
// starts; null restores standard error.
using NebMessageSink = void (*)(const char* text);
void neb_set_message_sink(NebMessageSink sink);

// Trace lines of the tracing build (neb_g). Off unless neb_trace_enabled is
// set; traces are not part of the behaviour.
extern bool neb_trace_enabled;
void neb_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The three report formats shared by the whole launcher. `unit` is the name
// of the reporting source unit (for example "neb" or "unix/sys_md").
void neb_report_failure(const char* what, int line, const char* unit);
void neb_report_failure2(const char* what, const char* detail, int line, const char* unit);
// Prints "ASSERTION FAILURE AT %d of %s\n" and throws NebExit{1}.
[[noreturn]] void neb_assertion_failure(int line, const char* unit);

#endif  // NEB_DEBUG_H
