/*
 * Runs real programs on fresh pseudo-terminals and checks size, session, environment, start
 * errors, signals, input, wake-ups and hang-up. Most tests build a Running, which opens a pair,
 * spawns the program and reaps it on a second thread, while the test thread talks to the
 * controlling side. Tests that signal or type first wait for a word printed by the script, so its
 * traps and terminal modes are already in place.
 */
#include "common/pty/pty.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/environment.hpp"
#include "common/testing/temp_dir.hpp"

namespace orvane::pty {
namespace {

using namespace std::chrono_literals;

// A program on a fresh terminal, with a waiter thread as the host runs it.
struct Running {
  // Declared before child because members initialise in this order and spawn() needs the open
  // pair.
  Pair pair;
  Child child;
  std::thread waiter;
  std::optional<int> status;

  Running(WindowSize size, SpawnOptions options)
      : pair(open_pair(size)), child(spawn(pair, options)) {
    // The program now holds the device side. A handle kept here would stop the terminal from
    // closing, and read_to_end() would never return.
    pair.device.reset();
    waiter = std::thread([this] { status = child.wait(); });
  }
  // Joining alone would sit out a script's `sleep 30`, so a program still running is killed first,
  // which lets wait() return.
  ~Running() {
    if (!child.reaped()) child.signal_group(SIGKILL);
    waiter.join();
  }

