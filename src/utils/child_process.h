#pragma once
// Child processes: started from an argument vector (never a shell), output
// read while the child runs, a time limit, kill and reap.
//
// The handle under the one runner (utils/process_run.h), which everything
// that runs a program to its end goes through. A ChildProcess belongs to the thread
// that started it, except kill(), which any thread may call. On Linux a child
// that ends with us (the default) also ends when the thread that started it
// ends: start it on a thread that outlives it.

#include <sys/types.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel {

struct SpawnOptions {
  // true: the child's standard output comes to us through a pipe;
  // false: it goes to /dev/null (read_some then returns 0 at once).
  bool capture_output = true;
  // true: standard error goes where standard output goes (interleaved in the
  // order written); false: it goes to /dev/null.
  bool merge_stderr = true;
  // true: the child, and every process it starts, runs at the lowered
  // priority of background work (utils/thread_priority.h).
  bool lower_priority = false;
  // The locale the child runs in.
  enum class Locale {
    kInherit,   // ours, whatever the user chose
    kC,         // LC_ALL=C: the numbers and words we read of its output do not
                // change with the user's language ("302,09" in German)
    kCNumbers,  // numbers in the C form ("3,000,000", "404.25MB/s"), every other
                // part of the user's locale kept, above all how names print
  };
  Locale locale = Locale::kInherit;
  // true: the child is killed when this program ends, however it ends, so no
  // transfer or tool goes on reading a card after a crash. false only for
  // what the user asked to outlive us (a browser).
  bool ends_with_us = true;
};

class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH when it has no '/') with argv as its
  // argument vector, standard input from /dev/null, and none of our other
  // file descriptors. On failure returns nullptr and sets *error to a text
  // naming the program and the system's reason, *error_number to its errno.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const SpawnOptions& options, std::string* error,
                                             int* error_number = nullptr);
  // Kills (SIGKILL) and reaps the child if it is still running.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const;

  // Reads at most min(max_bytes, 4096) bytes of output as soon as any is
  // available (no buffering of ours). Returns the count, 0 at the end of
  // the output, -1 on a read error. Blocks until one of these.
  ssize_t read_some(char* buffer, size_t max_bytes);
  // The read end of the output pipe, for poll()/select() with a time limit
  // before read_some; -1 when output is not captured. Still owned here.
  int output_fd() const;

  // Waits for the child to end; its exit status, or the negated signal number
  // when a signal ended it. Calling again returns the same value.
  int wait();
  // The exit status if the child has ended, without waiting.
  std::optional<int> poll();

  // Sends the signal if the child has not been reaped yet. Any thread.
  void send_signal(int signal = SIGKILL);

 private:
  ChildProcess() = default;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel
