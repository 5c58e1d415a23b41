// Which signals the program handles, and how.
#include "process/signals.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

namespace filterbench {
namespace signals {
namespace {

const std::vector<int> ending_signals = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

std::map<int, struct sigaction> recordStartDispositions() {
  std::map<int, struct sigaction> recorded;
  for (int signal_number : ending_signals) sigaction(signal_number, nullptr, &recorded[signal_number]);
  return recorded;
}

// Recorded during static initialisation, before OpenCL can have been loaded.
const std::map<int, struct sigaction> start_dispositions = recordStartDispositions();

volatile sig_atomic_t stop_signal = 0;
volatile sig_atomic_t error_line_open = 0;

// The files to remove on a second stop: fixed slots, since the handler may not allocate.
constexpr int removable_slots = 8;
char removable_paths[removable_slots][4096];
volatile sig_atomic_t removable_used[removable_slots];
bool stop_signals_taken = false;
// A closed terminal or ssh connection (SIGHUP) and Ctrl-\ (SIGQUIT) keep what Ctrl-C keeps.
constexpr int stop_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void askToStop(int signal_number) {
  if (stop_signal != 0) {
    // The second request: end now, as the signal would have without us, leaving no half
    // written file and no open line behind.
    for (int slot = 0; slot < removable_slots; ++slot) {
      if (removable_used[slot]) unlink(removable_paths[slot]);
    }
    if (error_line_open) {
      const ssize_t ignored = write(STDERR_FILENO, "\n", 1);
      (void)ignored;
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  stop_signal = signal_number;
}

bool isStopSignal(int signal_number) {
  return std::find(std::begin(stop_signals), std::end(stop_signals), signal_number) != std::end(stop_signals);
}

void installStopHandler(int signal_number) {
  struct sigaction request = {};
  request.sa_handler = askToStop;
  request.sa_flags = SA_RESTART;
  sigemptyset(&request.sa_mask);
  sigaction(signal_number, &request, nullptr);
}

}  // namespace

const std::vector<int>& endingSignals() { return ending_signals; }

bool ignoredAtStart(int signal_number) {
  auto found = start_dispositions.find(signal_number);
  return found != start_dispositions.end() && found->second.sa_handler == SIG_IGN;
}

void reclaim() {
  for (const auto& entry : start_dispositions) {
    if (stop_signals_taken && isStopSignal(entry.first) && !ignoredAtStart(entry.first)) {
      installStopHandler(entry.first);
    } else {
      sigaction(entry.first, &entry.second, nullptr);
    }
  }
}

void takeOverStopSignals() {
  stop_signals_taken = true;
  for (int signal_number : stop_signals) {
    if (!ignoredAtStart(signal_number)) installStopHandler(signal_number);
  }
}

std::string nameOf(int signal_number) {
  const char* abbreviation = sigabbrev_np(signal_number);
  const char* description = sigdescr_np(signal_number);
  if (abbreviation == nullptr) return "signal " + std::to_string(signal_number);
  return "SIG" + std::string(abbreviation) + (description != nullptr ? std::string(" (") + description + ")" : "");
}

int stopRequested() { return stop_signal; }

RemovedOnSecondStop::RemovedOnSecondStop(const std::string& path) : slot_(-1) {
  if (path.size() >= sizeof removable_paths[0]) return;
  for (int slot = 0; slot < removable_slots; ++slot) {
    if (removable_used[slot]) continue;
    std::memcpy(removable_paths[slot], path.c_str(), path.size() + 1);
    removable_used[slot] = 1;
    slot_ = slot;
    return;
  }
}

RemovedOnSecondStop::~RemovedOnSecondStop() {
  if (slot_ >= 0) removable_used[slot_] = 0;
}

void setErrorLineOpen(bool open) { error_line_open = open ? 1 : 0; }

namespace {
// Several may live at once (children that take turns) and end in any order: the first puts
// SIGPIPE aside, the last puts it back.
int pipes_ignored_count = 0;
struct sigaction pipe_disposition_before;
}  // namespace

BrokenPipesIgnored::BrokenPipesIgnored() {
  if (pipes_ignored_count++ > 0) return;
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &pipe_disposition_before);
}

BrokenPipesIgnored::~BrokenPipesIgnored() {
  if (--pipes_ignored_count == 0) sigaction(SIGPIPE, &pipe_disposition_before, nullptr);
}

}  // namespace signals
}  // namespace filterbench
