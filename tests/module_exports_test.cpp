// The built module's dynamic symbol table defines DRAVO and nothing else:
// a host binds to the module by that one name, and any other export could
// clash with the host's own symbols.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

struct Symbol {
  std::string name;
  unsigned char type;
  unsigned char binding;
};

// Reads a T from any offset by copying its bytes, so the offset needs no alignment. A T that would
// run past the end of the file comes back all zeros, so a cut or empty file never causes a read
// out of bounds.
template <typename T>
T read_at(const std::vector<char>& file, size_t offset) {
  T value{};
  if (offset + sizeof(T) <= file.size()) std::memcpy(&value, file.data() + offset, sizeof(T));
  return value;
}

// The symbols that the ELF file's dynamic symbol table defines.
std::vector<Symbol> defined_dynamic_symbols(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto header = read_at<Elf64_Ehdr>(file, 0);
  EXPECT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0) << path << " is no ELF file";
  EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);

  std::vector<Symbol> symbols;
  // A file that could not be read gives a zeroed header, so this loop runs no times and the list
  // comes back empty.
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const auto section = read_at<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize);
    if (section.sh_type != SHT_DYNSYM) continue;
    // For a dynamic symbol table, sh_link is the index of the section that holds its names.
    const auto strings =
        read_at<Elf64_Shdr>(file, header.e_shoff + section.sh_link * header.e_shentsize);
    // Entry 0 of an ELF symbol table is the reserved null symbol.
    for (size_t s = 1; s < section.sh_size / sizeof(Elf64_Sym); ++s) {
      const auto sym = read_at<Elf64_Sym>(file, section.sh_offset + s * sizeof(Elf64_Sym));
      // Undefined entries are the module's imports, such as the host functions it calls, not
      // exports.
      if (sym.st_shndx == SHN_UNDEF) continue;
      const size_t name_at = strings.sh_offset + sym.st_name;
      if (name_at >= file.size()) continue;
      // The length is bounded by the end of the file, in case a name has no NUL.
      symbols.push_back({std::string(file.data() + name_at, strnlen(file.data() + name_at,
                                                                    file.size() - name_at)),
                         static_cast<unsigned char>(ELF64_ST_TYPE(sym.st_info)),
                         static_cast<unsigned char>(ELF64_ST_BIND(sym.st_info))});
    }
  }
  return symbols;
}

TEST(ModuleExports, DefinesDravoAndNothingElse) {
  const std::vector<Symbol> symbols = defined_dynamic_symbols(module_path());
  std::vector<std::string> names;
  for (const Symbol& s : symbols) names.push_back(s.name);
  // Fatal on a mismatch, so symbols[0] below is read only when exactly one symbol was found.
  ASSERT_EQ(names, std::vector<std::string>{"DRAVO"});
  EXPECT_EQ(symbols[0].type, STT_FUNC);
  EXPECT_EQ(symbols[0].binding, STB_GLOBAL);
}

}  // namespace
}  // namespace dravo::testing
