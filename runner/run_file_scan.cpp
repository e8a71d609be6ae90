// The scan of a run file's top level.
#include "runner/run_file_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace dravo::runner::detail {
namespace {

namespace od = simdjson::ondemand;

// No offset in a file equals it, so it also stands for "nothing escaped" below.
constexpr size_t kNoEnd = std::numeric_limits<size_t>::max();

// Bits of 64 bytes of the file that are quotes, backslashes, opening and
// closing brackets. The file is read past its end by up to 63 bytes: its
// buffer has the parser's padding there.
struct Specials {
  uint64_t quote = 0;
  uint64_t backslash = 0;
  uint64_t open = 0;
  uint64_t close = 0;
};

// Bit i of each mask stands for p[i], so the lowest set bit is the earliest byte in the file.
inline Specials specials_at(const char* p) {
  Specials s;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i brace_open = _mm_set1_epi8('{');
  const __m128i brace_close = _mm_set1_epi8('}');
  const __m128i bracket_open = _mm_set1_epi8('[');
  const __m128i bracket_close = _mm_set1_epi8(']');
  for (int k = 0; k < 4; ++k) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto bits = [&](__m128i m) {
      // Each load gives 16 bits, moved to their place among the 64: the bytes from p + 32 on land
      // at bits 32 to 47.
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))) << (16 * k);
    };
    s.quote |= bits(_mm_cmpeq_epi8(b, quote));
    s.backslash |= bits(_mm_cmpeq_epi8(b, backslash));
    s.open |= bits(_mm_or_si128(_mm_cmpeq_epi8(b, brace_open), _mm_cmpeq_epi8(b, bracket_open)));
    s.close |= bits(_mm_or_si128(_mm_cmpeq_epi8(b, brace_close), _mm_cmpeq_epi8(b, bracket_close)));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    switch (p[i]) {
      case '"': s.quote |= bit; break;
      case '\\': s.backslash |= bit; break;
      case '{': case '[': s.open |= bit; break;
      case '}': case ']': s.close |= bit; break;
      default: break;
    }
  }
#endif
  return s;
}

// The end of the object or array at `start` (past its closing bracket),
// found by nesting alone, or kNoEnd when the file ends first. Only the
// special bytes of each 64 are visited: this scan runs over every byte of a
// run of a million loans before any parser can start.
size_t end_of_nested(const File& f, size_t start) {
  size_t depth = 0;
  bool in_string = false;
  size_t escaped = kNoEnd;  // the byte after a backslash inside a string
  for (size_t base = start; base < f.size; base += 64) {
    const Specials s = specials_at(f.data + base);
    // Masks off the bytes past the file's end: with 10 bytes left it is 0x3ff. A full block is
    // handled apart because shifting by 64 is undefined.
    const uint64_t inside = f.size - base >= 64 ? ~uint64_t{0} : (uint64_t{1} << (f.size - base)) - 1;
    // A backslash as the last byte of one block escapes the first byte of the next, so such a
    // block takes the slow path even without a backslash of its own.
    if ((s.backslash & inside) == 0 && escaped != base) {
      // No escapes: the bytes inside strings follow from the quotes alone
      // (each quote flips the state), and only the brackets outside them
      // are visited, and only when this block may close the value.
      uint64_t strings = s.quote & inside;
      // Each bit becomes the parity of the quotes up to and including it. Quotes at bits 2 and 5
      // set bits 2, 3 and 4: the opening quote counts as inside, the closing one as outside.
      for (int k = 1; k < 64; k *= 2) strings ^= (strings & (~uint64_t{0} >> k)) << k;
      if (in_string) strings = ~strings;
      in_string = (strings >> 63) != 0;
      const uint64_t open = s.open & inside & ~strings;
      const uint64_t close = s.close & inside & ~strings;
      const auto closes = static_cast<size_t>(__builtin_popcountll(close));
      // Even if every closing bracket came before the opening ones, depth would stay above zero,
      // so the counts suffice. Depth 5 with 3 closing and 2 opening becomes 4; depth 3 with 3
      // closing must be walked in order.
      if (depth > closes) {
        depth = depth + static_cast<size_t>(__builtin_popcountll(open)) - closes;
        continue;
      }
      uint64_t brackets = open | close;
      while (brackets != 0) {
        const auto at = static_cast<size_t>(__builtin_ctzll(brackets));
        brackets &= brackets - 1;
        if ((open >> at) & 1) {
          ++depth;
        } else if (--depth == 0) {
          return base + at + 1;
        }
      }
      continue;
    }
    uint64_t events = (s.quote | s.backslash | s.open | s.close) & inside;
    while (events != 0) {
      const size_t at = base + static_cast<size_t>(__builtin_ctzll(events));
      events &= events - 1;
      // Of two backslashes in a string, the second is skipped here, so it escapes nothing and a
      // quote after it closes the string.
      if (at == escaped) continue;
      const char c = f.data[at];
      if (in_string) {
        if (c == '\\') {
          escaped = at + 1;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return at + 1;
      }
    }
  }
  return kNoEnd;
}

}  // namespace

