// The examples that dravo_host.h gives a host author hold for the reference
// host: the header is read as installed, so that its text cannot drift from
// what the host does.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "common/day_serial.h"
#include "dravo/dravo_host.h"

namespace dravo::testing {
namespace {

#define DRAVO_HOST_HEADER DRAVO_SOURCE_DIR "/include/dravo/dravo_host.h"

std::string header_text() {
  std::ifstream in(DRAVO_HOST_HEADER);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// "15 Jan 2026" or "serial -5" as a day serial.
int64_t serial_of(const std::string& text) {
  static const std::map<std::string, int> months = {
      {"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},  {"May", 5},  {"Jun", 6},
      {"Jul", 7}, {"Aug", 8}, {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
  std::smatch m;
  if (std::regex_match(text, m, std::regex(R"(serial (-?\d+))"))) return std::stoll(m[1]);
  if (!std::regex_match(text, m, std::regex(R"((\d{1,2}) (\w{3}) (\d{4}))")) ||
      months.count(m[2]) == 0) {
    ADD_FAILURE() << "not a date of the examples: " << text;
    return 0;
  }
  return serial_from_civil(std::stoi(m[3]), months.at(m[2]), std::stoi(m[1]));
}

TEST(HostHeader, CommercialDateExamplesAreWhatTheReferenceHostAnswers) {
  const std::string header = header_text();
  const size_t from = header.find("Examples (days, date -> date):");
  ASSERT_NE(from, std::string::npos) << "no examples of O_FCHCOMERCIAL in " DRAVO_HOST_HEADER;
  const std::string examples =
      header.substr(from, header.find("int64_t O_FCHCOMERCIAL(", from) - from);
  const std::regex example(
      R"(([+-]?\d+)\s+(\d{1,2} \w{3} \d{4}|serial -?\d+)\s+->\s+(\d{1,2} \w{3} \d{4}|serial -?\d+))");
  bool any = false;
  for (std::sregex_iterator it(examples.begin(), examples.end(), example), end; it != end; ++it) {
    const std::smatch& m = *it;
    any = true;
    EXPECT_EQ(O_FCHCOMERCIAL(serial_of(m[2]), std::stoll(m[1]), "+"), serial_of(m[3])) << m[0];
  }
  EXPECT_TRUE(any) << examples;
}

}  // namespace
}  // namespace dravo::testing
