// The real updater, killed (SIGKILL, with the script's child) right after a chosen step of its
// run: the step's number in ZORVAN_TEST_STOP_AFTER_STEP, counted over the steps it notes in its
// journal and puts in place. Before it dies it writes the number to the file named by
// ZORVAN_TEST_STOP_RECORD. Without the variable it is the updater as it ships.
#include "updater/updater_run.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* stopAfter = std::getenv("ZORVAN_TEST_STOP_AFTER_STEP");
    const char* record = std::getenv("ZORVAN_TEST_STOP_RECORD");
    return updater::programMain(argc, argv, [stopAfter, record](updater::Settings& settings) {
        if (stopAfter == nullptr || record == nullptr) {
            return;
        }
        // Counted across the script's child, which notes the staged steps.
        auto* count = static_cast<int*>(
            ::mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        if (count == MAP_FAILED) {
            std::abort();
        }
        *count = 0;
        const pid_t updater = ::getpid();
        settings.afterStep = [count, updater, limit = std::atoi(stopAfter), path = std::string(record)] {
            if (++*count != limit) {
                return;
            }
            std::ofstream(path) << limit << '\n' << std::flush;
            ::kill(updater, SIGKILL);
            ::kill(::getpid(), SIGKILL);
        };
    });
}