bool Scanner::members(std::vector<Member>& out) { return walk(out, nullptr); }

// walk returns false both on reaching the array and on an error; only the first sets `begin`.
// Neither this nor members() rewinds p_, so each needs a Scanner that has not walked yet.
bool Scanner::loans_begin(size_t& begin) {
  std::vector<Member> members;
  begin = kNoEnd;
  return !walk(members, &begin) && begin != kNoEnd;
}

bool Scanner::walk(std::vector<Member>& out, size_t* loans_begin) {
  skip_ws();
  if (at_end() || peek() != '{') {
    return malformed(p_, at_end() ? "the file holds no JSON value" : "a run file holds one JSON object");
  }
  ++p_;
  skip_ws();
  if (!at_end() && peek() == '}') {
    ++p_;
    return finish();
  }
  for (;;) {
    skip_ws();
    if (at_end() || peek() != '"') return malformed(p_, "expected a field name in quotes");
    Member m;
    m.key_offset = p_;
    if (!skip_string()) return false;
    if (!unescape_key(m.key_offset, p_, m.key)) return false;
    skip_ws();
    if (at_end() || peek() != ':') return malformed(p_, "expected ':' after a field name");
    ++p_;
    skip_ws();
    m.begin = p_;
    if (m.key == "loans" && !at_end() && peek() == '[') {
      if (loans_begin != nullptr) {
        *loans_begin = p_;
        return false;
      }
      // Jumps past the array read before; the member keeps no chunks and a loan count of 0.
      if (read_ != nullptr && read_->begin == p_) {
        m.read = true;
        p_ = read_->end;
      } else if (!loans(m)) {
        return false;
      }
    } else if (!skip_value()) {
      return false;
    }
    m.end = p_;
    out.push_back(std::move(m));
    skip_ws();
    if (at_end()) return malformed(p_, "the file ends inside the run's object");
    if (peek() == ',') {
      // The next turn demands a quote, so a comma right before the closing brace is refused.
      ++p_;
      continue;
    }
    if (peek() == '}') {
      ++p_;
      return finish();
    }
    return malformed(p_, "expected ',' or '}' after a field's value");
  }
}

bool Scanner::finish() {
  skip_ws();
  if (!at_end()) return malformed(p_, "unexpected content after the run's object");
  return true;
}

bool Scanner::malformed(size_t offset, std::string_view what) {
  // Only an earlier offset replaces the recorded failure; line and column are counted only then.
  if (offset < failure_.offset) {
    failure_.offset = offset;
    failure_.error = InputError{
        "", "malformed JSON at " + f_.line_and_column(offset) + ": " + std::string(what)};
  }
  return false;
}

bool Scanner::skip_string() {
  const size_t start = p_++;
  while (p_ < f_.size) {
    const char c = f_.data[p_];
    if (c == '"') {
      ++p_;
      return true;
    }
    // Stepping over the escaped byte keeps \" from ending the string. After a final backslash p_
    // may pass the file's end, which the loop and at_end() both allow for.
    p_ += (c == '\\') ? 2 : 1;
  }
  return malformed(start, "the file ends inside a string");
}

