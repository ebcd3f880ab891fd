// Files a test writes under a folder of its own, all in one folder of the
// process that is removed when its tests end; and an error's chain as text.
#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "vorlent/error.hpp"

namespace vorlent::testing {

inline std::filesystem::path process_folder() {
  return std::filesystem::path(::testing::TempDir()) / ("vorlent_test_files_" + std::to_string(::getpid()));
}

struct RemoveTestFiles : ::testing::Environment {
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(process_folder(), ignored);
  }
};
inline const auto* const kRemoveTestFiles = ::testing::AddGlobalTestEnvironment(new RemoveTestFiles);

// A fresh file under the running test's own folder.
inline std::string write_file(const std::string& name, std::string_view bytes) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path folder = process_folder() / info->test_suite_name() / info->name();
  std::filesystem::create_directories(folder);
  std::filesystem::path path = folder / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

inline std::string chain_text(const Error& error) {
  std::string text;
  for (const auto& message : error.chain()) text += (text.empty() ? "" : " <- ") + message;
  return text;
}

}  // namespace vorlent::testing
