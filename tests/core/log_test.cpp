/*
 * Checks LogLine output by pointing the process's standard error descriptor at a temporary file
 * through StderrCapture and reading the file back. Each message must appear as a single line led
 * by a date and time. Long lines written from several threads at once must each come out whole.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

// Sends standard error to a temporary file while alive.
class StderrCapture {
 public:
  // The real stderr descriptor is duplicated before it is replaced, so Restore can put it back.
  StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    Restore();
    std::fclose(file_);
  }
  // Restores stderr before reading so later output stays out of the file. The rewind is needed
  // because the file position sits at the end after writing.
  std::string Finish() {
    Restore();
    std::string text;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    return text;
  }

 private:
  void Restore() {
    // saved_ becomes -1 after the first restore, so the second call, from Finish or the
    // destructor, does nothing.
    if (saved_ < 0) return;
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// A date and time followed by one space, with the message captured. The first test's pattern also
// requires the trailing newline.
const std::regex kLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");

TEST(LogTest, OneLinePerMessageWithPrefix) {
  StderrCapture capture;
  LogLine("[Journal Context]: loaded 3 entries");
  const std::string text = capture.Finish();
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(text, match, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)\n)")))
      << text;
  EXPECT_EQ(match[1], "[Journal Context]: loaded 3 entries");
}

TEST(LogTest, ConcurrentLinesDoNotInterleave) {
  constexpr int kThreads = 4, kLines = 50;
  StderrCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread writes 3000-byte lines of its own letter, so any interleaving would show as a
      // wrong length or a mixed letter.
      const std::string body(3000, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) LogLine(body);
    });
  }
  for (auto& thread : threads) thread.join();
  std::istringstream lines(capture.Finish());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kLine)) << line.substr(0, 60);
    const std::string body = match[1];
    ASSERT_EQ(body.size(), 3000u);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
  }
  // Four threads times 50 lines gives 200; a split line would raise the count.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace corvane
