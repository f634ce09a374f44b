// Measures "user_auth" round trips per second through twauth against a test
// PAM stack (pam_wrapper + pam_matrix), and, as the peer in the same run,
// "user_exists" round trips, which travel the same pipes without PAM.
//
// Usage: bench_twauth <twauth> [round trips per round] [rounds]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Prints the failing call's errno text and exits with status 2, the same status the usage error
// and the failed PAM check return.
[[noreturn]] void die(const char* what) {
  perror(what);
  exit(2);
}

// Creates or truncates the file; if it cannot be opened, the run ends through die with the path as
// the message.
void writeFile(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) die(path.c_str());
  fputs(text.c_str(), f);
  fclose(f);
}

// Runs the program as a child whose stdin and stdout are two pipes; buf_, pos_ and len_ persist
// across ask calls, so bytes read past one answer's last line feed serve the next answer.
class Twauth {
 public:
  Twauth(const char* program, const std::string& dir) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) die("pipe");
    pid_ = fork();
    if (pid_ < 0) die("fork");
    if (pid_ == 0) {
      // Once copied to fds 0 and 1 the pipe ends are closed, so the child holds no extra write end
      // of its own stdin pipe that would keep it from seeing end of input.
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      std::string preload = "libpam_wrapper.so:libnss_wrapper.so";
      // A sanitizer runtime named here goes first in LD_PRELOAD, ahead of the two wrapper
      // libraries.
      if (const char* san = getenv("TW_SANITIZER_PRELOAD"))
        preload = std::string(san) + ":" + preload;
      setenv("LD_PRELOAD", preload.c_str(), 1);
      setenv("PAM_WRAPPER", "1", 1);
      setenv("PAM_WRAPPER_SERVICE_DIR", (dir + "/pam.d").c_str(), 1);
      setenv("NSS_WRAPPER_PASSWD", (dir + "/passwd").c_str(), 1);
      setenv("NSS_WRAPPER_GROUP", (dir + "/group").c_str(), 1);
      // execl returns only if it failed.
      execl(program, program, static_cast<char*>(nullptr));
      die("exec");
    }
    // The parent drops the ends the child uses, so a read on from_ sees end of file once the child
    // exits.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  // Closing to_ gives the child end of input; waitpid then reaps it.
  ~Twauth() {
    close(to_);
    close(from_);
    int status;
    waitpid(pid_, &status, 0);
  }

  // Sends one request and reads `lines` answer lines; returns the first.
  std::string ask(const std::string& request, int lines) {
    if (write(to_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      die("write");
    std::string first;
    int seen = 0;
    while (seen < lines) {
      if (pos_ == len_) {
        ssize_t n = read(from_, buf_, sizeof buf_);
        // Zero or an error means the child closed its output or died.
        if (n <= 0) {
          fprintf(stderr, "twauth ended\n");
          exit(2);
        }
        pos_ = 0;
        len_ = static_cast<size_t>(n);
      }
      char c = buf_[pos_++];
      if (c == '\n') {
        ++seen;
      } else if (seen == 0) {
        first.push_back(c);
      }
    }
    return first;
  }

 private:
  pid_t pid_;
  int to_, from_;
  char buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

// Sorts a copy and takes index size/2, so with four rates the third smallest is returned.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_twauth <twauth> [round trips per round] [rounds]\n");
    return 2;
  }
  const int per_round = argc > 2 ? atoi(argv[2]) : 2000;
  const int rounds = argc > 3 ? atoi(argv[3]) : 5;
  // A write to a child that has exited then fails inside ask instead of killing the benchmark with
  // a signal.
  signal(SIGPIPE, SIG_IGN);

  char tmpl[] = "/tmp/bench-twauth-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) die("mkdtemp");
  const std::string dir = tmpl;
  const std::string matrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
  mkdir((dir + "/pam.d").c_str(), 0755);
  writeFile(dir + "/passdb", "alice:secret:twauth\n");
  std::string service = "auth required " + matrix + " passdb=" + dir +
                        "/passdb\naccount required " + matrix + " passdb=" + dir + "/passdb\n";
  writeFile(dir + "/pam.d/twauth", service);
  // "other" gets the same stack, as PAM uses it for a service that has no file of its own.
  writeFile(dir + "/pam.d/other", service);
  writeFile(dir + "/passwd", "alice:x:1001:1001::/home/alice:/bin/sh\n");
  writeFile(dir + "/group", "alice:x:1001:\n");

  std::vector<double> auth_rates, exists_rates;
  {
    // The scope ends the child before its directory is removed.
    Twauth t(argv[1], dir);
    // Answer "0" means accepted; both answer lines are read so the next request starts clean.
    if (t.ask("user_auth\nalice\nsecret\n", 2) != "0") {
      fprintf(stderr, "bench: the test PAM stack does not accept alice\n");
      return 2;
    }
    for (int r = 0; r < rounds; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < per_round; ++i) t.ask("user_auth\nalice\nsecret\n", 2);
      auto t1 = std::chrono::steady_clock::now();
      for (int i = 0; i < per_round; ++i) t.ask("user_exists\nalice\n", 1);
      auto t2 = std::chrono::steady_clock::now();
      // Rate is round trips over seconds, e.g. 2000 in 0.5 s gives 4000/s.
      auth_rates.push_back(per_round / std::chrono::duration<double>(t1 - t0).count());
      exists_rates.push_back(per_round / std::chrono::duration<double>(t2 - t1).count());
    }
  }
  std::string cleanup = "rm -rf '" + dir + "'";
  if (system(cleanup.c_str()) != 0) fprintf(stderr, "bench: could not remove %s\n", dir.c_str());

  double a = median(auth_rates), e = median(exists_rates);
  printf("twauth user_auth (pam_matrix):   %10.0f round trips/s (median of %d rounds of %d)\n", a,
         rounds, per_round);
  printf("twauth user_exists (no PAM, peer): %8.0f round trips/s\n", e);
  printf("ratio user_auth/user_exists:        %8.3f\n", a / e);
  return 0;
}
