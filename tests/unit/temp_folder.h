// A folder of the test's own, made before each test and removed after it,
// for every unit test that touches the disk.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/files.h"

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device seed;
    folder = std::filesystem::temp_directory_path() / ("matice-unit-" + std::to_string(seed()));
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // The content read back in text mode, as a user's editor reads it.
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return "(cannot open)";
    std::string text;
    for (char c; in.get(c);) text += c;
    return text;
  }

  void put(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  std::filesystem::path folder;
};
