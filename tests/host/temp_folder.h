// A fresh folder under /tmp that is the current directory for one test; the former
// current directory comes back and the folder is removed afterwards.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempFolder {
 public:
  TempFolder() {
    char* saved = getcwd(nullptr, 0);
    saved_ = saved;
    free(saved);
    char name[] = "/tmp/host_test_XXXXXX";
    path_ = mkdtemp(name);
    path_ = std::filesystem::canonical(path_).string();
    EXPECT_EQ(chdir(path_.c_str()), 0);
  }
  ~TempFolder() {
    EXPECT_EQ(chdir(saved_.c_str()), 0);
    std::filesystem::remove_all(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }

  // The folder as a Windows path; the temporary path is plain ASCII.
  std::string WindowsPath() const {
    std::string result = "Z:" + path_;
    for (char& c : result) {
      if (c == '/') c = '\\';
    }
    return result;
  }

  // Relative UTF-8 names; parent folders are made as needed.
  void WriteFile(const std::string& name, const std::string& bytes) const {
    std::filesystem::path full = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << bytes;
  }
  void MakeFolder(const std::string& name) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / name);
  }

 private:
  std::string saved_;
  std::string path_;
};
