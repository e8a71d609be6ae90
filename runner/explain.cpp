/*
 * Explains one loan of a run: finds it by number or code, calls the procedure for it alone and
 * sets out as text what came back. find_loan turns the user's words into an index, explain_loan
 * uses that index both to pick the loan and to number the call in the reference host, and
 * render_explanation prints the result. They must run in that order on the same Run, because
 * explain_loan stores the loan's changed record back into it and the rendering reads the record
 * from there.
 */
#include "runner/explain.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "common/code_text.h"
#include "common/day_serial.h"
#include "common/record_coding.h"
#include "common/stored_date.h"
#include "common/trace_render.h"
#include "refhost/reference_host.h"
#include "runner/output.h"
#include "runner/payroll_run.h"
#include "runner/utf8.h"
#include "runner/settings_warnings.h"

namespace dravo::runner {
namespace {

// The parts one after the other. (Appending, rather than adding a literal
// to a temporary string, which g++ 12 at -O3 warns about wrongly.)
template <typename... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

std::string_view text_of(const unsigned char* record, size_t offset, size_t capacity) {
  return field_text(record + offset, capacity);
}

// Codes come from the run file or the command line, so they are written as JSON strings to keep a
// quote or control character from breaking up a message.
std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// "YYYY-MM-DD", or "(empty)".
std::string date_of(const unsigned char* record, size_t offset) {
  char text[32];
  const size_t n = render_iso_date(serial_from_stored(record + offset), text);
  return n == 0 ? "(empty)" : std::string(text, n);
}

int32_t whole_of(const unsigned char* record, size_t offset) {
  return decode_whole(record + offset);
}

// Pads `text` with blanks to `width` columns (bytes; the codes are short).
void append_padded(std::string& out, std::string_view text, size_t width) {
  append_utf8(out, text);
  // The blanks are counted from the raw text: "AB" with a width of 4 gets two. A text of the full
  // width or longer is written whole, never cut.
  for (size_t i = text.size(); i < width; ++i) out += ' ';
}

}  // namespace

bool find_loan(const Run& run, std::string_view which, size_t& index, std::string& error) {
  const size_t n = run.loans.size();
  if (n == 0) {
    error = cat("--explain ", which, ": the run has no loans to explain");
    return false;
  }
  const std::string numbers = n == 1 ? std::string("#1") : cat("#1 to #", std::to_string(n));
  // Only "#" followed by digits alone is a number; "#" or "#A1" is looked up as a code. A loan
  // whose code is itself "#2" cannot be reached by that code, since "#2" means the second loan.
  if (which.size() > 1 && which[0] == '#' &&
      which.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    size_t number = 0;
    const auto [end, ec] = std::from_chars(which.data() + 1, which.data() + which.size(), number);
    // With three loans, "#0" and "#4" fail on the range, and a number too large for size_t fails
    // through ec.
    if (ec != std::errc() || end != which.data() + which.size() || number < 1 || number > n) {
      error = cat("--explain ", which, ": no such loan; name one of ", numbers);
      return false;
    }
    index = number - 1;
    return true;
  }
  std::vector<size_t> found;
  for (size_t i = 0; i < n; ++i) {
    const std::string_view code =
        text_of(run.loans[i].msp.data(), DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE);
    if (code_equals(code, which)) found.push_back(i);
  }
  if (found.size() == 1) {
    index = found[0];
    return true;
  }
  if (found.empty()) {
    error = cat("--explain ", quoted(which),
                ": no loan has that code (MSP.Prestamo); name one by its code or by its number, ",
                numbers);
    return false;
  }
  std::string loans;
  for (size_t k = 0; k < found.size(); ++k) {
    // Loans at indexes 0, 2 and 4 read "#1, #3 and #5"; two loans are joined by " and " alone.
    loans += k == 0 ? "" : k + 1 == found.size() ? " and " : ", ";
    loans += '#';
    loans += std::to_string(found[k] + 1);
  }
  error = cat("--explain ", quoted(which), ": loans ", loans,
              " have that code; name one of them by its number, as --explain '#",
              std::to_string(found[0] + 1), "'");
  return false;
}

bool explain_loan(Run& run, size_t index, dravo_procedure procedure, Explanation& out,
                  std::string& error) {
  refhost::Host& host = refhost::host();
  // The reset comes before the globals, settings and trace mode are given, so that it cannot undo
  // them.
  host.reset();
  host.set_globals(run.ano, run.mes);
  // After this move run.settings must not be relied on: the steps below read host.settings(), and
  // explaining another loan of the same Run would need its settings filled again.
  host.settings() = std::move(run.settings);
  host.settings().answer_trace_switches_on(true);
  host.trace().keep_in_memory();

  // The records filled as run_payroll fills them for any call.
  Loan& loan = run.loans[index];
  fill_call_buffers(run, loan.msp, cmp_of(run, loan), loan.balance, index);
  refhost::SettingsMarks asked;
  asked.prepare(host.settings());
  refhost::mark_settings_into(&asked);
  procedure();
  // The marks are a local of this function, so the host must drop their address before it returns.
  refhost::mark_settings_into(nullptr);
  store_msp(loan.msp);

  // The index given to fill_call_buffers is the call number under which lines and rows are taken
  // out. Lines are added to out.trace, while rows and warnings are replaced, so `out` should
  // arrive empty.
  for (refhost::KeptTraceLine& line : host.trace().take_call(index)) {
    out.trace.push_back(std::move(line.text));
  }
  host.trace().discard();
  // On this failure the trace is already in `out` and the loan's record already stored back; rows
  // and warnings are left as they were.
  if (host.queue().failed()) {
    error = "out of memory for the rows of the result queue";
    return false;
  }
  out.rows = host.queue().take_call(index);
  out.warnings = run_warnings(run, host.settings(), asked, &index);
  return true;
}

void render_explanation(const Run& run, size_t index, const Explanation& explanation,
                        std::string& text) {
  const Loan& loan = run.loans[index];
  const unsigned char* msp = loan.msp.data();
  const CmpRecord& cmp = cmp_of(run, loan);
  const std::string_view cpto_k = clip(text_of(cmp.data(), DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE));
  const std::string_view cpto_i = clip(text_of(cmp.data(), DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE));

  text += cat("Loan #", std::to_string(index + 1), " of ", std::to_string(run.loans.size()),
             ": Empleado ");
  append_json_string(text, text_of(msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE));
  text += ", Prestamo ";
  append_json_string(text, text_of(msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE));
  text += "\nTrace switches answered as on: MSP:DEBUGDRAVO, MSPDEBUGINT";
  // A concept whose code is empty is left out, so a loan with neither shows just the two fixed
  // switches.
  if (!cpto_k.empty()) {
    text += ", Msp:DEBUG of ";
    append_json_string(text, cpto_k);
  }
  if (!cpto_i.empty()) {
    text += ", MSP:Debug of ";
    append_json_string(text, cpto_i);
  }

  text += cat("\n\nTrace (", std::to_string(explanation.trace.size()),
             explanation.trace.size() == 1 ? " line" : " lines",
             ", as a trace file holds them):\n");
  for (const std::string& line : explanation.trace) {
    append_utf8(text, line);
    text += '\n';
  }

  text += cat("\nRows (", std::to_string(explanation.rows.size()),
             explanation.rows.size() == 1 ? " row" : " rows", ", in the order appended):\n");
  if (!explanation.rows.empty()) {
    text += "  Cpto  Valor\n";
    for (const refhost::QueuedRow& row : explanation.rows) {
      text += "  ";
      append_padded(text, row.cpto(), DRAVO_TAB_N_Cpto_MAX);
      text += "  ";
      append_json_real(text, row.Valor);
      text += '\n';
    }
  }

  // These fields come from the stored record, so before explain_loan has run they would still show
  // the values from before the call.
  text += cat("\nMSP after the call: F_Ult_Dscto ", date_of(msp, DRAVO_MSP_F_Ult_Dscto),
             ", F_Ult_Int ", date_of(msp, DRAVO_MSP_F_Ult_Int), ", Per_I ",
             std::to_string(whole_of(msp, DRAVO_MSP_Per_I)), "\n");

  if (!explanation.warnings.empty()) {
    text += cat("\nWarnings about the loan's settings (", std::to_string(explanation.warnings.size()),
               explanation.warnings.size() == 1 ? " warning" : " warnings", "):\n");
    for (const std::string& w : explanation.warnings) {
      text += "  ";
      append_utf8(text, w);
      text += '\n';
    }
  }
}

}  // namespace dravo::runner
