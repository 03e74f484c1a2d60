// Stands in for libzorvan_engine.so of one release (STANDIN_RELEASE): it holds the one symbol that
// only that release's program code needs, so the program code of the other release cannot load
// beside it.
#define STANDIN_JOIN(a, b) a##b
#define STANDIN_MARK(release) STANDIN_JOIN(zorvan_engine_release_, release)

extern "C" __attribute__((visibility("default"))) const char STANDIN_MARK(STANDIN_RELEASE)[] = "release";
