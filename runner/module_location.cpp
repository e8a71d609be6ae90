/*
 * Takes the running executable's path from the kernel, cuts it down to its folder and probes that
 * folder for the module. The first place that exists wins, and the misses are collected so that
 * the caller can name them in its error.
 */
#include "runner/module_location.h"

#include <unistd.h>

#include <climits>

namespace dravo::runner {

std::string default_module_path(std::vector<std::string>& looked_in) {
  char self[PATH_MAX];
  // readlink writes no terminating null, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string folder(self, static_cast<size_t>(n));
  // The slash is kept: /usr/bin/dravo-run becomes /usr/bin/, ready for a relative place to be
  // appended.
  folder.erase(folder.rfind('/') + 1);
  return first_existing(folder,
                        {DRAVO_MODULE_FROM_RUNNER_BUILD, DRAVO_MODULE_FROM_RUNNER_INSTALL,
                         DRAVO_MODULE_FILE_NAME},
                        looked_in);
}

std::string first_existing(const std::string& folder, std::initializer_list<const char*> places,
                           std::vector<std::string>& looked_in) {
  for (const char* place : places) {
    std::string path = folder + place;
    if (access(path.c_str(), F_OK) == 0) return path;
    looked_in.push_back(std::move(path));
  }
  return "";
}

}  // namespace dravo::runner
