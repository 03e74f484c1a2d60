// Preloaded into the launcher (LD_PRELOAD): notes each TLS connection, TLS context or gRPC
// channel that is freed once the process's exit has begun, when gRPC's threads may be ending
// under it. ZORVAN_EXIT_TEARDOWN_TRACE names the
// file that gets one line per such call. Exit counts as begun from the first of the exit handlers
// registered after the TLS library's own, which goes first: the shim registers its handler at the
// first TLS context, once the library has set its own up. Programs the launcher starts do not
// load it.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int trace = -1;
std::atomic<bool> exiting{false};
std::atomic<bool> handlerRegistered{false};

__attribute__((constructor)) void start() {
    if (const char* path = std::getenv("ZORVAN_EXIT_TEARDOWN_TRACE")) {
        trace = static_cast<int>(
            ::syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    ::unsetenv("LD_PRELOAD");
}

struct Search {
    const char* name;
    void* self;
    void* found;
};

// The libraries that define these are loaded by the gRPC transport module, privately: they are
// not in the global scope that RTLD_NEXT searches, so every loaded object is asked.
int searchObject(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
        return 0;
    }
    void* object = ::dlopen(info->dlpi_name, RTLD_LAZY | RTLD_NOLOAD);
    if (object == nullptr) {
        return 0;
    }
    void* symbol = ::dlsym(object, search->name);
    ::dlclose(object);
    if (symbol != nullptr && symbol != search->self) {
        search->found = symbol;
        return 1;
    }
    return 0;
}

template <typename F>
F real(const char* name, F self) {
    Search search{name, reinterpret_cast<void*>(self), ::dlsym(RTLD_NEXT, name)};
    if (search.found == nullptr || search.found == search.self) {
        search.found = nullptr;
        ::dl_iterate_phdr(searchObject, &search);
    }
    return reinterpret_cast<F>(search.found);
}

void noteIfExiting(const char* what) {
    if (exiting && trace >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(trace, what, std::strlen(what));
        [[maybe_unused]] const ssize_t ended = ::write(trace, "\n", 1);
    }
}

void exitBegins() { exiting = true; }

} // namespace

extern "C" {

void* SSL_CTX_new(const void* method) {
    static const auto made = real("SSL_CTX_new", &SSL_CTX_new);
    void* context = made(method);
    if (!handlerRegistered.exchange(true)) {
        std::atexit(exitBegins);
    }
    return context;
}

void SSL_CTX_free(void* context) {
    static const auto freed = real("SSL_CTX_free", &SSL_CTX_free);
    noteIfExiting("SSL_CTX_free");
    freed(context);
}

void SSL_free(void* connection) {
    static const auto freed = real("SSL_free", &SSL_free);
    noteIfExiting("SSL_free");
    freed(connection);
}

void grpc_channel_destroy(void* channel) {
    static const auto destroyed = real("grpc_channel_destroy", &grpc_channel_destroy);
    noteIfExiting("grpc_channel_destroy");
    destroyed(channel);
}

} // extern "C"
