/*
 * The development-kit library: pipes to the creation tool and the game player, packet ids,
 * file downloads and a modal file dialog, behind a plain C interface.
 *
 * Texts crossing this interface are UTF-8 and end in a NUL. Every text the library returns is
 * freshly allocated, never null, and goes back to uvk_release.
 */
#ifndef ZORVAN_PLATFORM_UVK_UVK_H
#define ZORVAN_PLATFORM_UVK_UVK_H

#include <stdint.h>

#if defined(__GNUC__)
#define UVK_EXPORT __attribute__((visibility("default")))
#else
#define UVK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct uvk_download uvk_download;
typedef struct uvk_cursor uvk_cursor;

/* Called on the thread inside uvk_inhale; data holds length bytes followed by two 0 bytes. */
typedef void (*uvk_inhale_callback)(const uint8_t* data, uint32_t length);
/* Called on the thread inside uvk_start_download once a file is complete and in place. */
typedef void (*uvk_download_completed_callback)(uvk_download* handle, const char* url);
/* Called on the thread inside uvk_cursor_scan for the current unfinished file. */
typedef void (*uvk_cursor_scan_callback)(uvk_cursor* cursor, const char* url, const char* path, uint64_t size,
                                         uint64_t start);

/* Values uvk_inhale returns. */
enum {
    UVK_INHALE_AGAIN = 0,       /* a message was delivered or a peer came or went */
    UVK_INHALE_STOPPED = 1,     /* uvk_stop_inhale was called for this pipe */
    UVK_INHALE_HOST_CLOSED = 2, /* client mode: the host closed the connection */
    UVK_INHALE_UNAVAILABLE = -1 /* no such pipe, or it could not be set up */
};

/* Values of the download's "reason". */
enum {
    UVK_REASON_ALL_FINISHED = 0,
    UVK_REASON_TRANSFER = 1,      /* connection, TLS or protocol failure */
    UVK_REASON_HTTP_STATUS = 2,   /* the server answered with an error status */
    UVK_REASON_SIZE_MISMATCH = 3, /* the file's length differs from the expected size */
    UVK_REASON_LOCAL_FILE = 4,    /* the file could not be written, moved or its folder made */
    UVK_REASON_INVALID_ITEM = 5,  /* not an http or https URL, or no destination */
    UVK_REASON_STOPPED = 7        /* stopped; a non-zero stop code is reported instead */
};

/* Largest message on a pipe. */
#define UVK_MAX_MESSAGE_LENGTH (16u * 1024u * 1024u)

/*
 * Settings, read by uvk_initialize:
 *   "uvk.pipes.beta.host"          "true" hosts the pipes, "false" connects to them as a client
 *   "uvk.pipes.beta.amount"        number of pipes (1 to 16)
 *   "uvk.pipes.beta.N.name"        host mode: published socket path of pipe N;
 *                                  client mode: the socket path to connect to
 *   "uvk.pipes.beta.send_timeout_ms"  how long uvk_exhale waits for a peer that takes no bytes
 *                                  before it drops that peer (default 2000)
 *   "uvk.pipes.id.range.begin", "uvk.pipes.id.range.end"  the half-open range of uvk_next_id
 *   "uvk.crash.log_file_path"      where a fatal signal's line and backtrace are appended
 *   "uvk.crash.recovered"          accepted from callers; it changes nothing
 */
UVK_EXPORT void uvk_context_set(const char* key, const char* value);
/* The setting's value, "" when it is not set. */
UVK_EXPORT char* uvk_context_get(const char* key);
/* Sets up the pipes and the crash log; later calls do nothing. */
UVK_EXPORT void uvk_initialize(void);

/*
 * Blocks until one message arrives on the pipe (delivered to the callback), a peer connects or
 * leaves, or the pipe is stopped; returns one of the UVK_INHALE_ values.
 */
UVK_EXPORT int32_t uvk_inhale(int32_t pipe, uvk_inhale_callback callback);
/* Makes the pipe's uvk_inhale return UVK_INHALE_STOPPED, now and on every later call. */
UVK_EXPORT void uvk_stop_inhale(int32_t pipe);
/*
 * Sends one message of 1 to UVK_MAX_MESSAGE_LENGTH bytes to the pipe's peer; safe while another
 * thread is blocked in uvk_inhale. Without a peer the message is dropped; a peer that does not
 * take it within the send timeout is disconnected.
 */
