// The loans of a run file read straight from the file's bytes, without a
// JSON parser's index: the plain case of a run of a million loans, where
// every loan is an object of the known fields, each value written plainly
// (texts without escapes, numbers that a double holds exactly as written or
// read back correctly rounded, dates that are calendar days). Anything else,
// including every kind of bad input, is left to the general reader
// (run_file_json), which reads the loans again and words the messages: this
// reader never reports an error, it only reads or declines.
//
// With several threads the loans array is cut at places that look like the
// start of a loan ('{' after "}," and blanks), counted first so that each
// thread writes its loans in place; each cut is proved a true boundary by the
// thread before it, whose loans end exactly there.
#ifndef DRAVO_RUNNER_RUN_FILE_DIRECT_H_
#define DRAVO_RUNNER_RUN_FILE_DIRECT_H_

#include <cstddef>

#include "runner/run_file.h"

namespace dravo::runner::detail {

// Reads the loans array whose '[' is at the offset `begin` of the open file
// `fd` (of `file_size` bytes) into run.loans and run.loan_cmps, with up to
// `threads` threads, each reading its part of the file (at least
// `part_bytes` of it, or a few megabytes for 0) into a buffer of its own. True with `end` past its ']' when every loan was read; false, with
// run.loans and run.loan_cmps empty, when the array holds anything that the
// general reader must read, or the file cannot be read.
bool read_loans_directly(int fd, size_t file_size, size_t begin, unsigned threads,
                         size_t part_bytes, Run& run, size_t& end);

}  // namespace dravo::runner::detail

#endif  // DRAVO_RUNNER_RUN_FILE_DIRECT_H_
