// One lock over the saved command line and the C view of it.
#include "savedargv.h"

#include <deque>
#include <memory>
#include <mutex>

#include "nebmain.h"

// Each replacement points these at the newest Generation's strings and null-terminated vector, so
// the count always matches the vector.
int initial_argc = 0;
char** initial_argv = nullptr;

namespace {

// One saved command line: the strings and the NULL-terminated vector that
// initial_argv points at.
struct Generation {
  std::vector<std::string> args;
  // Holds a pointer to each string in args, then a final null. They stay valid because args is not
  // changed after they are taken and the Generation is never moved or freed.
  std::vector<char*> ptrs;
};

class SavedArgv {
 public:
  void replace(std::vector<std::string> args) {
    std::lock_guard<std::mutex> lock(mu_);
    replaceLocked(std::move(args));
  }

  void setProgram(const std::string& program) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> args;
    // Starts from a copy of the newest line so the other arguments are kept. With nothing saved
    // yet, an empty element 0 is added first, so the result is just {program}.
    if (!generations_.empty()) args = generations_.back()->args;
    if (args.empty()) args.emplace_back();
    args[0] = program;
    replaceLocked(std::move(args));
  }

  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mu_);
    if (generations_.empty()) return {};
    return generations_.back()->args;
  }

  bool present() {
    std::lock_guard<std::mutex> lock(mu_);
    return present_;
  }

 private:
  // REQUIRES: mu_ held.
  void replaceLocked(std::vector<std::string> args) {
    auto gen = std::make_unique<Generation>();
    gen->args = std::move(args);
    for (std::string& a : gen->args) gen->ptrs.push_back(&a[0]);
    gen->ptrs.push_back(nullptr);
    initial_argc = static_cast<int>(gen->args.size());
    initial_argv = gen->ptrs.data();
    present_ = true;
    generations_.push_back(std::move(gen));
  }

  std::mutex mu_;
  bool present_ = false;
  // Generations are only appended, never removed. This is what keeps every pointer once read from
  // initial_argv alive.
  std::deque<std::unique_ptr<Generation>> generations_;
};

SavedArgv& saved() {
  static SavedArgv s;
  return s;
}

}  // namespace

void savedArgvReplace(std::vector<std::string> args) { saved().replace(std::move(args)); }

void savedArgvSetProgram(const std::string& program) { saved().setProgram(program); }

std::vector<std::string> savedArgvSnapshot() { return saved().snapshot(); }

bool savedArgvPresent() { return saved().present(); }
