// The runner's file layer: a file that the run replaces as a whole, or not
// at all. Its new bytes go to a file of their own in the same folder (an
// unnamed one where the file system allows, so that a killed run leaves
// nothing behind), are synced, and take the old file's place only once every
// byte is written. An existing file keeps its mode, and its owner and group
// where the runner may set them; a symbolic link is kept and the file it
// points to is replaced. Something other than a regular file (/dev/null, a
// pipe) is written in place, as it stands.
//
// Several files replaced by one run are put in place together: when one of
// them cannot be, those already put in place are swapped back, so that a
// failure leaves every file as it was.
#ifndef DRAVO_RUNNER_FILE_REPLACEMENT_H_
#define DRAVO_RUNNER_FILE_REPLACEMENT_H_

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace dravo::runner {

// Writes every byte to `fd`, again after an interrupted or short write.
// Returns 0, or the errno of the write that failed.
int write_fully(int fd, const char* data, size_t size) noexcept;

// The file a path names once its symbolic links are followed (the path
// itself when it names no link); `error` says why not when a link cannot be
// read or the chain is too long.
bool link_target(const std::string& path, std::string& target, std::string& error);

// False, with a message naming the options, when --output or --trace names
// the run file or both name one file: by path, or as the same file through
// links or hard links. Without --output, standard output redirected to a
// file counts as the output.
bool check_separate_files(const std::string& run_path, const std::string& output_path,
                          const std::string& trace_path, std::string& error);

// True when the two paths name one file, as check_separate_files tells.
bool name_one_file(const std::string& a, const std::string& b);

class FileReplacement {
 public:
  FileReplacement() = default;
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();  // abandons what was not put in place

  // Starts the new version of the file at `path`. With `keep_content`, the
  // new version starts with the old one's bytes, so that what is written
  // next is appended to them. Temporary files that a stopped run left for
  // this file are removed first and named in removed().
  bool open(const std::string& path, bool keep_content, std::string& error);

  // The name the file was given by, for messages.
  const std::string& name() const { return name_; }
  const std::vector<std::string>& removed() const { return removed_; }

  // Appends to the new version; false, with the system's reason, when it
  // cannot be written.
  bool write(const char* data, size_t size, std::string& error);

  // Removes the new version, leaving the file as it was.
  void abandon() noexcept;

 private:
  friend bool replace_together(std::initializer_list<FileReplacement*> files, std::string& error);

  // The steps of putting in place allocate nothing, so that running out of
  // memory cannot stop them halfway; each returns 0 or the errno.
  int prepare() noexcept;  // synced, named in the folder, closed
  int put_in_place() noexcept;
  void undo() noexcept;              // after put_in_place: the old file back
  void finish() noexcept;            // the old version removed

  std::string name_;
  std::string target_;  // the file replaced, its links followed
  std::string folder_;
  std::string temp_;    // the new version's name in the folder
  std::string self_;    // the unnamed file as /proc names it, to link it in
  std::vector<std::string> removed_;
  int fd_ = -1;
  bool in_place_ = false;   // written in place: not a regular file
  bool existed_ = false;    // a regular file was there at open
  bool unnamed_ = false;    // opened with O_TMPFILE, not yet linked
  bool named_ = false;      // temp_ names a file of this run
  bool swapped_ = false;    // put in place by exchanging names with the old file
  bool placed_ = false;
};

// Puts the new versions of `files` in place (null entries are skipped),
// then makes it durable by syncing their folders. False, with a message
// naming the file and the system's reason, when any step fails: every file
// is then as it was before.
bool replace_together(std::initializer_list<FileReplacement*> files, std::string& error);

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_FILE_REPLACEMENT_H_
