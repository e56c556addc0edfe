// Fake agent for the delivery benchmark: reads its terminal raw and answers
// each carriage return with "ACK <n> @<ms>", the wall-clock time in
// milliseconds at which the read that held it returned. A compiled reader
// blocked in read() wakes as soon as the bytes are in its pseudo-terminal, so
// the stamp is when they arrived there, not when a script runtime got round to
// them. With LINE_STAMPER_BRACKETED_PASTE=1 in its environment it turns the
// terminal's bracketed paste on first, as the real agents do, so that a prompt
// reaches it as a paste with its carriage return written after it.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int main() {
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) == 0) {
    cfmakeraw(&mode);
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  }
  const char* bracketed = std::getenv("LINE_STAMPER_BRACKETED_PASTE");
  if (bracketed != nullptr && std::strcmp(bracketed, "1") == 0) std::printf("\x1b[?2004h");
  std::printf("RECORDER READY\r\n");
  std::fflush(stdout);
  unsigned long acks = 0;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const double ms =
        static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    for (ssize_t i = 0; i < n; i++) {
      if (buffer[i] == '\r') std::printf("ACK %lu @%.3f\r\n", ++acks, ms);
    }
    std::fflush(stdout);
  }
}
