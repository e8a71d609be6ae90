/*
 * Turns the rows of a finished run into a text table and keeps one terminal line up to date while
 * a run goes on. The table takes two passes, since a column's width is known only after its last
 * entry is formatted. The progress line has a thread of its own: callers set the phase and total
 * under the mutex and add to an atomic count, and the thread reads them on each turn. Stopping
 * sets a flag, wakes the thread and joins it, so the erasing is over when that call returns.
 */
#include "runner/summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "runner/output.h"
#include "runner/utf8.h"

namespace dravo::runner {
namespace {

// A run stopped before this has passed draws nothing, so drawn_ is still 0 and nothing is erased.
constexpr auto kQuietFor = std::chrono::seconds(1);

// The parts one after the other. (Appending, rather than adding a literal
// to a temporary string, which g++ 12 at -O3 warns about wrongly.)
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

void append_right(std::string& out, const std::string& text, size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// write() may take only part of the text, so the loop goes on from the first byte not yet written.
void write_stderr(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nothing to be done about a terminal that fails
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Columns a text takes on a terminal: its bytes that begin a character.
size_t columns(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string run_summary(const LoanRows& rows, size_t loans, unsigned threads, double seconds) {
  struct Concept {
    size_t rows = 0;
    double total = 0;
  };
  std::map<std::string, Concept> concepts;
  size_t all_rows = 0;
  for (size_t i = 0; i < loans; ++i) {
    for (size_t k = 0; k < rows.count(i); ++k) {
      const refhost::QueuedRow& row = rows.row(i, k);
      Concept& c = concepts[std::string(row.cpto())];
      ++c.rows;
      c.total += row.Valor;
      ++all_rows;
    }
  }

  char time[64];
  std::snprintf(time, sizeof time, "%.3f s", seconds);
  std::string out = cat("dravo-run: ", std::to_string(loans), loans == 1 ? " loan, " : " loans, ",
                        std::to_string(all_rows), all_rows == 1 ? " row, " : " rows, ",
                        std::to_string(threads), threads == 1 ? " thread, " : " threads, ", time,
                        "\n");
  if (concepts.empty()) return out;

  std::vector<std::string> codes;
  std::vector<std::string> counts;
  std::vector<std::string> totals;
  // The widths start at those of the headings Cpto, rows and total.
  size_t code_width = 4;
  size_t count_width = 4;
  size_t total_width = 5;
  for (const auto& [code, c] : concepts) {
    std::string shown;
    append_utf8(shown, code);
    std::string total;
    append_json_real(total, c.total);
    code_width = std::max(code_width, columns(shown));
    count_width = std::max(count_width, std::to_string(c.rows).size());
    total_width = std::max(total_width, total.size());
    codes.push_back(std::move(shown));
    counts.push_back(std::to_string(c.rows));
    totals.push_back(std::move(total));
  }
  auto line = [&](const std::string& code, const std::string& count, const std::string& total) {
    out += "  ";
    out += code;
    // Padded by columns, not bytes, so that a code with a character of several bytes still lines
    // up.
    out.append(code_width - columns(code), ' ');
    out += "  ";
    append_right(out, count, count_width);
    out += "  ";
    append_right(out, total, total_width);
    out += '\n';
  };
  line("Cpto", "rows", "total");
  for (size_t k = 0; k < codes.size(); ++k) line(codes[k], counts[k], totals[k]);
  return out;
}

// The thread starts in the body, when every member it reads has been initialised.
ProgressLine::ProgressLine(bool shown) : shown_(shown), start_(std::chrono::steady_clock::now()) {
  if (shown_) drawer_ = std::thread([this] { draw_loop(); });
}

ProgressLine::~ProgressLine() { stop(); }

// Sets the count back to 0, so additions for the earlier phase must be over before this call.
void ProgressLine::phase(std::string what, size_t total) {
  std::lock_guard lock(mutex_);
  what_ = std::move(what);
  total_ = total;
  count_.store(0, std::memory_order_relaxed);
}

void ProgressLine::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  // The mutex is free by now: draw_loop must take it again to leave its wait, and joining while
  // holding it would never end.
  wake_.notify_all();
  if (drawer_.joinable()) drawer_.join();
}

void ProgressLine::draw_loop() {
  std::unique_lock lock(mutex_);
  wake_.wait_until(lock, start_ + kQuietFor, [this] { return stopped_; });
  while (!stopped_) {
    std::string line = cat("dravo-run: ", what_);
    if (total_ > 0) {
      // Held to the total so the share never passes 100; 1 of 3 shows as 33%, rounded down.
      const size_t done = std::min(count_.load(std::memory_order_relaxed), total_);
      line += cat(": ", std::to_string(done), " of ", std::to_string(total_), " loans (",
                  std::to_string(done * 100 / total_), "%)");
    }
    if (line != last_) {
      const size_t width = columns(line);
      std::string text = cat("\r", line);
      // Blanks cover what is left of a longer earlier line: 30 columns after 42 get 12 blanks.
      if (width < drawn_) text.append(drawn_ - width, ' ');
      drawn_ = width;
      write_stderr(text);
      last_ = std::move(line);
    }
    wake_.wait_for(lock, kRedrawEvery, [this] { return stopped_; });
  }
  if (drawn_ > 0) write_stderr(cat("\r", std::string(drawn_, ' '), "\r"));
}

}  // namespace dravo::runner