  // Reads until `needle` appears or the terminal closes.
  std::string read_until(const std::string& needle) {
    // Searching the whole text so far finds a needle split across two reads. Output after the
    // needle in the same read is returned too, and a later call won't see it again.
    std::string out;
    char buffer[8192];
    while (out.find(needle) == std::string::npos) {
      auto n = pair.master.read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      out.append(buffer, *n);
    }
    return out;
  }
  // The scripts print no NUL byte, so the search runs until the terminal closes. An empty needle
  // would match at once and read nothing.
  std::string read_to_end() { return read_until(std::string(1, '\0')); }
};

SpawnOptions shell(const std::string& script) {
  return {"/bin/sh", {"-c", script}, current_environment(), std::nullopt};
}

TEST(Pty, ProgramGetsTheSizeItsOwnSessionAndTheTerminalAsControllingTerminal) {
  // In /proc/<pid>/stat the process group and session are the fifth and sixth fields, hence four
  // skipped ones. Both equal $$ only for a leader.
  Running run({30, 100}, shell("stty size; test -t 0 && test -t 1 && test -t 2 && echo tty-ok;"
                               "read -r _ _ _ _ pgrp sid _ < /proc/$$/stat;"
                               "[ \"$pgrp\" = $$ ] && [ \"$sid\" = $$ ] && echo leader-ok;"
                               "(: </dev/tty) 2>/dev/null && echo ctty-ok"));
  const std::string out = run.read_to_end();
  EXPECT_NE(out.find("30 100"), std::string::npos) << out;
  EXPECT_NE(out.find("tty-ok"), std::string::npos) << out;
  EXPECT_NE(out.find("leader-ok"), std::string::npos) << out;
  // /dev/tty opens only when a controlling terminal is set.
  EXPECT_NE(out.find("ctty-ok"), std::string::npos) << out;
}

TEST(Pty, ArgumentsEnvironmentAndWorkingDirectoryAreExactlyTheGivenOnes) {
  testing::TempDir dir;
  // After `-c script`, sh takes the next argument as $0 and the one after as $1, so the brackets
  // show that spaces survive.
  Running run({24, 80}, {"/bin/sh",
                         {"-c", "echo \"[$0][$1]\"; pwd; env | sort", "first arg", "x y"},
                         {"ONLY=this", "PATH=/usr/bin:/bin"},
                         dir.str()});
  const std::string out = run.read_to_end();
  EXPECT_NE(out.find("[first arg][x y]"), std::string::npos) << out;
  // The terminal turns the program's \n into \r\n on output.
  EXPECT_NE(out.find(dir.str() + "\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ONLY=this"), std::string::npos) << out;
  EXPECT_EQ(out.find("HOME="), std::string::npos) << out;
}

TEST(Pty, RelativeProgramPathCountsFromOurDirectoryEvenWithAnotherWorkingDirectory) {
  testing::TempDir dir;
  dir.write("bin/agent", "#!/bin/sh\necho relative-ok\n", 0755);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  SpawnOptions options{"bin/agent", {}, current_environment(), "/"};
  // Child can't be moved, so the object is built in place. EXPECT_NO_THROW catches a failed start,
  // so the process-wide directory is still restored below.
  std::optional<Running> run;
  EXPECT_NO_THROW(run.emplace(WindowSize{24, 80}, options));
  std::filesystem::current_path(previous);
  if (run) {
    EXPECT_NE(run->read_to_end().find("relative-ok"), std::string::npos);
  }
}

TEST(Pty, StartFailuresCarryTheOperatingSystemText) {
  auto pair = open_pair({24, 80});
  testing::TempDir dir;
  const std::string not_executable = dir.write("notes.txt", "hello\n", 0644).string();
  struct Case {
    SpawnOptions options;
    std::string text;
  } cases[] = {
      {{"/nonexistent/agent", {}, {}, std::nullopt}, "No such file or directory (os error 2)"},
      {{"/bin/sh", {}, {}, "/nonexistent-dir"}, "No such file or directory (os error 2)"},
      {{not_executable, {}, {}, std::nullopt}, "Permission denied (os error 13)"},
  };
  // One pair serves all three cases, since a failed spawn() reaps its child and leaves our device
  // handle open.
  for (const auto& c : cases) {
    try {
      spawn(pair, c.options);
      ADD_FAILURE() << c.options.path << " started";
    } catch (const PtyError& e) {
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

TEST(Pty, CtrlCInterruptsTheForegroundJobAndResizeSignalsTheProgram) {
  Running run({24, 80}, shell("trap 'stty size' WINCH; trap 'echo got-int; exit 3' INT;"
                              "echo ready; while :; do sleep 0.05; done"));
  run.read_until("ready");
  run.pair.master.resize({40, 132});
  EXPECT_NE(run.read_until("40 132").find("40 132"), std::string::npos);
  // Byte 3 is Ctrl-C: the terminal turns it into SIGINT for the foreground group, and the trap
  // exits with 3.
  run.pair.master.write_all("\x03");
  EXPECT_NE(run.read_until("got-int").find("got-int"), std::string::npos);
  run.read_to_end();
  run.waiter.join();
  // The join above makes status safe to read; the destructor joins again and needs a joinable
  // thread.
  run.waiter = std::thread([] {});
  EXPECT_EQ(run.status, 3);
}

TEST(Pty, InputEchoesAndEndOfFileEndsACatLikeProgram) {
  Running run({24, 80}, {"/bin/cat", {}, current_environment(), std::nullopt});
  run.pair.master.write_all("héllo\n");
  // The first héllo is the terminal's echo, the second is cat's copy.
  EXPECT_NE(run.read_until("héllo\r\nhéllo").find("héllo\r\nhéllo"), std::string::npos);
  const char eof[] = {run.pair.master.eof_char(), 0};
  EXPECT_EQ(eof[0], '\x04');
  // At the start of a line this character makes cat's read return 0 bytes, so cat exits.
  run.pair.master.write_all(eof);
  run.read_to_end();
  EXPECT_TRUE(run.child.wait_reaped(5s));
}

TEST(Pty, WriteSomeNeverBlocksWhenTheProgramDoesNotRead) {
  Running run({24, 80}, shell("stty raw -echo; echo ready; sleep 30"));
  run.read_until("ready");
  const std::string big(1 << 20, 'a');
  std::size_t total = run.pair.master.write_some(big);
  EXPECT_GT(total, 0u);
  EXPECT_LT(total, big.size());
  // The kernel may still move a few bytes on towards the program: keep offering
  // until nothing more is taken, which must come without ever blocking.
  std::size_t accepted = 0;
  for (int round = 0; round < 1000; ++round) {
    accepted = run.pair.master.write_some(big);
    total += accepted;
    if (accepted == 0) break;
  }
  EXPECT_EQ(accepted, 0u);
  EXPECT_LT(total, big.size());
}

TEST(Pty, WakeInterruptsABlockedRead) {
  Running run({24, 80}, shell("sleep 30"));
  Wake wake;
  std::thread([&] {
    // The delay lets read() block first. An earlier trigger would also work, because its byte
    // stays in the pipe.
    std::this_thread::sleep_for(50ms);
    wake.trigger();
  }).detach();
  char buffer[64];
  EXPECT_EQ(run.pair.master.read(buffer, sizeof buffer, wake.fd()), std::nullopt);
}

TEST(Pty, HangUpEndsTheProgramAndKillsOneThatIgnoresIt) {
  struct Case {
    const char* script;
    bool ignores;
  } cases[] = {{"echo ready; sleep 30", false}, {"trap '' HUP; echo ready; sleep 30", true}};
  for (const auto& c : cases) {
    Running run({24, 80}, shell(c.script));
    run.read_until("ready");
    const auto start = std::chrono::steady_clock::now();
    // The first script dies from SIGHUP well within the grace period; the second ignores it and
    // gets SIGKILL after 500 ms.
    run.child.hang_up(500ms);
    EXPECT_TRUE(run.child.wait_reaped(5s)) << c.script;
    EXPECT_EQ(run.status, std::nullopt) << c.script;  // ended by a signal
    if (!c.ignores) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms) << c.script;
    }
    EXPECT_FALSE(run.child.signal_group(SIGTERM)) << "reaped programs are never signalled";
  }
}

TEST(Pty, ReadReportsTheEndAfterTheLastOutput) {
  Running run({24, 80}, shell("printf 'last words'"));
  EXPECT_NE(run.read_to_end().find("last words"), std::string::npos);
  char buffer[16];
  // A closed terminal keeps answering 0, distinct from the empty result of a wake-up.
  EXPECT_EQ(run.pair.master.read(buffer, sizeof buffer), 0u);
}

}  // namespace
}  // namespace orvane::pty