UVK_EXPORT void uvk_exhale(int32_t pipe, const uint8_t* bytes, int32_t length);
/*
 * The serial of the pipe's peer connection: each connection gets the next, from 1; 0 before the
 * first and for a pipe that does not exist. Read from an inhale callback, it names the peer
 * that sent the message.
 */
UVK_EXPORT int64_t uvk_peer_serial(int32_t pipe);
/* As uvk_exhale, but only to the peer connection with that serial; dropped once it has gone. */
UVK_EXPORT void uvk_exhale_to(int32_t pipe, int64_t peer, const uint8_t* bytes, int32_t length);
/* Sends a message on the pipe that carries the named channel ("drom_to_launcher": pipe 1). */
UVK_EXPORT void uvk_push(const char* channel, const uint8_t* bytes, int32_t length);
/* A fresh packet id from the configured range, wrapping around at its end. */
UVK_EXPORT int32_t uvk_next_id(void);
/* Frees a text returned by the library. */
UVK_EXPORT void uvk_release(void* text);

/*
 * Shows a modal file-open dialog on the calling thread, which must be the thread of the running
 * QApplication. filter lists extensions separated by commas ("jpg,png"). Returns the chosen path,
 * or "" when the user cancels or no dialog can be shown.
 */
UVK_EXPORT char* uvk_desktop_modal_open_file(const char* title, const char* filter);

/* A new, empty download. Handles live until the process ends. */
UVK_EXPORT uvk_download* uvk_new_download_handle(void);
/*
 * Queues a file. Size and resume offset are 64-bit values given as their low and high 32 bits.
 * Partial data is kept in "<file>.uvkpart" (a name too long for that keeps its start and a digest
 * of the whole name before the suffix) and resumed with an HTTP Range request from the
 * resume offset (at most what the partial file holds); a complete file is renamed into place.
 */
UVK_EXPORT void uvk_add_download_item(uvk_download* handle, const char* url, const char* file,
                                      int32_t size_low, int32_t size_high, int32_t start_low,
                                      int32_t start_high);
UVK_EXPORT void uvk_set_download_item_completed_task(uvk_download* handle,
                                                     uvk_download_completed_callback callback);
/*
 * Transfers the queued files (only http and https, TLS verified) and blocks until all have ended
 * or the download is stopped. Returns a cursor over the unfinished files; a handle serves one
 * download, a second call returns an empty cursor.
 */
UVK_EXPORT uvk_cursor* uvk_start_download(uvk_download* handle);
/* Writes the bytes received so far by this download; callable from any thread. */
UVK_EXPORT void uvk_get_download_finished(uvk_download* handle, uint64_t* cell);
/* Aborts the download at any time, also before it starts; code becomes the "reason". */
UVK_EXPORT void uvk_stop_download(uvk_download* handle, int32_t code);
/*
 * "reason": a decimal UVK_REASON_ value once the download has ended, "" before. "failures": once
 * it has ended, one line per file whose transfer failed: its UVK_REASON_ value, the HTTP status
 * of the answer (0 when none came), the system's error number of a local file failure (0 for
 * other failures) and its URL, separated by blanks. "discarded": at any time, the decimal count of
 * received bytes, or bytes of partial files from earlier downloads, that were dropped to fetch the
 * file again (a server that answered the range with the whole file, data of the wrong size). ""
 * for other keys.
 */
UVK_EXPORT char* uvk_get_extra_data(uvk_download* handle, const char* key);

/* Advances to the next unfinished file; 1 while an entry is current, then 0. */
UVK_EXPORT int32_t uvk_cursor_move_next(uvk_cursor* cursor);
/* Reports the current entry: URL, destination path, size and the offset a resume starts from. */
UVK_EXPORT void uvk_cursor_scan(uvk_cursor* cursor, uvk_cursor_scan_callback callback);
UVK_EXPORT void uvk_cursor_close(uvk_cursor* cursor);

#ifdef __cplusplus
}
#endif

#endif
