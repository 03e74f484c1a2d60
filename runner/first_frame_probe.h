#pragma once

class QApplication;

// For bench/startup: when ZORVAN_FIRST_FRAME_FILE names a file, the wall-clock time (nanoseconds
// since the epoch) at which a window first finished painting is written to it, once.
void installFirstFrameProbe(QApplication& application);
