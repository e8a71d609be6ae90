// Where the runner finds the module when no --module is given: beside the
// runner itself, wherever the runner was started from.
//
// The places are relative to the folder of the running executable (read
// from /proc/self/exe, so neither the working folder nor PATH matters), in
// this order:
//   1. the module's place in the build tree, relative to the runner's
//      (../deduction/libdravo.so in a build folder);
//   2. the installed layout: bin/dravo-run with <libdir>/dravo/libdravo.so
//      (libdir: lib/x86_64-linux-gnu on a Debian amd64 machine);
//   3. the runner's own folder.
// The first file that exists is taken.
#ifndef DRAVO_RUNNER_MODULE_LOCATION_H_
#define DRAVO_RUNNER_MODULE_LOCATION_H_

#include <initializer_list>
#include <string>
#include <vector>

namespace dravo::runner {

// The module beside the runner, or "" when none of the places holds it;
// `looked_in` then lists the places tried.
std::string default_module_path(std::vector<std::string>& looked_in);

// The first of `places`, each relative to `folder` (which ends with '/'),
// that exists, or "" with every place tried added to `looked_in`.
std::string first_existing(const std::string& folder, std::initializer_list<const char*> places,
                           std::vector<std::string>& looked_in);

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_MODULE_LOCATION_H_
