// Stands in for libvesprin.so of one release (STANDIN_RELEASE): it needs a symbol only that release's
// libzorvan_engine.so stand-in has (a data symbol, bound as the system loads it), and its program
// says which release ran, then ends with 0.
#include <cstdio>

#define STANDIN_JOIN(a, b) a##b
#define STANDIN_MARK(release) STANDIN_JOIN(zorvan_engine_release_, release)
#define STANDIN_TEXT(release) #release
#define STANDIN_NAME(release) STANDIN_TEXT(release)

struct QuitCatch;

extern "C" const char STANDIN_MARK(STANDIN_RELEASE)[];

extern "C" __attribute__((visibility("default"))) int vesprin_run(int, char**, const QuitCatch*) {
    std::printf("%s %s\n", STANDIN_MARK(STANDIN_RELEASE), STANDIN_NAME(STANDIN_RELEASE));
    return 0;
}
