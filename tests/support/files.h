// Whole files as bytes or text, for tests that compare what a program wrote.
// Test thread only.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
    const std::vector<uint8_t> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Writes `bytes` as the whole file; false when it cannot.
inline bool writeBytes(const std::string& path, const uint8_t* bytes, size_t count) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count));
    return static_cast<bool>(out);
}

inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeBytes(path, bytes.data(), bytes.size());
}

inline bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The fuzzer's seeds and the inputs it once failed on (tests/fuzz/corpus and
// tests/fuzz/regressions), sorted, so a failure names the same file each run.
inline std::vector<std::filesystem::path> fuzzInputFiles() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"corpus", "regressions"}) {
        const std::filesystem::path dir =
            std::filesystem::path(QUILVANE_SOURCE_DIR) / "tests" / "fuzz" / folder;
        if (!std::filesystem::is_directory(dir)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}
