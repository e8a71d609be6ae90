#include "runner/report.h"

#include <algorithm>
#include <charconv>
#include <thread>
#include <vector>

#include "common/code_text.h"
#include "common/day_serial.h"
#include "common/record_coding.h"
#include "common/stored_date.h"
#include "common/trace_render.h"
#include "runner/worker_threads.h"

namespace dravo::runner {
namespace {

// Loans rendered by one thread at a time: a block of text of about a
// megabyte.
constexpr size_t kRenderLoans = 4096;

std::string_view text_field(const MspRecord& msp, size_t offset, size_t capacity) {
  return field_text(msp.data() + offset, capacity);
}

// "YYYY-MM-DD", or nothing for an empty date.
void append_date(std::string& out, const MspRecord& msp, size_t offset) {
  char text[32];
  out.append(text, render_iso_date(serial_from_stored(msp.data() + offset), text));
}

int32_t whole_field(const MspRecord& msp, size_t offset) {
  return decode_whole(msp.data() + offset);
}

void append_whole(std::string& out, int32_t value) {
  char text[16];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void json_loan(std::string& out, const Loan& loan, const LoanRows& rows, size_t i, bool last) {
  out += "    { \"Empleado\": ";
  append_json_string(out, text_field(loan.msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE));
  out += ", \"Prestamo\": ";
  append_json_string(out, text_field(loan.msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE));
  out += ", \"rows\": [";
  for (size_t k = 0; k < rows.count(i); ++k) {
    const refhost::QueuedRow& row = rows.row(i, k);
    out += k == 0 ? "{ \"Cpto\": " : ", { \"Cpto\": ";
    append_json_string(out, row.cpto());
    out += ", \"Valor\": ";
    append_json_real(out, row.Valor);
    out += " }";
  }
  out += "], \"MSP\": { \"F_Ult_Dscto\": \"";
  append_date(out, loan.msp, DRAVO_MSP_F_Ult_Dscto);
  out += "\", \"F_Ult_Int\": \"";
  append_date(out, loan.msp, DRAVO_MSP_F_Ult_Int);
  out += "\", \"Per_I\": ";
  append_whole(out, whole_field(loan.msp, DRAVO_MSP_Per_I));
  out += last ? " } }\n" : " } },\n";
}

void csv_loan(std::string& out, const Loan& loan, const LoanRows& rows, size_t i) {
  for (size_t k = 0; k < rows.count(i); ++k) {
    const refhost::QueuedRow& row = rows.row(i, k);
    append_csv_field(out, text_field(loan.msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE));
    out += ',';
    append_csv_field(out, text_field(loan.msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE));
    out += ',';
    append_csv_field(out, row.cpto());
    out += ',';
    append_csv_real(out, row.Valor);
    out += '\n';
  }
}

}  // namespace

bool write_report(const Run& run, const LoanRows& rows, Format format, unsigned threads,
                  Output& out, std::string& error) {
  const size_t n = run.loans.size();
  auto render = [&](size_t first, size_t end, std::string& text) {
    for (size_t i = first; i < end; ++i) {
      if (format == Format::json) {
        json_loan(text, run.loans[i], rows, i, i + 1 == n);
      } else {
        csv_loan(text, run.loans[i], rows, i);
      }
    }
  };

  out.buffer() += format == Format::json ? "{\n  \"loans\": [\n" : "Empleado,Prestamo,Cpto,Valor\n";
  // Rendering is shared among the threads, a block of loans each, and the
  // blocks are written in order: a round of blocks at a time bounds the text
  // held at once.
  const size_t workers = std::max(1u, threads);
  std::vector<std::string> texts(workers);
  for (size_t round = 0; round * workers * kRenderLoans < n; ++round) {
    const size_t round_first = round * workers * kRenderLoans;
    auto block = [&](size_t k) {
      const size_t first = round_first + k * kRenderLoans;
      texts[k].clear();
      if (first < n) render(first, std::min(n, first + kRenderLoans), texts[k]);
    };
    if (workers == 1) {
      block(0);
    } else {
      run_on_threads(workers, block);
    }
    for (const std::string& text : texts) {
      out.buffer() += text;
      if (!out.flush_if_full(error)) return false;
    }
  }
  if (format == Format::json) out.buffer() += "  ]\n}\n";
  return true;
}

}  // namespace dravo::runner
