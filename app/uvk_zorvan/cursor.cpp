/*
 * Closes the native cursor, then nulls the pointer so that no closed cursor is kept.
 */
#include "app/uvk_zorvan/cursor.h"

#include "app/uvk_zorvan/bindings.h"

void Cursor::close() {
    bindings::native::cursorClose(pointer);
    pointer = nullptr;
}
