/*
 * Forwards the binding's calls to libuvk.so, which is opened once and then kept for the process. A
 * typical wrapper fetches its function pointer from the matching Binding function, converts texts
 * into native buffers held in locals until the call has returned, and decodes and releases a text
 * it gets back. A failed open or lookup throws and is tried again at the next use, because a
 * static whose initialiser throws stays uninitialised. The two functions a library may lack are
 * kept as pointers that can be null.
 */
#include "app/uvk_zorvan/bindings.h"

#include <QCoreApplication>
#include <QDir>
#include <cstring>
#include <dlfcn.h>
#include <stdexcept>

namespace bindings {

namespace {

// The opened library and the functions only some builds of it have, looked up when it is opened:
// null when it lacks them.
struct Library {
    void* handle = nullptr;
    decltype(&::uvk_peer_serial) peerSerial = nullptr;
    decltype(&::uvk_exhale_to) exhaleTo = nullptr;
};

template <typename Function>
Function optionalLookup(void* handle, const char* name) {
    // A missing name gives null here and no exception, so the caller has to test the pointer;
    // lookup below is the throwing counterpart for functions that must exist.
    return reinterpret_cast<Function>(::dlsym(handle, name));
}

// Opened by absolute path, never by bare name, so no search path can substitute another file.
const Library& dynamicLibrary() {
    static const Library library = [] {
        const QString file = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("libuvk.so");
        // RTLD_NOW resolves the library's undefined functions during the open, so an unmet
        // dependency fails here and not in the middle of a later call. RTLD_LOCAL keeps its
        // symbols out of the lookups made for libraries loaded afterwards.
        void* opened = ::dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (opened == nullptr) {
            throw std::runtime_error("cannot open the development-kit library: " + std::string(::dlerror()));
        }
        // The fresh handle is passed on directly: going through lookup would enter dynamicLibrary
        // again while its static is still being initialised.
        return Library{opened, optionalLookup<decltype(&::uvk_peer_serial)>(opened, "uvk_peer_serial"),
                       optionalLookup<decltype(&::uvk_exhale_to)>(opened, "uvk_exhale_to")};
    }();
    return library;
}

template <typename Function>
Function lookup(const char* name) {
    // dlsym matches the name alone and knows nothing of the signature, so the type taken from
    // uvk.h must agree with the library that is loaded.
    void* symbol = ::dlsym(dynamicLibrary().handle, name);
    if (symbol == nullptr) {
        throw std::runtime_error(std::string("the development-kit library lacks ") + name);
    }
    return reinterpret_cast<Function>(symbol);
}

// Each binding value is looked up the first time it is read and kept for the process.
#define UVK_BINDING(function)                                                                                \
    decltype(&::function) function##Binding() {                                                              \
        static const auto bound = lookup<decltype(&::function)>(#function);                                  \
        return bound;                                                                                        \
    }

// Each line defines one accessor: uvk_push, for example, becomes uvk_pushBinding(), which returns
// a pointer of the type declared for uvk_push. The name serves both as the declaration and as the
// looked-up string, so the two cannot drift apart.
UVK_BINDING(uvk_context_set)
UVK_BINDING(uvk_context_get)
UVK_BINDING(uvk_initialize)
UVK_BINDING(uvk_inhale)
UVK_BINDING(uvk_stop_inhale)
UVK_BINDING(uvk_exhale)
UVK_BINDING(uvk_push)
UVK_BINDING(uvk_next_id)
UVK_BINDING(uvk_release)
UVK_BINDING(uvk_desktop_modal_open_file)
UVK_BINDING(uvk_new_download_handle)
UVK_BINDING(uvk_add_download_item)
UVK_BINDING(uvk_set_download_item_completed_task)
UVK_BINDING(uvk_start_download)
UVK_BINDING(uvk_get_download_finished)
UVK_BINDING(uvk_stop_download)
UVK_BINDING(uvk_get_extra_data)
UVK_BINDING(uvk_cursor_move_next)
UVK_BINDING(uvk_cursor_scan)
UVK_BINDING(uvk_cursor_close)

#undef UVK_BINDING

// Decodes a text the library returned and hands it back to the library.
QString takeLibraryText(char* text) {
    // Without this check fromUtf8 would turn null into an empty QString, and a failure would look
    // like an empty answer.
    if (text == nullptr) {
        throw std::runtime_error("the development-kit library returned no text");
    }
    // The text is copied into the QString before the release; afterwards the pointer must not be
    // read again.
    const QString decoded = QString::fromUtf8(text);
    uvk_releaseBinding()(text);
    return decoded;
}

// Changes the pointer type only and copies nothing, so the caller's bytes must stay valid for the
// whole native call.
const uint8_t* bytesOf(const char* bytes) { return reinterpret_cast<const uint8_t*>(bytes); }

} // namespace

// The size is counted in UTF-8 bytes, not in characters: "é" takes 2 bytes and gets a buffer of 3,
// while an empty text still gets 1 byte for its NUL.
NativeBuffer toNativeText(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    NativeBuffer buffer = allocateNative(static_cast<size_t>(utf8.size()) + 1);
    // Copying one byte more than size() is within bounds, because QByteArray keeps a NUL behind
    // its data; that byte ends the native text.
    std::memcpy(buffer.get(), utf8.constData(), static_cast<size_t>(utf8.size()) + 1);
    return buffer;
}

QString fromNativeText(const char* text) {
    if (text == nullptr) {
        throw std::runtime_error("no native text");
    }
    return QString::fromUtf8(text);
}

// The library need not be open yet: whichever binding is used first opens it.
void initialize() { uvk_initializeBinding()(); }

void contextSet(const QString& key, const QString& value) {
    // The function is fetched before the texts are converted, so a library without it throws
    // before any native memory is allocated.
    const auto set = uvk_context_setBinding();
    const NativeBuffer nativeKey = toNativeText(key);
    const NativeBuffer nativeValue = toNativeText(value);
    set(nativeKey.get(), nativeValue.get());
}

QString contextGet(const QString& key) {
    const auto get = uvk_context_getBinding();
    const NativeBuffer nativeKey = toNativeText(key);
    // The returned text belongs to the library's allocator and goes back through uvk_release,
    // unlike the key, whose buffer was allocated on this side.
    return takeLibraryText(get(nativeKey.get()));
}

int32_t nextId() { return uvk_next_idBinding()(); }

QString desktopModalOpenFile() {
    const auto open = uvk_desktop_modal_open_fileBinding();
    const NativeBuffer title = toNativeText(QStringLiteral("Select files"));
    const NativeBuffer filter = toNativeText(QStringLiteral("jpg,png"));
    return takeLibraryText(open(title.get(), filter.get()));
}

QString getExtraData(uvk_download* handle, const QString& key) {
    const auto get = uvk_get_extra_dataBinding();
    const NativeBuffer nativeKey = toNativeText(key);
    return takeLibraryText(get(handle, nativeKey.get()));
}

void addDownloadItem(uvk_download* handle, const QString& url, const QString& file, int32_t sizeLow,
                     int32_t sizeHigh, int32_t startLow, int32_t startHigh) {
    const auto add = uvk_add_download_itemBinding();
    const NativeBuffer nativeUrl = toNativeText(url);
    const NativeBuffer nativeFile = toNativeText(file);
    // The four numbers are passed on in the declared order, low before high for both size and
    // start; swapping two of them would still compile, as all are int32_t.
    add(handle, nativeUrl.get(), nativeFile.get(), sizeLow, sizeHigh, startLow, startHigh);
}

int32_t inhale(int32_t pipe, uvk_inhale_callback callback) { return uvk_inhaleBinding()(pipe, callback); }

// The length travels beside the pointer, so the bytes may contain zeros and need no closing NUL.
void exhale(int32_t pipe, const char* bytes, int32_t length) {
    uvk_exhaleBinding()(pipe, bytesOf(bytes), length);
}

int64_t peerSerial(int32_t pipe) {
    // Read from the opened library's record and not through a Binding function, which would throw
    // when uvk_peer_serial is absent.
    const auto serial = dynamicLibrary().peerSerial;
    return serial == nullptr ? 0 : serial(pipe);
}

void exhaleTo(int32_t pipe, int64_t peer, const char* bytes, int32_t length) {
    // The pointer must be tested before use. In the fallback the peer is ignored and no error is
    // raised, so the caller cannot tell which way the bytes went.
    if (const auto exhaleToPeer = dynamicLibrary().exhaleTo) {
        exhaleToPeer(pipe, peer, bytesOf(bytes), length);
    } else {
        exhale(pipe, bytes, length);
    }
}

void stopInhale(int32_t pipe) { uvk_stop_inhaleBinding()(pipe); }

// Only the channel is converted to a NUL-ended text; the payload goes out as raw bytes with its
// length.
void push(const QString& channel, const char* bytes, int32_t length) {
    const auto pushBytes = uvk_pushBinding();
    const NativeBuffer nativeChannel = toNativeText(channel);
    pushBytes(nativeChannel.get(), bytesOf(bytes), length);
}

namespace native {

uvk_download* newDownloadHandle() { return uvk_new_download_handleBinding()(); }

void setDownloadItemCompletedTask(uvk_download* handle, uvk_download_completed_callback callback) {
    uvk_set_download_item_completed_taskBinding()(handle, callback);
}

// The cursor is handed over as a raw pointer that nothing here closes; the holder has to pass it
// to cursorClose.
uvk_cursor* startDownload(uvk_download* handle) { return uvk_start_downloadBinding()(handle); }

void getDownloadFinished(uvk_download* handle, uint64_t* cell) {
    uvk_get_download_finishedBinding()(handle, cell);
}

void stopDownload(uvk_download* handle, int32_t code) { uvk_stop_downloadBinding()(handle, code); }

int32_t cursorMoveNext(uvk_cursor* cursor) { return uvk_cursor_move_nextBinding()(cursor); }

void cursorScan(uvk_cursor* cursor, uvk_cursor_scan_callback callback) {
    uvk_cursor_scanBinding()(cursor, callback);
}

void cursorClose(uvk_cursor* cursor) { uvk_cursor_closeBinding()(cursor); }

} // namespace native

} // namespace bindings
