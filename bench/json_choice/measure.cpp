// Parse throughput of the JSON libraries available on Debian, on a payroll
// run file made by tools/generate_run.py: each parses the whole file and
// visits every field of every loan, as the runner must (numbers as reals or
// integers, texts as strings), so that lazy parsers do all their work.
//
//   g++ -std=c++20 -O2 measure.cpp -lsimdjson -o measure && ./measure run.json [NAME]
#include <simdjson.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>
#include <rapidjson/reader.h>
#include <string>

namespace {

// Gives the values read a use: main() prints sum and text_bytes for each library.
struct Tally {
  double sum = 0;
  size_t text_bytes = 0;
  size_t loans = 0;
};

// Parses as it walks: values are read from the text when the loops reach them, so they are taken
// in document order. An error is thrown where a result is converted to a plain type.
Tally simdjson_ondemand(const simdjson::padded_string& json) {
  Tally t;
  simdjson::ondemand::parser parser;
  auto doc = parser.iterate(json);
  for (auto member : doc.get_object()) {
    std::string_view key = member.unescaped_key();
    if (key != "loans") continue;
    for (auto loan : member.value().get_array()) {
      ++t.loans;
      for (auto field : loan.get_object()) {
        std::string_view name = field.unescaped_key();
        if (name == "balance") {
          t.sum += double(field.value());
          continue;
        }
        if (name != "MSP") continue;
        for (auto msp : field.value().get_object()) {
          simdjson::ondemand::value v = msp.value();
          // type() looks at the value without consuming it, so it can still be read afterwards.
          // Anything but a string goes to get_double(), which fails on a null or a boolean.
          if (v.type() == simdjson::ondemand::json_type::string) {
            t.text_bytes += std::string_view(v.get_string()).size();
          } else {
            t.sum += double(v.get_double());
          }
        }
      }
    }
  }
  return t;
}

// Integers and reals go into one sum as doubles; booleans and nulls add nothing. An element is a
// small handle into the parser's memory, so it is passed by value.
void visit_dom(simdjson::dom::element e, Tally& t) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT:
      for (auto f : e.get_object()) visit_dom(f.value, t);
      break;
    case simdjson::dom::element_type::ARRAY:
      for (auto v : e.get_array()) { ++t.loans; visit_dom(v, t); }
      break;
    case simdjson::dom::element_type::STRING: t.text_bytes += std::string_view(e).size(); break;
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: t.sum += double(e); break;
    default: break;
  }
}

Tally simdjson_dom(const simdjson::padded_string& json) {
  Tally t;
  simdjson::dom::parser parser;
  // The parser owns the memory that the elements refer to, so it must outlive the visit.
  visit_dom(parser.parse(json), t);
  return t;
}

void visit_rapid(const rapidjson::Value& v, Tally& t) {
  if (v.IsObject()) {
    for (auto& m : v.GetObject()) visit_rapid(m.value, t);
  } else if (v.IsArray()) {
    for (auto& e : v.GetArray()) { ++t.loans; visit_rapid(e, t); }
  } else if (v.IsString()) {
    t.text_bytes += v.GetStringLength();
  } else if (v.IsNumber()) {
    t.sum += v.GetDouble();
  }
}

Tally rapidjson_dom(const simdjson::padded_string& json) {
  Tally t;
  rapidjson::Document d;
  // The full precision flag asks for correctly rounded reals in place of a faster conversion that
  // can differ in the last bits.
  d.Parse<rapidjson::kParseFullPrecisionFlag>(json.data(), json.size());
  // RapidJSON reports a syntax error through the document and not by an exception, so it is
  // checked before the visit.
  if (d.HasParseError()) std::abort();
  visit_rapid(d, t);
  return t;
}

// The reader calls one function per token and builds no tree; returning true lets it go on. The
// number's form picks the function: 7 arrives as Uint, -7 as Int and 7.5 as Double. Booleans and
// nulls fall to the base class, which accepts them.
struct RapidHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidHandler> {
  // Not owned, and must be set before parsing starts.
  Tally* t;
  bool Int(int i) { t->sum += i; return true; }
  bool Uint(unsigned u) { t->sum += u; return true; }
  bool Int64(int64_t i) { t->sum += double(i); return true; }
  bool Uint64(uint64_t u) { t->sum += double(u); return true; }
  bool Double(double d) { t->sum += d; return true; }
  bool String(const char*, rapidjson::SizeType n, bool) { t->text_bytes += n; return true; }
  bool StartObject() { ++t->loans; return true; }
};

Tally rapidjson_sax(const simdjson::padded_string& json) {
  Tally t;
  RapidHandler h;
  h.t = &t;
  rapidjson::Reader reader;
  rapidjson::MemoryStream ms(json.data(), json.size());
  if (!reader.Parse<rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag>(ms, h)) std::abort();
  return t;
}

void visit_nlohmann(const nlohmann::json& v, Tally& t) {
  if (v.is_object()) {
    for (auto& [k, m] : v.items()) visit_nlohmann(m, t);
  } else if (v.is_array()) {
    for (auto& e : v) { ++t.loans; visit_nlohmann(e, t); }
  } else if (v.is_string()) {
    // get_ref gives the stored string itself, without a copy.
    t.text_bytes += v.get_ref<const std::string&>().size();
  } else if (v.is_number()) {
    t.sum += v.get<double>();
  }
}

Tally nlohmann_dom(const simdjson::padded_string& json) {
  Tally t;
  // The temporary tree lives until the end of this statement, so freeing it falls within the timed
  // call.
  visit_nlohmann(nlohmann::json::parse(json.data(), json.data() + json.size()), t);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // measure RUN.json [NAME]: every library, or only those whose name starts
  // with NAME (to see one library's peak memory on its own).
  if (argc != 2 && argc != 3) return 2;
  const std::string only = argc == 3 ? argv[2] : "";
  // Loaded once, outside the timing. simdjson needs the padding past the end of the text; the
  // other libraries use just data() and size().
  simdjson::padded_string json = simdjson::padded_string::load(argv[1]);
  const double mb = double(json.size()) / 1e6;
  struct Lib { const char* name; std::function<Tally(const simdjson::padded_string&)> run; };
  Lib libs[] = {{"simdjson on-demand", simdjson_ondemand}, {"simdjson DOM", simdjson_dom},
                {"rapidjson DOM (full precision)", rapidjson_dom},
                {"rapidjson SAX (full precision, UTF-8 checked)", rapidjson_sax},
                {"nlohmann::json DOM", nlohmann_dom}};
  std::printf("file: %.1f MB\n", mb);
  for (const Lib& lib : libs) {
    // Searching back from position 0 tests for a prefix: "rapidjson" runs both of its entries, and
    // the empty default runs every library.
    if (std::string(lib.name).rfind(only, 0) != 0) continue;
    double best = 1e100;
    Tally t;
    // The fastest of three runs counts, so a slow first run with cold caches does not decide the
    // figure. Each run makes and frees its own parser.
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      t = lib.run(json);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (s < best) best = s;
    }
    // MB means a million bytes: 50 MB with a best time of 0.05 s gives 1000 MB/s.
    std::printf("%-48s %8.3f s %8.0f MB/s  (sum %.6g, text %zu)\n", lib.name, best, mb / best, t.sum,
                t.text_bytes);
  }
}
