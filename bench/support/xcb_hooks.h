// The X calls that send window pixels to the server, taken over by a preloaded probe: each one
// first tells the probe, then forwards to the real function, so the program behaves as before.
// The probe module defines the two names below.
#pragma once

// Called as the program sends an image or copies to a drawable, before the real function is
// looked up: the look-up waits for any library another thread is loading, which is the probe's
// cost, not the program's.
void imageSent();

// The probe's name, for the message when a real function cannot be found.
extern const char* const probeName;