bool Scanner::skip_value() {
  if (at_end()) return malformed(p_, "expected a value");
  const char c = peek();
  if (c == '"') return skip_string();
  if (c == '{' || c == '[') {
    const size_t end = end_of_nested(f_, p_);
    if (end == kNoEnd) {
      return malformed(p_, c == '{' ? "the file ends inside an object"
                                    : "the file ends inside an array");
    }
    p_ = end;
    return true;
  }
  if (c == ',' || c == '}' || c == ']' || c == ':') return malformed(p_, "expected a value");
  // A number or literal runs to the next delimiter, so a misspelling such as tru passes here.
  while (!at_end()) {
    const char k = peek();
    if (k == ',' || k == '}' || k == ']' || k == ' ' || k == '\n' || k == '\r' || k == '\t') break;
    ++p_;
  }
  return true;
}

bool Scanner::loans(Member& m) {
  ++p_;  // '['
  skip_ws();
  if (!at_end() && peek() == ']') {
    ++p_;
    return true;
  }
  LoanChunk chunk;
  for (;;) {
    skip_ws();
    const size_t start = p_;
    if (!skip_value()) return false;
    if (chunk.count == 0) {
      chunk.begin = start;
      chunk.first = m.loans;
    }
    chunk.end = p_;
    ++chunk.count;
    ++m.loans;
    // Whichever limit is reached first ends the chunk, after a whole loan. 10000 loans of 50
    // bytes, parted by single commas, give chunks of 4096, 4096 and 1808, with `first` 0, 4096 and
    // 8192. A loan larger than kChunkBytes ends its chunk at once.
    if (chunk.count == kChunkLoans || chunk.end - chunk.begin >= kChunkBytes) {
      m.chunks.push_back(chunk);
      chunk = LoanChunk{};
    }
    skip_ws();
    if (at_end()) return malformed(p_, "the file ends inside the loans");
    if (peek() == ',') {
      ++p_;
      continue;
    }
    if (peek() == ']') {
      ++p_;
      // Nothing is left over when the last loan has just filled a chunk, and no empty chunk is
      // added.
      if (chunk.count > 0) m.chunks.push_back(chunk);
      return true;
    }
    return malformed(p_, "expected ',' or ']' after a loan");
  }
}

void Scanner::one_by_one(const LoanChunk& chunk, std::vector<LoanChunk>& out) {
  out.clear();
  p_ = chunk.begin;
  for (size_t k = 0; k < chunk.count; ++k) {
    skip_ws();
    if (!at_end() && peek() == ',') ++p_;
    skip_ws();
    const size_t start = p_;
    // The result is not needed: members() has already passed over these bytes.
    skip_value();
    out.push_back(LoanChunk{start, p_, chunk.first + k, 1});
  }
}

// The range includes the quotes, so the key parses as a JSON document of its own, in a padded copy
// as the parser requires. Running out of memory throws and is not reported as bad input.
bool Scanner::unescape_key(size_t begin, size_t end, std::string& key) {
  simdjson::padded_string copy(f_.data + begin, end - begin);
  if (copy.data() == nullptr) throw std::bad_alloc();
  od::parser parser;
  od::document doc;
  std::string_view text;
  const simdjson::error_code code = parser.iterate(copy).get(doc);
  if (code == simdjson::MEMALLOC) throw std::bad_alloc();
  if (code != simdjson::SUCCESS || doc.get_string().get(text) != simdjson::SUCCESS) {
    return malformed(begin, "invalid field name " + shown(std::string_view(f_.data + begin, end - begin)));
  }
  // Recorded directly, since an escaped NUL is valid JSON and malformed() would say otherwise.
  if (text.find('\0') != std::string_view::npos) {
    if (begin < failure_.offset) {
      failure_.offset = begin;
      failure_.error = InputError{"", "a field name holds a NUL character (\\u0000)"};
    }
    return false;
  }
  // `text` points into the local parser's buffer, so it is copied before that goes away.
  key.assign(text);
  return true;
}


}  // namespace dravo::runner::detail
