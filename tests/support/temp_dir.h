// A private temporary folder for one test: created empty when the test makes
// it, removed with everything in it when the test ends. Every test that writes
// files makes its own, so tests of both builds running side by side under
// `ctest -j` never share a file name. Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

struct TempDir {
    std::filesystem::path path;

    TempDir() {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        std::string pattern = ((error ? std::filesystem::path("/tmp") : base) / "quilvane-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
        EXPECT_FALSE(path.empty()) << "cannot create a temporary folder";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` inside the folder (nothing is created).
    std::string file(const std::string& name) const { return (path / name).string(); }
};
