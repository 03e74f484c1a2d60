#pragma once

#include "platform/uvk/uvk.h"

// The library's cursor over the files a download left unfinished.
class Cursor {
public:
    explicit Cursor(uvk_cursor* native) : pointer(native) {}
    void close();

    uvk_cursor* pointer;
};
