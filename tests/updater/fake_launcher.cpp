// Stands in for the launcher in the updater's tests. It appends one line to the file named by
// ZORVAN_FAKE_LAUNCHER_RECORD: its working folder and its arguments, separated by tabs. When
// ZORVAN_FAKE_LAUNCHER_HOLD names a file, it then stays alive until that file exists.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (const char* record = std::getenv("ZORVAN_FAKE_LAUNCHER_RECORD")) {
        std::string line = std::filesystem::current_path().string();
        for (int index = 0; index < argc; ++index) {
            line += '\t';
            line += argv[index];
        }
        std::ofstream(record, std::ios::app) << line + '\n' << std::flush;
    }
    if (const char* hold = std::getenv("ZORVAN_FAKE_LAUNCHER_HOLD")) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (!std::filesystem::exists(hold) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return 0;
}
