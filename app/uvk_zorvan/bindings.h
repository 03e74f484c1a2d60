#pragma once

#include "app/uvk_zorvan/release_pool.h"
#include "platform/uvk/uvk.h"

#include <QString>
#include <cstdint>

// The launcher's side of the development-kit library libuvk.so, which is opened from the
// executable's folder at the first call. Each native function is looked up at its first use;
// a library that cannot be opened or lacks the function makes that call throw
// std::runtime_error. Texts cross as UTF-8 with a NUL.
namespace bindings {

void initialize();
void contextSet(const QString& key, const QString& value);
QString contextGet(const QString& key);
int32_t nextId();

// The modal file-open dialog ("Select files", "jpg,png"); the chosen path, or "" on cancel.
// Blocks the calling (UI) thread while the dialog is open.
QString desktopModalOpenFile();

// The download's "reason" text, or another of its extra data.
QString getExtraData(uvk_download* handle, const QString& key = QStringLiteral("reason"));
void addDownloadItem(uvk_download* handle, const QString& url, const QString& file, int32_t sizeLow,
                     int32_t sizeHigh, int32_t startLow, int32_t startHigh);

int32_t inhale(int32_t pipe, uvk_inhale_callback callback);
void exhale(int32_t pipe, const char* bytes, int32_t length);
// The serial of the pipe's peer connection; read while a message is delivered, the sender's.
// 0 with a library that cannot tell (one without uvk_peer_serial).
int64_t peerSerial(int32_t pipe);
// To the peer connection with that serial only; with a library that cannot address one (one
// without uvk_exhale_to), to whichever peer is connected, as uvk_exhale does.
void exhaleTo(int32_t pipe, int64_t peer, const char* bytes, int32_t length);
void stopInhale(int32_t pipe);
void push(const QString& channel, const char* bytes, int32_t length);

// UTF-8 bytes and a NUL in native memory.
NativeBuffer toNativeText(const QString& text);
// The text up to its NUL; a null pointer is an error (std::runtime_error).
QString fromNativeText(const char* text);

} // namespace bindings

// The remaining native functions, for the download and cursor parts of the binding.
namespace bindings::native {

uvk_download* newDownloadHandle();
void setDownloadItemCompletedTask(uvk_download* handle, uvk_download_completed_callback callback);
uvk_cursor* startDownload(uvk_download* handle);
void getDownloadFinished(uvk_download* handle, uint64_t* cell);
void stopDownload(uvk_download* handle, int32_t code);
int32_t cursorMoveNext(uvk_cursor* cursor);
void cursorScan(uvk_cursor* cursor, uvk_cursor_scan_callback callback);
void cursorClose(uvk_cursor* cursor);

} // namespace bindings::native
