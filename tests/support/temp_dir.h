// A temporary folder for one test, removed with everything in it when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace test_support {

class TempDir {
 public:
  /// Creates a new folder under $TMPDIR (or /tmp) named quorvel-test-XXXXXX; aborts when it cannot.
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  /// The folder's absolute path.
  const std::string& path() const { return path_; }
  /// path() joined with name.
  std::string file(std::string_view name) const;
  /// Writes a whole file (created or replaced) inside the folder and returns its path; aborts on failure.
  std::string write(std::string_view name, std::string_view content, unsigned mode = 0644) const;
  /// The whole content of a file inside the folder; empty when it cannot be read.
  std::string read(std::string_view name) const;
  /// True when name exists inside the folder.
  bool exists(std::string_view name) const;

 private:
  std::string path_;
};

/// A whole file by path; empty when it cannot be read.
std::string readFile(const std::string& path);
/// Writes a whole file by path (created or replaced); false on failure.
bool writeFile(const std::string& path, std::string_view content, unsigned mode = 0644);

}  // namespace test_support
