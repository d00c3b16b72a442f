// Stands in for the program that quorvel-virtual-cartridge runs, for the test
// of how signals reach it: prints "ready", then "interrupt N" for the N-th
// SIGINT it receives, each as it comes, and ends at SIGTERM (or after a
// minute) with "interrupts: N".
#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace {

volatile sig_atomic_t interrupts = 0;
volatile sig_atomic_t ended = 0;

void Say(const char* text, int number) {
  char line[64];
  int at = 0;
  for (const char* c = text; *c != '\0'; ++c) line[at++] = *c;
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  while (count > 0) line[at++] = digits[--count];
  line[at++] = '\n';
  (void)!write(STDOUT_FILENO, line, static_cast<size_t>(at));
}

void OnInterrupt(int) {
  interrupts = interrupts + 1;
  Say("interrupt ", interrupts);
}

void OnEnd(int) { ended = 1; }

}  // namespace

int main() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnInterrupt;
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = OnEnd;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGALRM, &action, nullptr);
  alarm(60);
  std::puts("ready");
  std::fflush(stdout);
  sigset_t none;
  sigemptyset(&none);
  while (ended == 0) sigsuspend(&none);
  std::printf("interrupts: %d\n", static_cast<int>(interrupts));
  return 0;
}
