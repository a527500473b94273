// quilvane-win32-child: a child program for the tests of the Windows build
// (run under Wine). What it does depends on its first argument, or on its
// own name when it is started as ffmpeg.exe:
//
//   quilvane-win32-child args       writes every argument after the first
//                                   to standard output, each as its length
//                                   in decimal, a colon, its bytes, a newline
//   quilvane-win32-child copy FILE  copies standard input into FILE
//   quilvane-win32-child exit N     ends at once with status N
//   quilvane-win32-child sleep      waits until it is ended
//   ffmpeg.exe ARGUMENTS...         a stand-in for ffmpeg: writes its
//                                   arguments as `args` does into
//                                   %QUILVANE_STANDIN%\args.txt, standard
//                                   input into %QUILVANE_STANDIN%\pictures.raw,
//                                   a copy of the file named by the input
//                                   "file:..." that follows "-f wav -i" into
//                                   %QUILVANE_STANDIN%\sound.wav, and a few
//                                   bytes into the output (the last argument,
//                                   after "file:"); ends with status 0, or
//                                   %QUILVANE_STANDIN_STATUS% when set
//
// Single-threaded. Standard streams are bytes (win32_binary_streams.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

namespace {

void writeArguments(std::FILE* out, int first, int argc, char** argv) {
    for (int k = first; k < argc; ++k) std::fprintf(out, "%zu:%s\n", std::strlen(argv[k]), argv[k]);
}

bool copyStream(std::FILE* from, const std::string& path) {
    std::FILE* to = std::fopen(path.c_str(), "wb");
    if (to == nullptr) return false;
    std::vector<char> buffer(1 << 16);
    size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), from)) > 0) std::fwrite(buffer.data(), 1, got, to);
    return std::fclose(to) == 0;
}

bool copyFile(const std::string& from, const std::string& to) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) return false;
    const bool copied = copyStream(in, to);
    std::fclose(in);
    return copied;
}

std::string withoutFilePrefix(const std::string& name) {
    return name.rfind("file:", 0) == 0 ? name.substr(5) : name;
}

int standInEncoder(int argc, char** argv) {
    const char* folder = std::getenv("QUILVANE_STANDIN");
    if (folder == nullptr) return 3;
    const std::string base = std::string(folder) + "\\";
    std::FILE* args = std::fopen((base + "args.txt").c_str(), "wb");
    if (args == nullptr) return 3;
    writeArguments(args, 1, argc, argv);
    std::fclose(args);
    for (int k = 1; k + 3 < argc; ++k)
        if (std::strcmp(argv[k], "-f") == 0 && std::strcmp(argv[k + 1], "wav") == 0 &&
            std::strcmp(argv[k + 2], "-i") == 0)
            copyFile(withoutFilePrefix(argv[k + 3]), base + "sound.wav");
    if (!copyStream(stdin, base + "pictures.raw")) return 3;
    if (argc > 1) {
        std::FILE* video = std::fopen(withoutFilePrefix(argv[argc - 1]).c_str(), "wb");
        if (video != nullptr) {
            std::fputs("stand-in video\n", video);
            std::fclose(video);
        }
    }
    const char* status = std::getenv("QUILVANE_STANDIN_STATUS");
    return status != nullptr ? std::atoi(status) : 0;
}

bool startedAs(const char* program, const char* name) {
    const char* slash = std::strrchr(program, '\\');
    const char* other = std::strrchr(program, '/');
    if (other != nullptr && (slash == nullptr || other > slash)) slash = other;
    return _stricmp(slash != nullptr ? slash + 1 : program, name) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 0 && (startedAs(argv[0], "ffmpeg.exe") || startedAs(argv[0], "ffmpeg")))
        return standInEncoder(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "args") == 0) {
        writeArguments(stdout, 2, argc, argv);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "copy") == 0) return copyStream(stdin, argv[2]) ? 0 : 1;
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0) return std::atoi(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "sleep") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    std::fprintf(stderr, "usage: quilvane-win32-child args ARGS... | copy FILE | exit N | sleep\n");
    return 2;
}
