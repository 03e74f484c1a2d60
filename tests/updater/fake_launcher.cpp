// Stands in for the launcher in the updater's tests. It appends one line to the file named by
// ZORVAN_FAKE_LAUNCHER_RECORD: its working folder and its arguments, separated by tabs. When
// ZORVAN_FAKE_LAUNCHER_HOLD names a file, it then stays alive until that file exists. The file
// named by ZORVAN_FAKE_LAUNCHER_LIMITS gets its soft and hard limit of open descriptors, the one
// named by ZORVAN_FAKE_LAUNCHER_ENVIRONMENT its environment, one entry a line.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    if (const char* record = std::getenv("ZORVAN_FAKE_LAUNCHER_RECORD")) {
        std::string line = std::filesystem::current_path().string();
        for (int index = 0; index < argc; ++index) {
            line += '\t';
            line += argv[index];
        }
        std::ofstream(record, std::ios::app) << line + '\n' << std::flush;
    }
    if (const char* limits = std::getenv("ZORVAN_FAKE_LAUNCHER_LIMITS")) {
        rlimit descriptors{};
        ::getrlimit(RLIMIT_NOFILE, &descriptors);
        std::ofstream(limits) << descriptors.rlim_cur << ' ' << descriptors.rlim_max << std::flush;
    }
    if (const char* environment = std::getenv("ZORVAN_FAKE_LAUNCHER_ENVIRONMENT")) {
        std::ofstream out(environment);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            out << *entry << '\n';
        }
    }
    if (const char* hold = std::getenv("ZORVAN_FAKE_LAUNCHER_HOLD")) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!std::filesystem::exists(hold) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return 0;
}
